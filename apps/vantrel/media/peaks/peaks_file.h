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

// Whether a file of this size can be a bucket file at all: judged before anything is read.
bool isPeaksFileSize(qint64 size);

// The bucket file at the path, judged by its size and then its header before the peaks are read;
// none for a missing, unreadable or wrong file and for anything that is not a regular file.
// Blocking: call it off the UI thread.
std::optional<BucketPeaks> readPeaksFileAt(const QString& path);

} // namespace vantrel::media
