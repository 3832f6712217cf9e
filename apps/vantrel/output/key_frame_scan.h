#pragma once

#include "media/tools/media_tools.h"
#include "output/cut_args.h"
#include "output/cut_source.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace vantrel::output {

// ffprobe's arguments listing the times and flags of the video's packets from (at − window) to a
// few seconds past at, or from the file's beginning when the window reaches it. at counts from the
// container's first timestamp, as ffmpeg's -ss does; ffprobe's own times are the container's.
QStringList keyFrameScanArgs(const CutSource& source, double at, double window);

// The last key frame of the listing whose presentation time is at or before at (counted as above);
// none when there is none.
std::optional<KeyFrame> lastKeyFrameAtOrBefore(const QByteArray& listing, double startTime, double at);

// The first window looked at; each next one is four times as long.
inline constexpr double kKeyFrameWindow = 10.0;
// One listing takes milliseconds: longer means a file that does not answer.
inline constexpr std::chrono::milliseconds kKeyFrameScanLimit {30000};

// Finds the key frame at or before at with the tools' ffprobe, widening the window until one is
// found or the file's beginning is reached, and calls done on the context's thread: none when the
// video has none there or ffprobe failed (logged). done is not called when the context goes first.
void findKeyFrameBefore(const media::MediaTools& tools, const CutSource& source, double at, QObject* context,
                        std::function<void(std::optional<KeyFrame>)> done);

} // namespace vantrel::output
