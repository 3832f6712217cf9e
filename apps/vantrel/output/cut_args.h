#pragma once

#include "output/cut_source.h"
#include "output/cut_state.h"
#include "output/planned_cut.h"
#include "media/probe/media_probe.h"
#include "project/cut_mode.h"
#include "project/cut_record.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace vantrel::output {

// "<video base name>_<HH>-<MM>-<SS>_<key6>.mp4" from the unrounded padded start. The base name is
// shortened so that the name fits, and what a Windows file name cannot hold becomes "_" (the clips
// go to VESK on Windows); only the characters 0-9, a-f and "-" of the key reach the name.
QString clipFileName(const QString& videoPath, const QString& clipKey, double startSeconds);
// A name of clipFileName's form for this clip key: a file the program may replace or delete.
bool isOwnClipFileName(const QString& name, const QString& clipKey);
// The ".part" that ffmpeg writes for a clip of this video and key, left when a cut was killed.
bool isOwnPartFileName(const QString& name, const QString& videoPath, const QString& clipKey);

// "HH:MM:SS.mmm", hours with at least two digits.
QString formatClipTime(double seconds);

// "title" then "comment", in this order.
std::vector<std::pair<QString, QString>> clipMetadata(const QString& videoPath, const QString& title, double from,
                                                     double to);

QStringList videoEncodeArgs(const CutSource& source, const QString& encoder);

// The cut source of the probed video with the audio track of that ordinal.
CutSource cutSourceOf(const QString& videoPath, int audioOrdinal, const media::MediaProbe& probe);

// Codecs an MP4 file takes from a fast cut as they are. Other audio is encoded to AAC; other
// video makes the cut an exact one.
bool mp4TakesVideoAsIs(const QString& codec);
bool mp4TakesAudioAsIs(const QString& codec);

// The encoder of a cut in the mode: "copy" for a fast cut whose video MP4 takes as it is and
// no still picture precedes, otherwise the H.264 encoder, none when there is none.
std::optional<QString> cutEncoder(project::CutMode mode, const CutSource& source, const std::optional<QString>& h264);
// A clip always maps the video's sound: a video without any cannot be cut. Says so, for the
// clips panel before a run and for the refused run; none when the video has sound or was not probed.
std::optional<QString> soundlessVideo(const CutSource& source);
// Why a run cannot start, for the clips panel; none when it can.
std::optional<QString> cutRefusal(project::CutMode mode, const CutSource& source, const std::optional<QString>& h264);
// Said once a fast run cuts exactly because of its video codec; none otherwise.
std::optional<QString> exactInsteadOfFast(project::CutMode mode, const CutSource& source, const QString& encoder);
// The reason of a failed ffmpeg run for the user, in Russian, from what ffmpeg said (its own lines
// go to the log) and its exit code; it always names the code when nothing better is known.
QString cutFailureReason(const CutSource& source, const QStringList& stderrTail, int exitCode);

// One argument holds at most 128 KiB on Linux, a whole command line 32,767 characters on Windows:
// a longer clip text goes to ffmpeg's title cut at a letter, with "…" (the cut record and the
// package keep it whole).
inline constexpr qsizetype kCommandLineTitleChars = 16000;
QString commandLineTitle(const QString& title);

// ffmpeg seeks MPEG-TS, M2TS and MPEG-PS by timestamps, not to a key frame: decoding then begins at
// the key frame after the start, and a clip starts late or with a frozen picture.
bool seeksByTimestamps(const CutSource& source);

// HEVC and H.264 with reordered frames in a file that ffmpeg seeks by its index: pictures decoded
// after a key frame may be shown before it (open groups of pictures), and the decoder drops them.
// A copy whose timeline began at the first decoded packet would show its first picture late; it
// begins at the key frame's presentation time instead.
bool copiesFromKeyPicture(const CutSource& source);

// A key frame of the video, its times counted from the container's first timestamp (as -ss counts).
struct KeyFrame {
    double pts = 0;
    double dts = 0;
    friend bool operator==(const KeyFrame&, const KeyFrame&) = default;
};

// The whole ffmpeg command line after the program; encoder "copy" copies the streams. With the key
// frame at or before the start (found for a source that seeks by timestamps), the input is sought
// to a second before it and the rest is cut on the output side: exactly at the start, or for a
// copy at that key frame, so that the clip keeps its picture from its first moment. A copy from a
// key frame's picture (copiesFromKeyPicture) is sought to exactly that picture.
QStringList ffmpegCutArgs(const CutSource& source, const PlannedCut& plan, const QString& encoder,
                          const QString& outputPath, const std::optional<KeyFrame>& keyFrame = std::nullopt);

// Appends the line, keeping the last 10.
void keepStderrTail(QStringList& tail, const QString& line);
// The last line with something besides blanks; empty when there is none.
QString lastErrorLine(const QStringList& tail);

// A name that stays inside the clips folder when joined to it: not empty, "." or "..", without a
// separator of this platform or NUL; on Windows also nothing a Windows file name cannot hold. A
// record naming anything else counts as no cut.
bool isPlainClipFileName(const QString& name);

namespace Internal {
// isPlainClipFileName of each platform.
bool isPlainPosixFileName(const QString& name);
bool isPlainWindowsFileName(const QString& name);
// The characters a Windows file name cannot hold become "_", a device name ("nul.tar") gets one after it.
QString windowsSafeBaseName(QString base);
} // namespace Internal

bool sameCut(const project::CutRecord& stored, const project::CutRecord& expected);
CutState cutStateFromRecord(const std::optional<project::CutRecord>& stored, const project::CutRecord& expected,
                            std::optional<qint64> actualSize);

} // namespace vantrel::output
