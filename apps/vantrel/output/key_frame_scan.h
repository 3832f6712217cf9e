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
#include <vector>

namespace vantrel::output {

// ffprobe's arguments listing the times and flags of the video's packets from (at − window) to a
// second past at, for each of the times (overlapping stretches read once), or from the file's
// beginning when the window reaches it. The times count from the container's first timestamp, as
// ffmpeg's -ss does; ffprobe's own times are the container's.
QStringList keyFrameScanArgs(const CutSource& source, std::vector<double> ats, double window);

// The key frames of the listing, times counted as above, in the listing's order.
std::vector<KeyFrame> keyFramesOf(const QByteArray& listing, double startTime);
// The last of the key frames whose presentation time is at or before at and not before since;
// none when there is none.
std::optional<KeyFrame> lastKeyFrameBetween(const std::vector<KeyFrame>& keys, std::optional<double> since, double at);
// The last key frame of the listing at or before at (counted as above); none when there is none.
std::optional<KeyFrame> lastKeyFrameAtOrBefore(const QByteArray& listing, double startTime, double at);

// The first window looked at; each next one is four times as long. The key frames of broadcasts
// lie a second or less apart; a window that holds none is looked at again, wider.
inline constexpr double kKeyFrameWindow = 2.5;
// One listing takes milliseconds: longer means a file that does not answer.
inline constexpr std::chrono::milliseconds kKeyFrameScanLimit {30000};
// Times listed by one ffprobe run, so that its command line stays short.
inline constexpr size_t kKeyFrameScanTimes = 64;

// Finds the key frame at or before each of the times with the tools' ffprobe, in one run for all
// of them (a process costs as much as a stream copy), widening the windows that held none until
// one is found or the file's beginning is reached, and calls done on the context's thread with
// the key frames in the order of the times: none where the video has none there or ffprobe
// failed (logged once). done is not called when the context goes first.
void findKeyFramesBefore(const media::MediaTools& tools, const CutSource& source, std::vector<double> ats,
                         QObject* context, std::function<void(std::vector<std::optional<KeyFrame>>)> done);

// What decoding from one key frame of the video showed.
struct GopFinding {
    bool decodeErrors = false; // the decoder missed pictures from before the key frame
    friend bool operator==(const GopFinding&, const GopFinding&) = default;
};

// H.264 copied from a key frame's picture: its key frames may be no new start for the decoder
// (open groups of pictures), and a copy from them decodes with errors. HEVC's decoder drops what
// its key frames cannot give cleanly.
bool mayHaveOpenGops(const CutSource& source);
// ffprobe's arguments decoding a few frames of the video from the key frame at or before its
// middle (at most a minute in).
QStringList gopCheckArgs(const CutSource& source);
GopFinding gopFindingOf(const QByteArray& errors);
// Looks once at the decoding from a key frame that is not the first, and calls done on the
// context's thread; none when ffprobe failed (logged). done is not called when the context goes first.
void checkGops(const media::MediaTools& tools, const CutSource& source, QObject* context,
               std::function<void(std::optional<GopFinding>)> done);

} // namespace vantrel::output
