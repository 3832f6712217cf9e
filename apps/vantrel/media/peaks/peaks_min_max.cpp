#include "media/peaks/peaks_min_max.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantrel::media {

bool isUsableTime(double seconds)
{
    return std::isfinite(seconds) && std::abs(seconds) <= kLongestTrackSeconds;
}

BucketRange bucketIndices(double from, double to)
{
    if (!isUsableTime(from) || !isUsableTime(to))
        return {};
    const auto index = [](double t) { return std::max(int(std::floor(t / kBucketSeconds)), 0); };
    return {index(from), index(to)};
}

std::optional<PeakSpan> peaksMinMax(const BucketLookup& bucket, double from, double to)
{
    if (!isUsableTime(from) || !isUsableTime(to))
        return std::nullopt;
    if (to <= from)
        to = from + 0.01;
    PeakSpan span;
    bool anything = false;
    const auto end = std::int64_t(std::ceil(to * kPeaksPerSecond));
    for (auto i = std::int64_t(std::floor(from * kPeaksPerSecond)); i < end;) {
        const std::int64_t b = i / kPeaksPerBucket;
        const std::int64_t start = b * kPeaksPerBucket;
        const std::int64_t stop = std::min(end, start + kPeaksPerBucket);
        if (const BucketPeaks* peaks = b >= 0 ? bucket(int(b)) : nullptr) {
            const std::int64_t count = std::int64_t(peaks->size());
            for (std::int64_t j = std::max<std::int64_t>(i - start, 0); j < stop - start && j < count; ++j) {
                span.lowest = std::min(span.lowest, peaks->minima[size_t(j)] / double(kPeakScale));
                span.highest = std::max(span.highest, peaks->maxima[size_t(j)] / double(kPeakScale));
                anything = true;
            }
        }
        i = stop;
    }
    if (!anything)
        return std::nullopt;
    return span;
}

} // namespace vantrel::media
