#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

namespace vantrel::media {

// The waveform is made in buckets of 30 s: bucket b covers [30·b, 30·(b + 1)) seconds of the track.
inline constexpr int kBucketSeconds = 30;
inline constexpr int kPeaksPerSecond = 100;
inline constexpr int kPeaksPerBucket = kBucketSeconds * kPeaksPerSecond;
inline constexpr int kPcmSampleRate = 8000;
inline constexpr int kSamplesPerPeak = kPcmSampleRate / kPeaksPerSecond;
// A peak value v in −127…127 stands for v / 127.
inline constexpr int kPeakScale = 127;

// The peaks of one bucket: element i of both arrays describes the 10 ms from 30·b + i/100 s.
// Both arrays have the same length; a full bucket holds 3000, the last one of a track may hold fewer.
struct BucketPeaks {
    std::vector<std::int8_t> minima;
    std::vector<std::int8_t> maxima;

    std::size_t size() const { return minima.size(); }
    friend bool operator==(const BucketPeaks&, const BucketPeaks&) = default;
};

} // namespace vantrel::media
