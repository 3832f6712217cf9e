#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::sources {

// ffmpeg's arguments that decode one audio track (1-based ordinal) from start at (seconds) to
// its end as 16 kHz mono 32-bit float samples on standard output. The seek stands before the
// input and is left out at 0.
QStringList ffmpegPcmArgs16k(const QString& video, int audioOrdinal, double startAt);

} // namespace vantrel::sources
