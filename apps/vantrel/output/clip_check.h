#pragma once

#include "media/tools/media_tools.h"
#include "output/cut_source.h"
#include "output/planned_cut.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vantrel::output {

// What a written clip file must hold before it may replace anything.
struct ClipExpectation {
    bool video = false; // the source has a video stream, so the clip must have one too
    double from = 0;
    double to = 0;
    std::optional<double> sourceDuration;
    bool audio = true; // the cut maps the source's audio track, so the clip must have sound

    static ClipExpectation of(const CutSource& source, const PlannedCut& plan);
};

// What the written file holds, as its boxes say.
struct WrittenClip {
    bool video = false;
    bool audio = false;
    std::optional<double> duration;
};

// Why the written file cannot be taken as the clip, for the user; none when it can.
std::optional<QString> clipFileProblem(const ClipExpectation& expected, const WrittenClip& written);

// Whether the source's cut streams have a packet that starts in [from, to) of the clip, from
// ffprobe's packets and streams of that stretch.
struct StreamsInRange {
    bool video = false;
    bool audio = false;
};
StreamsInRange streamsInRange(const nlohmann::ordered_json& answer, const CutSource& source, double from, double to);

// Reads the written file's boxes and calls done with the problem (none when the file is a whole
// clip) and the details for the log. A clip that lacks a stream of the source is taken only when
// the source has none in the clip's stretch; only then is ffprobe run, on the source. done may
// be called before this returns, and is not called when the context goes first.
void checkClipFile(const media::MediaTools& tools, const CutSource& source, const QString& path,
                   const ClipExpectation& expected, QObject* context,
                   std::function<void(std::optional<QString>, QString)> done);

} // namespace vantrel::output
