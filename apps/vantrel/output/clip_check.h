#pragma once

#include "media/probe/media_probe.h"
#include "media/tools/media_tools.h"
#include "output/cut_source.h"
#include "output/planned_cut.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vantrel::output {

// What a written clip file must hold before it may replace anything.
struct ClipExpectation {
    bool video = false; // the source has a video stream, so the clip must have one too; audio it always has
    double from = 0;
    double to = 0;
    std::optional<double> sourceDuration;

    static ClipExpectation of(const CutSource& source, const PlannedCut& plan);
};

// Why the probed file cannot be taken as the clip, for the user; none when it can.
std::optional<QString> clipFileProblem(const ClipExpectation& expected, const media::MediaProbe& written);

// Probes the written file with the tools' ffprobe and calls done on the context's thread with
// the problem (none when the file is a whole clip) and ffprobe's own last error line for the log.
// done is not called when the context goes first.
void checkClipFile(const media::MediaTools& tools, const QString& path, const ClipExpectation& expected,
                   QObject* context, std::function<void(std::optional<QString>, QString)> done);

} // namespace vantrel::output
