#pragma once

#include "media/peaks/bucket_peaks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vantrel::media {

// A ".peaks" file holds one bucket: n as an unsigned 32-bit big-endian number, then the n minima,
// then the n maxima, each a signed byte. Exactly 2n + 4 bytes; no magic, no version.
QByteArray encodePeaksFile(const BucketPeaks& peaks);

// A bucket of 30 s holds 3000 peaks; twice that leaves room for a decoder that overshoots. A file
// whose header counts more is no bucket of this program.
inline constexpr qint64 kMostPeaksInFile = 2 * kPeaksPerBucket;
inline constexpr qint64 kLongestPeaksFile = 4 + 2 * kMostPeaksInFile;

// None when the bytes are shorter than 4, not exactly 2n + 4 long, or n is above kMostPeaksInFile.
std::optional<BucketPeaks> readPeaksFile(QByteArrayView bytes);

// Whether the path can hold a bucket at all: a regular file of a size a bucket file has, judged
// by a stat before anything is read (a stat does not block on a pipe).
bool mayBePeaksFile(const QString& path);

// The bucket file at the path, read with a bound and judged by its header and length;
// none for a missing, unreadable or wrong file and for anything that is not a regular file.
// Blocking: call it off the UI thread.
std::optional<BucketPeaks> readPeaksFileAt(const QString& path);

} // namespace vantrel::media
