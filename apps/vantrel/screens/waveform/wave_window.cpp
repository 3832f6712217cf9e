/*
 * Pure arithmetic on time windows: each function takes a window by value and returns a new one, so
 * the caller holds the state. Every window that is built or moved passes through placed(), which
 * slides it into the media without changing its length. Hit testing and ruler steps read the
 * resulting length to turn seconds into pixels or tick spacing.
 */
#include "screens/waveform/wave_window.h"

#include "foundation/formatters.h"

#include <algorithm>
#include <cmath>

namespace vantrel::screens {

namespace {

constexpr double kEdgeReach = 8.0;

// Keeps the length; first inside the media, then never before 0.
WaveWindow placed(double from, double length, std::optional<double> duration)
{
    if (duration && from + length > *duration)
        from = *duration - length;
    // Must come after the end check, which can push from below 0: length 20 in 12 s of media gives
    // -8, then 0, so the window is 0 to 20.
    if (from < 0)
        from = 0;
    return {from, from + length};
}

} // namespace

WaveWindow defaultWaveWindow(double a, double e, std::optional<double> duration)
{
    const double from = std::max(0.0, a - 10.0);
    // Time cut off at 0 is made up on the right: a = 3, e = 5 gives 0 to 20, not 0 to 15.
    const double to = std::max(e + 10.0, from + 20.0);
    return placed(from, to - from, duration);
}

WaveWindow fitWaveWindow(WaveWindow current, double a, double e, std::optional<double> duration)
{
    const double length = current.length();
    const double margin = std::min(0.05 * length, 1.0);
    if (a >= current.from + margin && e <= current.to - margin)
        return current;
    if (length < (e - a) + 2 * margin)
        return defaultWaveWindow(a, e, duration);
    return placed((a + e) / 2 - length / 2, length, duration);
}

WaveWindow waveZoom(WaveWindow window, double anchor, double factor, std::optional<double> duration)
{
    const double length = window.length();
    const double newLength = std::clamp(length * factor, kWaveZoomShortest, kWaveZoomLongest);
    // Anchor 15 in 10 to 30 has share 0.25; halving the length gives 12.5 to 22.5, with 15 still a
    // quarter in.
    const double share = length > 0 ? (anchor - window.from) / length : 0.5;
    return placed(anchor - share * newLength, newLength, duration);
}

WaveWindow waveShift(WaveWindow window, double delta, std::optional<double> duration)
{
    return placed(window.from + delta, window.length(), duration);
}

std::optional<project::Edge> hitWaveEdge(WaveWindow window, double width, double selectionStart, double selectionEnd,
                                         double x)
{
    const double length = window.length();
    if (length <= 0 || width <= 0)
        return std::nullopt;
    const auto xOf = [&](double t) { return (t - window.from) / length * width; };
    const double ds = std::abs(xOf(selectionStart) - x);
    const double de = std::abs(xOf(selectionEnd) - x);
    if (ds > kEdgeReach && de > kEdgeReach)
        return std::nullopt;
    return ds > de ? project::Edge::end : project::Edge::start;
}

double waveRulerStep(double length)
{
    if (length <= 15)
        return 1;
    if (length <= 60)
        return 5;
    if (length <= 180)
        return 10;
    if (length <= 400)
        return 30;
    return 60;
}

QString waveRulerLabel(double seconds)
{
    // Relies on formatTimeLabel putting exactly three characters before the minutes.
    return foundation::formatTimeLabel(seconds).mid(3, 5);
}

} // namespace vantrel::screens
