/*
 * The test compares fillRects with a plain loop of QPainter::fillRect, pixel by pixel. Both paint
 * the same rectangles in the same order onto equal images, for each mix of rectangle set, painter
 * setup and opacity. The helpers supply the rectangles: regular ones as in the benchmark, and ones
 * with awkward edges.
 */
#include "screens/waveform/waveform_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <random>
#include <string>

using vantrel::screens::Internal::fillRects;

namespace {

// The phrase rectangles of the waveform benchmark's pictures: 1280×170, windows from 95 s.
std::vector<QRectF> benchPhrases(double length)
{
    std::vector<QRectF> rects;
    for (int i = 0; i < 400; ++i) {
        // Phrases last 1.6 s and begin every 2 s. In the 20 s window one second is 64 px, so the
        // phrase from 94 to 95.6 s spans -64 to 38.4 and crosses the left edge.
        const double start = i * 2.0, end = i * 2.0 + 1.6;
        if (end >= 95 && start <= 95 + length)
            rects.push_back(QRectF(QPointF((start - 95) / length * 1280, 14), QPointF((end - 95) / length * 1280, 170)));
    }
    return rects;
}

// Edges on and beside half pixels, overlaps, reversed, narrower than a pixel, off the canvas,
// and rows that do not start on a band.
std::vector<QRectF> awkward()
{
    std::vector<QRectF> rects = {{10.5, 14, 2, 156}, {12.5, 14, 2, 156}, {30, 14, -10, 156}, {-30, 14, 1330, 156},
                                 {40.2, 14, 0.3, 156}, {50.7, 13.5, 0.6, 157}, {60, 170, 5, -156}, {70.49, 0.5, 3.02, 169},
                                 {1275.5, 14, 20, 156}, {80, 14, 0, 156}};
    // The fixed seed gives the same rectangles on each run of a build, so a failure can be
    // repeated.
    std::mt19937 random(112);
    // Left edges fall on twentieths of a pixel, tops and heights on quarters and widths on
    // fortieths, from 0 to just under 10 px.
    for (int i = 0; i < 200; ++i)
        rects.push_back(QRectF(double(random() % 25600) / 20, 14 + double(random() % 8) / 4, double(random() % 400) / 40,
                               156 - double(random() % 8) / 4));
    return rects;
}

} // namespace

TEST(WaveformFills, BandedFillsPaintWhatOneFillRectEachPaints)
{
    const struct Set {
        const char* name;
        std::vector<QRectF> rects;
        QSize size;
    } sets[] = {
        {"20 s", benchPhrases(20), {1280, 170}},
        {"180 s", benchPhrases(180), {1280, 170}},
        {"600 s", benchPhrases(600), {1280, 170}},
        {"awkward", awkward(), {1280, 170}},
        {"tall", {{3.3, 1.7, 40, 700.6}, {20.5, 0, 10, 720}, {25, 719.5, 10, -719}}, {64, 720}},
    };
    const struct Device {
        const char* name;
        double ratio;
        std::function<void(QPainter&)> setUp;
    } devices[] = {
        {"plain", 1, [](QPainter&) {}},
        {"ratio 1.25", 1.25, [](QPainter&) {}},
        {"ratio 1.5", 1.5, [](QPainter&) {}},
        {"ratio 2", 2, [](QPainter&) {}},
        {"moved and scaled", 1, [](QPainter& p) {
             p.translate(0.5, 3.25);
             p.scale(1.1, 0.9);
         }},
        {"smoothed", 1.25, [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing); }},
        {"turned", 1, [](QPainter& p) { p.rotate(2); }},
    };
    for (const Set& set : sets) {
        for (const Device& device : devices) {
            // Both opacities are translucent, so a pixel painted twice where one pass is due comes
            // out in another colour.
            for (const double alpha : {0.25, 0.8}) {
                QColor color(0x1e, 0x6f, 0xd9);
                color.setAlphaF(float(alpha));
                const auto paint = [&](bool banded) {
                    // The image is sized in device pixels, while the rectangles and the clip stay
                    // in logical ones.
                    QImage image(set.size * device.ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(device.ratio);
                    image.fill(QColor(0xf4, 0xf1, 0xea));
                    QPainter painter(&image);
                    // The clip is set before the device's transform, so it stays on the canvas
                    // while the rectangles are moved or turned.
                    painter.setClipRect(QRect(QPoint(0, 0), set.size));
                    device.setUp(painter);
                    if (banded) {
                        fillRects(painter, set.rects, color);
                    } else {
                        for (const QRectF& r : set.rects)
                            painter.fillRect(r, color);
                    }
                    painter.end();
                    return image;
                };
                // The images must be equal in each pixel, with no tolerance for rounding.
                EXPECT_TRUE(paint(true) == paint(false)) << set.name << ", " << device.name << ", alpha " << alpha;
            }
        }
    }
}
