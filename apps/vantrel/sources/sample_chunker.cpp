#include "sources/sample_chunker.h"

#include <algorithm>
#include <cmath>

namespace vantrel::sources {

std::vector<SpeechWindow> SampleChunker::add(std::span<const float> samples)
{
    const int64_t needed = m_count + int64_t(samples.size());
    if (needed > int64_t(m_buffer.size())) {
        std::vector<float> larger(size_t(2 * needed));
        std::copy_n(m_buffer.begin(), m_count, larger.begin());
        m_buffer = std::move(larger);
    }
    std::copy(samples.begin(), samples.end(), m_buffer.begin() + m_count);
    m_count = needed;

    std::vector<SpeechWindow> windows;
    while (m_count > kMaxWindow)
        windows.push_back(cut(cutPoint()));
    return windows;
}

std::optional<SpeechWindow> SampleChunker::finish()
{
    if (m_count < kShortest)
        return std::nullopt;
    return cut(m_count);
}

// The middle of the first frame whose energy is below that of every frame before it; a frame of
// NaN energy compares with nothing, and without any comparable frame the window stays whole.
int64_t SampleChunker::cutPoint() const
{
    std::optional<double> quietest;
    int64_t cut = kMaxWindow;
    for (int64_t frame = kMaxWindow - kSearchSpan; frame + kFrame <= kMaxWindow; frame += kFrame) {
        double energy = 0;
        for (int64_t i = frame; i < frame + kFrame; ++i)
            energy += double(m_buffer[size_t(i)]) * double(m_buffer[size_t(i)]);
        if (std::isnan(energy))
            continue;
        if (!quietest || energy < *quietest) {
            quietest = energy;
            cut = frame + kFrame / 2;
        }
    }
    return cut;
}

SpeechWindow SampleChunker::cut(int64_t n)
{
    SpeechWindow window;
    window.start = m_base + double(m_consumed) / kSpeechSampleRate;
    window.samples.assign(m_buffer.begin(), m_buffer.begin() + n);
    std::copy(m_buffer.begin() + n, m_buffer.begin() + m_count, m_buffer.begin());
    m_count -= n;
    m_consumed += n;
    return window;
}

} // namespace vantrel::sources
