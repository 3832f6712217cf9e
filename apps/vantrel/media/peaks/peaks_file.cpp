#include "media/peaks/peaks_file.h"

#include "diagnostics/small_file_qt.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace vantrel::media {

QByteArray encodePeaksFile(const BucketPeaks& peaks)
{
    const auto n = quint32(peaks.minima.size());
    QByteArray bytes(4 + 2 * qsizetype(n), Qt::Uninitialized);
    qToBigEndian(n, bytes.data());
    // An empty bucket's vectors may hold no storage at all: memcpy from their null data is
    // undefined even for no bytes, a copy of nothing is not.
    std::copy_n(peaks.minima.data(), n, bytes.data() + 4);
    std::copy_n(peaks.maxima.data(), n, bytes.data() + 4 + n);
    return bytes;
}

std::optional<BucketPeaks> readPeaksFile(QByteArrayView bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const quint64 n = qFromBigEndian<quint32>(bytes.data());
    if (n > quint64(kMostPeaksInFile) || quint64(bytes.size()) != 2 * n + 4)
        return std::nullopt;
    const auto* first = reinterpret_cast<const std::int8_t*>(bytes.data() + 4);
    return BucketPeaks {{first, first + n}, {first + n, first + 2 * n}};
}

bool mayBePeaksFile(const QString& path)
{
    // A pipe or a device named like a bucket would block the open or never end.
    const QFileInfo info(path);
    const qint64 size = info.size();
    return info.isFile() && size >= 4 && size <= kLongestPeaksFile && size % 2 == 0;
}

std::optional<BucketPeaks> readPeaksFileAt(const QString& path)
{
    // A pipe or a device named like a bucket would block the open or never end; the header and
    // the length are checked on what was read.
    const diagnostics::SmallFileRead<QByteArray> read = diagnostics::readSmallFile(path, kLongestPeaksFile);
    if (!read.ok())
        return std::nullopt;
    return readPeaksFile(read.bytes);
}

} // namespace vantrel::media
