#pragma once

#include <QString>

#include <optional>

namespace vantrel::output {

// What clips are cut from; the project screen builds it anew whenever it is asked for.
struct CutSource {
    QString videoPath;
    int audioOrdinal = 1; // 1-based among the video's audio streams
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> frameRate;
    // The probed video stream's container index; none: the first that is not an attached picture.
    std::optional<int> videoStreamIndex = std::nullopt;
    // ffprobe's codec names ("?" when it named none); none when the probe has no such stream.
    std::optional<QString> videoCodec = std::nullopt;
    std::optional<QString> audioCodec = std::nullopt;
    // A still picture muxed as a plain stream comes before the video. ffmpeg seeks by the first
    // video stream, so a stream copy would start at the file's beginning.
    bool stillPictureFirst = false;
    std::optional<double> duration {}; // the probed video's length in seconds, when known
    // ffprobe's format name ("mpegts", "avi", "mov,mp4,m4a,3gp,3g2,mj2"); none when not probed.
    std::optional<QString> formatName {};
    double startTime = 0; // the container's first timestamp: ffmpeg counts -ss from it, ffprobe does not
    bool videoBFrames = false; // the video's frames are stored out of display order
    std::optional<int> audioStreams {}; // the probed video's audio streams; none when not probed
    // Decoding from a key frame that is not the first reported errors (open groups of pictures of
    // H.264); false until looked at.
    bool videoCopyErrors = false;

    friend bool operator==(const CutSource&, const CutSource&) = default;
};

} // namespace vantrel::output
