#pragma once

#include "media/peaks/peaks_min_max.h"
#include "project/edge.h"
#include "project/phrase.h"
#include "screens/waveform/wave_window.h"

#include <QColor>
#include <QRectF>
#include <QSize>

#include <optional>
#include <vector>

class QPainter;

namespace vantrel::screens {

struct WaveformColors {
    QColor neutralFaint; // other phrases, the centre line
    QColor accentSecond; // the padded span
    QColor accentLight;  // clip and selected phrases
    QColor accent;       // boundaries and handles
    QColor outline;      // the ruler
    QColor wave;
    QColor position;     // the playback position
    static WaveformColors fromTheme();
};

// Everything one picture of the waveform panel shows.
struct WaveformScene {
    WaveWindow window;
    std::vector<project::PhrasePtr> selected;    // in list order
    std::vector<project::PhrasePtr> clipPhrases; // sorted by start
    const project::PhraseList* allPhrases = nullptr;
    double padBefore = 0;
    double padAfter = 0;
    double spanStart = 0;
    double spanEnd = 0;
    double selectionStart = 0;
    double selectionEnd = 0;
    double playbackPosition = 0;
    media::BucketLookup peaks; // empty: no waveform
    WaveformColors colors;
    std::optional<project::Edge> draggedEdge;
    bool handles = true; // false where nothing can be dragged
};

inline constexpr int kWaveRulerHeight = 14;

// Paints the scene on a canvas of the size, clipped to it, in its ten layers.
void paintWaveform(QPainter& painter, QSize size, const WaveformScene& scene);

// The wave layer alone (also the benchmark's subject).
void paintWave(QPainter& painter, QSize size, WaveWindow window, const media::BucketLookup& peaks, const QColor& color);

namespace Internal {
// The same pixels as one fillRect per rectangle, in that order, made of fills no taller than 64
// device rows where the painter only scales and moves and does not smooth edges.
void fillRects(QPainter& painter, const std::vector<QRectF>& rects, const QColor& color);
} // namespace Internal

} // namespace vantrel::screens
