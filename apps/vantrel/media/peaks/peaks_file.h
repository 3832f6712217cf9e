#pragma once

#include "media/peaks/bucket_peaks.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vantrel::media {

// A ".peaks" file holds one bucket: n as an unsigned 32-bit big-endian number, then the n minima,
// then the n maxima, each a signed byte. Exactly 2n + 4 bytes; no magic, no version.
QByteArray encodePeaksFile(const BucketPeaks& peaks);

// None when the bytes are shorter than 4 or not exactly 2n + 4 long.
std::optional<BucketPeaks> readPeaksFile(QByteArrayView bytes);

} // namespace vantrel::media
