#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::media {

// The ffmpeg arguments that decode one 30-second bucket of an audio track (1-based ordinal) to
// mono 32-bit float samples at 8 kHz on standard output. The seek stands before the input, so
// ffmpeg seeks in the input; bucket 0 gets none.
QStringList ffmpegPcmArgs8k(const QString& videoPath, int audioOrdinal, int bucket);

} // namespace vantrel::media
