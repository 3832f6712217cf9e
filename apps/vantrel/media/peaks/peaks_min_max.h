#pragma once

#include "media/peaks/bucket_peaks.h"

#include <functional>
#include <optional>

namespace vantrel::media {

// The peaks of a bucket, or null when they are not loaded. Negative indices give null.
using BucketLookup = std::function<const BucketPeaks*(int bucket)>;

// The buckets that cover a time range: from max(floor(from / 30), 0) to max(floor(to / 30), 0),
// both included. Empty when a time is not a finite number or lies beyond any track.
struct BucketRange {
    int first = 0;
    int last = -1;

    bool empty() const { return last < first; }
};
BucketRange bucketIndices(double from, double to);

// Times with a magnitude beyond this are not read at all (their peak indices would not fit).
inline constexpr double kLongestTrackSeconds = 1.0e9;
bool isUsableTime(double seconds);

// The lowest and highest peak of a time range as fractions in −1…1.
struct PeakSpan {
    double lowest = 1.0;
    double highest = -1.0;

    friend bool operator==(const PeakSpan&, const PeakSpan&) = default;
};

// Over the peak indices floor(from · 100) up to, not including, ceil(to · 100); when to ≤ from the
// range is one peak long. Buckets that are missing are passed over; none when no peak was found
// (and for times that are not finite).
std::optional<PeakSpan> peaksMinMax(const BucketLookup& bucket, double from, double to);

} // namespace vantrel::media
