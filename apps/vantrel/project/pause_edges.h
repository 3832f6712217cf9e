#pragma once

#include "project/level_envelope.h"

#include <optional>
#include <span>
#include <vector>

namespace vantrel::project {

// Where the search puts a phrase's edges: each none when that edge stays.
struct PauseEdges {
    std::optional<double> start {};
    std::optional<double> end {};

    bool any() const { return start || end; }
    friend bool operator==(const PauseEdges&, const PauseEdges&) = default;
};

namespace pause_search {
inline constexpr double kNoiseQuantile = 0.1;
inline constexpr double kSpeechQuantile = 0.9;
inline constexpr double kLowestNoise = 1.0 / 127;
inline constexpr double kLeastContrast = 2.0;       // speech at least this many times the noise
inline constexpr int kLeastPauseFrames = 10;        // 0.1 s of quiet frames
inline constexpr int kLoudFrames = 3;               // loud frames required next to the edge
inline constexpr double kReach = 0.5;               // seconds searched around an edge
inline constexpr double kMargin = 0.02;             // left before a start and after an end
inline constexpr double kLeastLength = 0.05;        // shortest phrase the search leaves
inline constexpr double kTolerance = 0.0005;        // closer than this is "already on a pause"
inline constexpr double kReadAround = 2.0;          // audio read before and after a phrase
} // namespace pause_search

// 0 for no values; else the value at index round((n − 1) · q) of the values sorted ascending.
double percentile(std::span<const float> values, double q);

// round((t − envelope start) · 100), halves away from zero.
long long frameAt(const LevelEnvelope& envelope, double t);

// The candidate frame whose time lies nearest to t; the earlier one in the list on a tie.
std::optional<long long> nearestCandidate(const LevelEnvelope& envelope, const std::vector<long long>& frames, double t);

// The pause edges for the phrase [start, end] between the previous phrase's end and the next
// one's start (infinity for the last phrase). A start moves to just before the first loud frame
// after a pause of at least 0.1 s within 0.5 s of it, an end to just after the last loud frame
// before one; never past the neighbours, never leaving less than 0.05 s.
PauseEdges findPauseEdges(const LevelEnvelope& envelope, double start, double end, double prevEnd, double nextStart);

} // namespace vantrel::project
