/*
 * These tables check the arithmetic behind the waveform's visible window, its handles and ruler,
 * and the widths of a split pane. The functions under test take plain numbers and return plain
 * values, so no widget or event loop is needed. Each row holds an input, the result worked out by
 * hand and a text that names the row when it fails.
 */
#include "screens/split_pane.h"
#include "screens/waveform/wave_window.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::screens {
namespace {

using project::Edge;
// No duration means no right-hand limit, so these rows test the window without the media's end.
constexpr std::optional<double> longVideo = std::nullopt;

void expectWindow(WaveWindow actual, WaveWindow expected, const char* what)
{
    // The bounds come from divisions and products of doubles, so tiny rounding differences are
    // allowed.
    EXPECT_NEAR(actual.from, expected.from, 1e-9) << what;
    EXPECT_NEAR(actual.to, expected.to, 1e-9) << what;
}

TEST(WaveWindowMath, DefaultWindowShowsTenSecondsAroundAndAtLeastTwenty)
{
    // For 2 to 3 s the window would be -8 to 13; it is cut at 0 and then widened to 20 s, whereas
    // moving it would give 0 to 21. For 55 to 58 s it would be 45 to 68, which is moved back to
    // end at 60.
    const struct {
        double a, e;
        std::optional<double> duration;
        WaveWindow expected;
        const char* what;
    } cases[] = {
        {100.0, 103.5, longVideo, {90, 113.5}, "10 s each side"},
        {2, 3, longVideo, {0, 20}, "never before 0, at least 20 s"},
        {55, 58, 60.0, {37, 60}, "kept inside the media"},
        {5, 6, 15.0, {0, 20}, "longer than a short media"},
    };
    for (const auto& c : cases)
        expectWindow(defaultWaveWindow(c.a, c.e, c.duration), c.expected, c.what);
}

TEST(WaveWindowMath, FitKeepsMovesOrReplacesTheWindow)
{
    const WaveWindow current{90, 113.5}; // margin 1 s
    // 91 to 112.5 touches the margin on both sides and still counts as inside. 95 to 113 does not:
    // its middle is 104, and half of the kept length of 23.5 on each side gives 92.25 to 115.75.
    const struct {
        double a, e;
        std::optional<double> duration;
        WaveWindow expected;
        const char* what;
    } cases[] = {
        {91, 112.5, longVideo, current, "inside with the margin"},
        {95, 113, longVideo, {92.25, 115.75}, "inside without the margin: centred"},
        {130, 132, longVideo, {119.25, 142.75}, "outside but fits: same length, centred"},
        {130, 132, 135.0, {111.5, 135}, "centred, then inside the media"},
        {90, 200, longVideo, {80, 210}, "does not fit: the default window"},
    };
    for (const auto& c : cases)
        expectWindow(fitWaveWindow(current, c.a, c.e, c.duration), c.expected, c.what);
}

TEST(WaveWindowMath, ZoomKeepsTheAnchorAndItsLimitsShiftKeepsTheLength)
{
    // The anchor keeps its relative place: zooming 80 to 100 around 95 by 1.5 gives 72.5 to 102.5,
    // which is then moved back to 70 to 100. Length limits apply first: 100 s times 100 is capped
    // at 600.
    const struct {
        WaveWindow result;
        WaveWindow expected;
        const char* what;
    } cases[] = {
        {waveZoom({0, 20}, 10, 0.5, longVideo), {5, 15}, "anchor stays in place"},
        {waveZoom({10, 30}, 15, 2, longVideo), {5, 45}, "anchor a quarter in"},
        {waveZoom({0, 20}, 10, 0.01, longVideo), {9.5, 10.5}, "no shorter than 1 s"},
        {waveZoom({100, 200}, 150, 100, longVideo), {0, 600}, "no longer than 600 s, not before 0"},
        {waveZoom({80, 100}, 95, 1.5, 100.0), {70, 100}, "not past the media"},
        {waveShift({10, 30}, -15, longVideo), {0, 20}, "not before 0"},
        {waveShift({10, 30}, 10, 35.0), {15, 35}, "not past the media"},
    };
    for (const auto& c : cases)
        expectWindow(c.result, c.expected, c.what);
}

TEST(WaveWindowMath, HandlesAreHitWithinEightPixelsTheStartOnATie)
{
    // 1000 px for 100 s: the handles of 10 to 11.5 s stand at 100 and 115 px.
    const struct {
        // 107.5 is 7.5 px from both handles, and the start wins. A distance of exactly 8 px still
        // hits, as at 92 and 123.
        double x;
        std::optional<Edge> hit;
    } cases[] = {{107.5, Edge::start}, {100, Edge::start}, {92, Edge::start}, {91.9, std::nullopt},
                 {113, Edge::end}, {123, Edge::end}, {123.1, std::nullopt}, {500, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(hitWaveEdge({0, 100}, 1000, 10, 11.5, c.x), c.hit) << c.x;
}

TEST(WaveWindowMath, RulerStepsAndLabels)
{
    // The upper bound of a step belongs to it: 60 s still has marks 5 s apart, 61 s has 10.
    const std::pair<double, double> steps[] = {{15, 1},   {15.01, 5}, {60, 5},  {61, 10},
                                               {180, 10}, {181, 30},  {400, 30}, {401, 60}};
    for (const auto& [length, step] : steps)
        EXPECT_EQ(waveRulerStep(length), step) << length;
    EXPECT_EQ(waveRulerLabel(3725), "02:05"); // 1:02:05
    EXPECT_EQ(waveRulerLabel(65), "01:05");
}

TEST(SplitLayoutMath, MinimumsHoldAndShrinkWithTheSpace)
{
    const struct {
        double width, ratio, first, second;
        const char* what;
    } cases[] = {
        {1286, 0.68, 870.4, 409.6, "the ratio"},
        {1286, 0.9, 940, 340, "the second keeps its minimum"},
        {1286, 0.1, 480, 800, "the first keeps its minimum"},
        {706, 0.9, 700 * 480.0 / 820, 700 * 340.0 / 820, "too narrow: 480 : 340 whatever the ratio"},
        {706, 0.1, 700 * 480.0 / 820, 700 * 340.0 / 820, "too narrow, the other way"},
        {3, 0.5, 0, 0, "nothing left"},
    };
    for (const auto& c : cases) {
        // The divider's 6 px come off first: 1286 leaves 1280, and 0.68 of that is 870.4. Below
        // 480 + 340 = 820 the ratio is ignored, and a width under 6 gives zeros, not negative
        // sizes.
        const SplitLayout layout = splitLayout(c.width, c.ratio, 480, 340, 6);
        EXPECT_NEAR(layout.first, c.first, 1e-9) << c.what;
        EXPECT_NEAR(layout.second, c.second, 1e-9) << c.what;
    }
}

} // namespace
} // namespace vantrel::screens
