#pragma once

#include "media/peaks/peaks_min_max.h"

#include <functional>
#include <optional>
#include <vector>

namespace vantrel::media {
class PeaksCache;
}

namespace vantrel::project {

inline constexpr int kEnvelopeFramesPerSecond = 100;

// The level of the audio over a time range: one value in 0…1 per 10 ms frame.
struct LevelEnvelope {
    double start = 0; // time of frame 0: a whole number of frames / 100
    std::vector<float> values {};
};

// The envelope of a time range, from the peaks that the lookup gives (frame j is the larger of
// the maximum and the negated minimum of peak j). None when a bucket of the range is missing,
// the range is empty or a time is not finite; shorter than asked where the audio ends.
std::optional<LevelEnvelope> levelEnvelope(const media::BucketLookup& bucket, double from, double to);

// The envelope of a range in seconds, or none.
using LevelSource = std::function<std::optional<LevelEnvelope>(double from, double to)>;

// levelEnvelope over the cache's buckets. The cache must outlive the source.
LevelSource levelSourceOf(media::PeaksCache& cache);

} // namespace vantrel::project
