#include "project/pause_edges.h"

#include "foundation/formatters.h"

#include <algorithm>
#include <cmath>

namespace vantrel::project {

using namespace pause_search;

double percentile(std::span<const float> values, double q)
{
    if (values.empty())
        return 0;
    std::vector<float> copy(values.begin(), values.end());
    const auto index = size_t(std::llround(double(copy.size() - 1) * q));
    // The element a full sort would put there, without sorting the rest.
    std::nth_element(copy.begin(), copy.begin() + std::ptrdiff_t(index), copy.end());
    return copy[index];
}

long long frameAt(const LevelEnvelope& envelope, double t)
{
    return std::llround((t - envelope.start) * kEnvelopeFramesPerSecond);
}

std::optional<long long> nearestCandidate(const LevelEnvelope& envelope, const std::vector<long long>& frames, double t)
{
    std::optional<long long> best;
    double bestDistance = 0;
    for (const long long k : frames) {
        const double distance = std::abs(envelope.start + double(k) / kEnvelopeFramesPerSecond - t);
        if (!best || distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

PauseEdges findPauseEdges(const LevelEnvelope& envelope, double start, double end, double prevEnd, double nextStart)
{
    const std::vector<float>& levels = envelope.values;
    const auto n = (long long)(levels.size());
    if (n == 0)
        return {};
    const long long insideFrom = std::max(0LL, frameAt(envelope, start));
    const long long insideTo = std::min(n, frameAt(envelope, end));
    if (insideFrom >= insideTo)
        return {};

    const double noise = std::max(percentile(levels, kNoiseQuantile), kLowestNoise);
    const double speech =
        percentile(std::span(levels).subspan(size_t(insideFrom), size_t(insideTo - insideFrom)), kSpeechQuantile);
    if (speech < kLeastContrast * noise)
        return {};
    // A third of the way from noise to speech on a log scale.
    const double threshold = std::exp(std::log(noise) + (std::log(speech) - std::log(noise)) / 3);

    std::vector<char> quiet(static_cast<size_t>(n));
    for (long long k = 0; k < n; ++k)
        quiet[size_t(k)] = levels[size_t(k)] < threshold;
    std::vector<int> quietBefore(size_t(n) + 1, 0); // quiet frames in a row ending just before k
    std::vector<int> quietFrom(size_t(n) + 1, 0);   // quiet frames in a row beginning at k
    for (long long k = 0; k < n; ++k)
        quietBefore[size_t(k) + 1] = quiet[size_t(k)] ? quietBefore[size_t(k)] + 1 : 0;
    for (long long k = n - 1; k >= 0; --k)
        quietFrom[size_t(k)] = quiet[size_t(k)] ? quietFrom[size_t(k) + 1] + 1 : 0;
    const auto loud = [&](long long k) { return k >= 0 && k < n && !quiet[size_t(k)]; };

    std::vector<long long> starts;
    const long long startFrom = std::max(1LL, frameAt(envelope, std::max(start - kReach, prevEnd)));
    const long long startTo = std::min(n - 1, frameAt(envelope, std::min(start + kReach, end - kLeastLength)));
    for (long long k = startFrom; k <= startTo; ++k)
        if (quietBefore[size_t(k)] >= kLeastPauseFrames && loud(k) && loud(k + 1) && loud(k + 2))
            starts.push_back(k);

    std::vector<long long> ends;
    const long long endFrom = std::max<long long>(kLoudFrames, frameAt(envelope, std::max(end - kReach, start + kLeastLength)));
    const long long endTo = std::min(n - 1, frameAt(envelope, std::min(end + kReach, nextStart)));
    for (long long k = endFrom; k <= endTo; ++k)
        if (quietFrom[size_t(k)] >= kLeastPauseFrames && loud(k - 1) && loud(k - 2) && loud(k - 3))
            ends.push_back(k);

    PauseEdges edges;
    if (const auto k = nearestCandidate(envelope, starts, start))
        edges.start = std::max(prevEnd, envelope.start + double(*k) / kEnvelopeFramesPerSecond - kMargin);
    if (const auto k = nearestCandidate(envelope, ends, end))
        edges.end = std::min(nextStart, envelope.start + double(*k) / kEnvelopeFramesPerSecond + kMargin);
    if (edges.end.value_or(end) - edges.start.value_or(start) < kLeastLength)
        return {};
    if (edges.start)
        edges.start = foundation::roundToMs(*edges.start);
    if (edges.end)
        edges.end = foundation::roundToMs(*edges.end);
    return edges;
}

} // namespace vantrel::project
