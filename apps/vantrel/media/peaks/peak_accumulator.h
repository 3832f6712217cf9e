#pragma once

#include "media/peaks/bucket_peaks.h"

#include <span>
#include <vector>

namespace vantrel::media {

// Folds samples into one minimum and one maximum per group of 80 (10 ms at 8 kHz), each
// clamped to −1…1, scaled by 127 and rounded half away from zero, so −128 never occurs.
class PeakAccumulator
{
public:
    void add(std::span<const float> samples);
    // Closes a last group of fewer samples (it still gives one peak) and hands the peaks over.
    BucketPeaks finish();

private:
    void closeGroup();

    int m_count = 0;
    double m_min = 0.0;
    double m_max = 0.0;
    std::vector<std::int8_t> m_minima;
    std::vector<std::int8_t> m_maxima;
};

} // namespace vantrel::media
