#include "screens/waveform/waveform_painter.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vantrel::screens {

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The raster engine hands a translucent fill of 96 rows or more to its thread pool; for a few
// hundred narrow phrase rectangles those hand-overs cost many times the pixels, so each rectangle
// is filled in bands below that. A band edge is one rounded row shared by both bands, so the
// bands cover exactly the rectangle's pixels, each once.
constexpr double kBandRows = 64;

} // namespace

void Internal::fillRects(QPainter& painter, const std::vector<QRectF>& rects, const QColor& color)
{
    const QTransform& device = painter.deviceTransform();
    const double rowsPerUnit = std::abs(device.m22());
    // Smoothed edges of two bands would blend their shared row twice.
    if (painter.testRenderHint(QPainter::Antialiasing) || device.type() > QTransform::TxScale || rowsPerUnit <= 0
        || !std::isfinite(rowsPerUnit)) {
        for (const QRectF& r : rects)
            painter.fillRect(r, color);
        return;
    }
    const double band = kBandRows / rowsPerUnit;
    for (const QRectF& r : rects) {
        double y = r.top();
        for (; y + band < r.bottom(); y += band)
            painter.fillRect(QRectF(QPointF(r.left(), y), QPointF(r.right(), y + band)), color);
        painter.fillRect(QRectF(QPointF(r.left(), y), QPointF(r.right(), r.bottom())), color);
    }
}

WaveformColors WaveformColors::fromTheme()
{
    const ui::Colors& c = ui::colors();
    return {c.neutralFaint, c.accentSecond, c.accentLight, c.accent, c.outline, c.onSurfaceVariant, c.error};
}

void paintWave(QPainter& painter, QSize size, WaveWindow window, const media::BucketLookup& peaks, const QColor& color)
{
    const int w = size.width();
    const double length = window.length();
    if (!peaks || w <= 0 || length <= 0)
        return;
    const double centre = kWaveRulerHeight + (size.height() - kWaveRulerHeight) / 2.0;
    const double half = (size.height() - kWaveRulerHeight) / 2.0 - 2;
    std::vector<std::optional<media::PeakSpan>> columns(static_cast<size_t>(w));
    double scale = 0.05; // quiet audio is not blown up more than twenty times
    for (int q = 0; q < w; ++q) {
        columns[size_t(q)] = media::peaksMinMax(peaks, window.from + q * length / w, window.from + (q + 1) * length / w);
        if (const auto& span = columns[size_t(q)])
            scale = std::max({scale, -span->lowest, span->highest});
    }
    std::vector<QLineF> lines;
    lines.reserve(size_t(w));
    for (int q = 0; q < w; ++q) {
        const auto& span = columns[size_t(q)];
        if (!span)
            continue;
        const double top = centre - span->highest / scale * half;
        const double bottom = std::max(centre - span->lowest / scale * half, top + 1);
        lines.emplace_back(q + 0.5, top, q + 0.5, bottom);
    }
    painter.setPen(QPen(color, 1));
    painter.drawLines(lines.data(), int(lines.size()));
}

void paintWaveform(QPainter& painter, QSize size, const WaveformScene& scene)
{
    const double w = size.width();
    const double h = size.height();
    const WaveWindow& window = scene.window;
    const double length = window.length();
    // An endless window (a phrase time that is not finite) would have endless ruler ticks.
    if (w <= 0 || h <= 0 || !(length > 0) || !std::isfinite(length))
        return;
    painter.save();
    painter.setClipRect(QRect(QPoint(0, 0), size));
    const auto xOf = [&](double t) { return (t - window.from) / length * w; };
    const double top = kWaveRulerHeight;
    std::vector<QRectF> rects;
    const auto spanRect = [&](double from, double to) {
        return QRectF(QPointF(xOf(from), top), QPointF(xOf(to), h)).normalized();
    };
    // One layer of one colour, in the order its rectangles were added.
    const auto fill = [&](const QColor& color) {
        Internal::fillRects(painter, rects, color);
        rects.clear();
    };
    const WaveformColors& colors = scene.colors;

    std::unordered_set<project::PhraseId> shown;
    for (const auto& phrase : scene.selected)
        shown.insert(phrase->id);
    std::unordered_set<project::PhraseId> selected = shown;
    for (const auto& phrase : scene.clipPhrases)
        shown.insert(phrase->id);

    // 1. Other phrases in the window.
    if (scene.allPhrases)
        for (const auto& phrase : *scene.allPhrases)
            if (phrase->end >= window.from && phrase->start <= window.to && !shown.contains(phrase->id))
                rects.push_back(spanRect(phrase->start, phrase->end));
    fill(withAlpha(colors.neutralFaint, 0.25));
    // 2. What a clip would cover, with its pads.
    rects.push_back(spanRect(scene.spanStart - scene.padBefore, scene.spanEnd + scene.padAfter));
    fill(withAlpha(colors.accentSecond, 0.45));
    // 3, 4. Clip phrases, then the selected ones.
    for (const auto& phrase : scene.clipPhrases)
        if (!selected.contains(phrase->id))
            rects.push_back(spanRect(phrase->start, phrase->end));
    fill(withAlpha(colors.accentLight, 0.40));
    for (const auto& phrase : scene.selected)
        rects.push_back(spanRect(phrase->start, phrase->end));
    fill(withAlpha(colors.accentLight, 0.80));
    // 5. Boundaries inside the clip (or the selection).
    const auto& bounded = scene.clipPhrases.empty() ? scene.selected : scene.clipPhrases;
    for (size_t i = 1; i < bounded.size(); ++i)
        rects.push_back(QRectF(std::floor(xOf(bounded[i]->start)), top, 1, h - top));
    fill(withAlpha(colors.accent, 0.40));

    // 6. Ruler.
    const double step = waveRulerStep(length);
    QFont rulerFont = painter.font();
    rulerFont.setPixelSize(9);
    painter.setFont(rulerFont);
    painter.setPen(colors.outline);
    for (double k = std::ceil(window.from / step); k * step <= window.to; k += 1) {
        const double t = k * step;
        const double x = std::floor(xOf(t));
        const bool major = std::fmod(k, 5.0) == 0;
        painter.fillRect(QRectF(x, major ? 8 : 11, 1, major ? 6 : 3), colors.outline);
        if (major || step >= 10)
            painter.drawText(QPointF(x + 2, QFontMetricsF(rulerFont).ascent()),
                             waveRulerLabel(t));
    }

    // 7, 8. Wave and centre line.
    paintWave(painter, size, window, scene.peaks, colors.wave);
    const double centre = top + (h - top) / 2.0;
    painter.setPen(QPen(colors.neutralFaint, 0));
    painter.drawLine(QPointF(0, centre), QPointF(w, centre));

    // 9. Handles, pointing into the selection.
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (scene.handles) {
        for (const project::Edge edge : {project::Edge::start, project::Edge::end}) {
            const double x = xOf(edge == project::Edge::start ? scene.selectionStart : scene.selectionEnd);
            const double thickness = scene.draggedEdge == edge ? 3 : 2;
            painter.fillRect(QRectF(x - thickness / 2, top, thickness, h - top), colors.accent);
            const double tip = edge == project::Edge::start ? x + 9 : x - 9;
            QPainterPath triangle;
            triangle.moveTo(x, 14);
            triangle.lineTo(tip, 20);
            triangle.lineTo(x, 26);
            triangle.closeSubpath();
            painter.fillPath(triangle, colors.accent);
        }
    }
    // 10. Playback position.
    if (window.from <= scene.playbackPosition && scene.playbackPosition <= window.to) {
        const double x = xOf(scene.playbackPosition);
        painter.fillRect(QRectF(x - 0.75, 0, 1.5, h), colors.position);
    }
    painter.restore();
}

} // namespace vantrel::screens
