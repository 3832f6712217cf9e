#pragma once

#include "project/edge.h"

#include <QString>

#include <optional>

namespace vantrel::screens {

// The time span the waveform panel shows, in seconds.
struct WaveWindow {
    double from = 0;
    double to = 0;

    double length() const { return to - from; }
    friend bool operator==(const WaveWindow&, const WaveWindow&) = default;
};

inline constexpr double kWaveZoomShortest = 1.0;
inline constexpr double kWaveZoomLongest = 600.0;

// 10 s around the range [a, e], at least 20 s long, kept inside the media when its duration is
// known (never before 0; it may be longer than the media).
WaveWindow defaultWaveWindow(double a, double e, std::optional<double> duration);
// The current window when [a, e] lies inside it with a margin of 5% (at most 1 s); else the same
// length centred on the range; the default window when the range does not fit.
WaveWindow fitWaveWindow(WaveWindow current, double a, double e, std::optional<double> duration);
// A new length of clamp(length × factor, 1, 600) with the anchor time staying in place.
WaveWindow waveZoom(WaveWindow window, double anchor, double factor, std::optional<double> duration);
WaveWindow waveShift(WaveWindow window, double delta, std::optional<double> duration);
// The handle within 8 px of x on a panel `width` wide; the start one on a tie.
std::optional<project::Edge> hitWaveEdge(WaveWindow window, double width, double selectionStart, double selectionEnd,
                                         double x);
// Seconds between ruler ticks for a window of that length.
double waveRulerStep(double length);
// A tick's label: minutes and seconds as MM:SS, hours left out.
QString waveRulerLabel(double seconds);

} // namespace vantrel::screens
