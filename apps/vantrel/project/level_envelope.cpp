/*
 * Turns stored audio peaks into a level curve for a time range. levelEnvelope converts seconds to
 * frame numbers and fetches peaks bucket by bucket through a lookup; levelSourceOf wraps it so
 * that a caller gives only the range.
 */
#include "project/level_envelope.h"

#include "media/peaks/peaks_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantrel::project {

std::optional<LevelEnvelope> levelEnvelope(const media::BucketLookup& bucket, double from, double to)
{
    if (!media::isUsableTime(from) || !media::isUsableTime(to))
        return std::nullopt;
    // Rounds outwards to cover the whole range: 1.234 to 1.301 s gives first 123 and stop 131,
    // which is exclusive.
    const auto first = std::max<std::int64_t>(std::int64_t(std::floor(from * kEnvelopeFramesPerSecond)), 0);
    const auto stop = std::int64_t(std::ceil(to * kEnvelopeFramesPerSecond));
    if (first >= stop)
        return std::nullopt;
    LevelEnvelope envelope {double(first) / kEnvelopeFramesPerSecond, {}};
    envelope.values.reserve(size_t(stop - first));
    std::int64_t heldIndex = -1;
    const media::BucketPeaks* held = nullptr;
    for (std::int64_t j = first; j < stop; ++j) {
        const std::int64_t b = j / media::kPeaksPerBucket;
        // Asks for a bucket once, not once per frame.
        if (b != heldIndex) {
            heldIndex = b;
            held = bucket(int(b));
            if (!held)
                return std::nullopt;
        }
        const auto index = size_t(j % media::kPeaksPerBucket);
        // A short bucket ends the audio; the values so far, perhaps none, are returned.
        if (index >= held->size())
            break;
        const int level = std::max<int>(held->maxima[index], -int(held->minima[index]));
        envelope.values.push_back(float(level) / float(media::kPeakScale));
    }
    return envelope;
}

LevelSource levelSourceOf(media::PeaksCache& cache)
{
    return [&cache](double from, double to) { return levelEnvelope(cache.lookup(), from, to); };
}

} // namespace vantrel::project
