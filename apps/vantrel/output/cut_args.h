#pragma once

#include "output/cut_source.h"
#include "output/cut_state.h"
#include "output/planned_cut.h"
#include "project/cut_record.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace vantrel::output {

// "<video base name>_<HH>-<MM>-<SS>_<key6>.mp4" from the unrounded padded start; only the
// characters 0-9, a-f and "-" of the key reach the name.
QString clipFileName(const QString& videoPath, const QString& clipKey, double startSeconds);

// "HH:MM:SS.mmm", hours with at least two digits.
QString formatClipTime(double seconds);

// "title" then "comment", in this order.
std::vector<std::pair<QString, QString>> clipMetadata(const QString& videoPath, const QString& title, double from,
                                                     double to);

QStringList videoEncodeArgs(const CutSource& source, const QString& encoder);

// The whole ffmpeg command line after the program; encoder "copy" copies the streams.
QStringList ffmpegCutArgs(const CutSource& source, const PlannedCut& plan, const QString& encoder,
                          const QString& outputPath);

// Appends the line, keeping the last 10.
void keepStderrTail(QStringList& tail, const QString& line);
// The last line with something besides blanks; empty when there is none.
QString lastErrorLine(const QStringList& tail);

// A name that may be joined to the clips folder: "*.mp4" with no separator, "..", ":", NUL,
// and no trailing dot or blank. A record naming anything else counts as no cut.
bool isPlainClipFileName(const QString& name);

bool sameCut(const project::CutRecord& stored, const project::CutRecord& expected);
CutState cutStateFromRecord(const std::optional<project::CutRecord>& stored, const project::CutRecord& expected,
                            std::optional<qint64> actualSize);

} // namespace vantrel::output
