#include "media/peaks/peak_accumulator.h"

#include <algorithm>
#include <cmath>

namespace vantrel::media {

namespace {

std::int8_t peakValue(double v)
{
    // NaN compares false both ways and would survive clamp; it counts as silence.
    if (std::isnan(v))
        return 0;
    return std::int8_t(std::lround(std::clamp(v, -1.0, 1.0) * kPeakScale));
}

} // namespace

void PeakAccumulator::add(std::span<const float> samples)
{
    for (const float sample : samples) {
        const double s = sample;
        if (m_count == 0) {
            m_min = s;
            m_max = s;
        } else {
            m_min = std::min(m_min, s);
            m_max = std::max(m_max, s);
        }
        if (++m_count == kSamplesPerPeak)
            closeGroup();
    }
}

void PeakAccumulator::closeGroup()
{
    m_minima.push_back(peakValue(m_min));
    m_maxima.push_back(peakValue(m_max));
    m_count = 0;
}

BucketPeaks PeakAccumulator::finish()
{
    if (m_count > 0)
        closeGroup();
    return BucketPeaks {std::move(m_minima), std::move(m_maxima)};
}

} // namespace vantrel::media
