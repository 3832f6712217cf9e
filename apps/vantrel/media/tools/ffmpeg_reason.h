#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel::media {

// What ffmpeg's English lines say of the video it reads, in Russian, for the user (the lines
// themselves go to the log): the most telling cause among them, the system's words before
// ffmpeg's own giving up; none when no line holds words the program knows.
std::optional<QString> ffmpegInputReason(const QStringList& lines);

// The same, or where to look when no line is known.
QString ffmpegReadReason(const QStringList& lines);

// ffmpeg could not open an encoder: which one and why (the encoder's own line before ffmpeg's),
// in Russian where the cause is known; none when no encoder failed to open.
std::optional<QString> ffmpegEncoderReason(const QStringList& lines);

// ffmpeg found no audio track of that ordinal (1 for the first) in the video.
std::optional<QString> ffmpegMissingAudioReason(const QStringList& lines, int audioOrdinal);

} // namespace vantrel::media
