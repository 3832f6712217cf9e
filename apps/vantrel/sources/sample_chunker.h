#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::sources {

inline constexpr int kSpeechSampleRate = 16000;

// One stretch of audio handed to the recognizer.
struct SpeechWindow {
    double start = 0;           // seconds into the track
    std::vector<float> samples; // 16 kHz, a copy of its own
};

// Cuts the samples of a run into windows of at most 20 s that abut without gaps, each cut at the
// quietest 20 ms frame of the last 4 s of a full window.
class SampleChunker
{
public:
    static constexpr int64_t kMaxWindow = 20 * kSpeechSampleRate;
    static constexpr int64_t kSearchSpan = 4 * kSpeechSampleRate;
    static constexpr int64_t kFrame = 320;
    static constexpr int64_t kShortest = kSpeechSampleRate / 10; // a shorter remainder is dropped

    explicit SampleChunker(double base)
        : m_base(base)
    {
    }

    // The windows that became complete, in time order; often none.
    std::vector<SpeechWindow> add(std::span<const float> samples);
    // What is held, as the last window, unless it is shorter than 0.1 s.
    std::optional<SpeechWindow> finish();

    int64_t held() const { return m_count; }
    size_t capacity() const { return m_buffer.size(); }

private:
    int64_t cutPoint() const;
    SpeechWindow cut(int64_t n);

    double m_base = 0;
    std::vector<float> m_buffer = std::vector<float>(512000);
    int64_t m_count = 0;
    int64_t m_consumed = 0;
};

} // namespace vantrel::sources
