#include "media/peaks_file.h"

#include <QtEndian>

#include <cstring>

namespace vantrel::media {

QByteArray encodePeaksFile(const BucketPeaks& peaks)
{
    const auto n = quint32(peaks.minima.size());
    QByteArray bytes(4 + 2 * qsizetype(n), Qt::Uninitialized);
    qToBigEndian(n, bytes.data());
    std::memcpy(bytes.data() + 4, peaks.minima.data(), n);
    std::memcpy(bytes.data() + 4 + n, peaks.maxima.data(), n);
    return bytes;
}

std::optional<BucketPeaks> readPeaksFile(QByteArrayView bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const quint64 n = qFromBigEndian<quint32>(bytes.data());
    if (quint64(bytes.size()) != 2 * n + 4)
        return std::nullopt;
    const auto* first = reinterpret_cast<const std::int8_t*>(bytes.data() + 4);
    return BucketPeaks {{first, first + n}, {first + n, first + 2 * n}};
}

} // namespace vantrel::media
