#pragma once

#include "foundation/user_facing_error.h"
#include "media/tools/media_tools.h"

#include <QFuture>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace vantrel::media {

struct VideoStreamInfo {
    QString codec; // "?" when ffprobe gives none
    int width = 0;
    int height = 0;
    std::optional<double> fps;
    int streamIndex = -1; // index in the container
    int ordinal = 0;      // 1-based among all video streams, attached pictures included (the player's track id)
    // A still picture without the attached-picture flag comes before it: ffmpeg seeks by that one.
    bool stillBefore = false;
    // Frames are stored out of display order (B-frames): ffprobe's has_b_frames.
    bool bFrames = false;

    friend bool operator==(const VideoStreamInfo&, const VideoStreamInfo&) = default;
};

struct AudioStreamInfo {
    int streamIndex = -1; // index in the container
    int ordinal = 0;      // 1-based among the audio streams; ffmpeg maps it as 0:a:<ordinal - 1>
    QString codec;
    int channels = 0;
    std::optional<QString> language;
    std::optional<QString> title;
    bool isDefault = false;

    friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;
};

struct SubtitleStreamInfo {
    int ordinal = 0; // 1-based among the subtitle streams
    QString codec;
    std::optional<QString> language;
    std::optional<QString> title;

    friend bool operator==(const SubtitleStreamInfo&, const SubtitleStreamInfo&) = default;
};

// What ffprobe told of a video file.
struct MediaProbe {
    QString formatName = QStringLiteral("?");
    // The file's time line: 0 is the first moment of its content, which lies at startTime on the
    // container's own clock; the length is the content's.
    std::optional<double> duration;
    double startTime = 0;
    // The first video stream that is not an attached picture, passing over a still picture muxed
    // as a stream of its own while another video stream follows.
    std::optional<VideoStreamInfo> video;
    std::vector<AudioStreamInfo> audio;
    std::vector<SubtitleStreamInfo> subtitles;

    friend bool operator==(const MediaProbe&, const MediaProbe&) = default;
};

// A probe failure whose text is meant for the user as it stands.
class ProbeError : public foundation::UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

// ffprobe's answer lacks what a probe needs.
class ProbeFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The longest a probe may take before ffprobe is killed.
inline constexpr std::chrono::milliseconds kProbeLimit{60000};

// The decoded answer of "ffprobe -show_format -show_streams -of json"; throws ProbeFormatError.
MediaProbe parseProbeJson(const nlohmann::ordered_json& answer);

// Runs the tools' ffprobe on the file; fails with ProbeError.
QFuture<MediaProbe> probeMedia(const MediaTools& tools, const QString& path,
                               std::chrono::milliseconds limit = kProbeLimit);

// probeMedia, but a ProbeError is shown in the dialog "Файл не разобран" over the screen (while it
// is still there) and gives none. Other errors pass through.
QFuture<std::optional<MediaProbe>> probeMediaOrShow(QWidget* screen, const MediaTools& tools, const QString& path,
                                                    std::chrono::milliseconds limit = kProbeLimit);

// True for the codecs of text subtitles (as opposed to picture subtitles).
bool isTextSubtitleCodec(const QString& codec);
bool isTextSubtitleCodec(const SubtitleStreamInfo& stream);

} // namespace vantrel::media
