/*
 * Shows a time window around the selected phrases and turns mouse and wheel input into window
 * moves, phrase edge edits and seeks. Signals from the editor, the player and the peaks cache end
 * in rebuildSoon(), which queues one rebuild(). That takes a new Selection snapshot, settles the
 * window on it, requests the peaks and schedules a repaint; the handles are drawn and hit-tested
 * from this same snapshot. A press only records where it began: travel past the drag distance
 * makes it a handle drag or a pan, and a release without such travel seeks.
 */
#include "screens/waveform/waveform_panel.h"

#include "media/peaks/peaks_cache.h"
#include "media/player/player_session.h"
#include "project/editor_controller.h"
#include "screens/waveform/waveform_painter.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vantrel::screens {

namespace {

constexpr int kNotch = 120; // angle delta of one wheel notch
// The two zoom factors are reciprocal, 1.25 * 0.8 = 1, so a notch out and a notch in cancel each
// other.
constexpr double kWheelZoomOut = 1.25;
constexpr double kWheelZoomIn = 0.8;
// Part of the window's length to scroll per notch: a 20 s window asks for a shift of 3 s.
constexpr double kWheelShare = 0.15;

// Whole seconds; a dash for a length that is not a number or beyond any media (a phrase time
// that is not finite), which llround cannot give.
QString lengthText(double seconds)
{
    // The negated form matters: a comparison with NaN is false, so NaN takes the dash here, while
    // a plain >= test would let it through.
    if (!(std::abs(seconds) < 1e15))
        return QStringLiteral("— с");
    return QString::number(std::llround(seconds)) + QStringLiteral(" с");
}

} // namespace

// Zoom buttons, the way back to the selection and the window's length, bottom left.
class WaveformPanel::ToolStrip : public QWidget
{
public:
    explicit ToolStrip(WaveformPanel* panel) : QWidget(panel)
    {
        auto* zoomOut = ui::iconButton(ui::Icon::ZoomOut, QStringLiteral("Мельче (Ctrl+колесо)"), QStringLiteral("wave-zoom-out"), 16);
        auto* zoomIn = ui::iconButton(ui::Icon::ZoomIn, QStringLiteral("Крупнее (Ctrl+колесо)"), QStringLiteral("wave-zoom-in"), 16);
        auto* back = ui::iconButton(ui::Icon::Target, QStringLiteral("К выбранному (фразе или клипу)"),
                                    QStringLiteral("wave-to-selection"), 16);
        // Created without a parent; adding it to the row below hands it to the strip. The pointer
        // is public because rebuild() writes the text.
        length = new QLabel;
        length->setObjectName(QStringLiteral("wave-length"));
        length->setFont(ui::font(ui::TextRole::Small));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, 2, 8, 2);
        row->setSpacing(0);
        for (QToolButton* button : {zoomOut, zoomIn, back}) {
            button->setFocusPolicy(Qt::TabFocus); // Tab reaches them; a click leaves the focus where it was
            button->setAutoRaise(true);
            row->addWidget(button);
        }
        row->addSpacing(4);
        row->addWidget(length);
        // The panel is the context object, so these connections end with it. 1.5 and 2/3 are
        // reciprocal, so one click on each button cancels out.
        connect(zoomOut, &QToolButton::clicked, panel, [panel] { panel->zoomAroundCentre(1.5); });
        connect(zoomIn, &QToolButton::clicked, panel, [panel] { panel->zoomAroundCentre(2.0 / 3.0); });
        connect(back, &QToolButton::clicked, panel, [panel] { panel->backToSelection(); });
    }
    QLabel* length;

protected:
    // The strip sits in the panel's bottom left corner, so only its top right corner is rounded,
    // by 6 pixels. The alpha of 0.8 lets the wave show through.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor surface = ui::colors().surface;
        surface.setAlphaF(0.8f);
        const QRectF r = rect();
        QPainterPath path;
        path.moveTo(r.bottomLeft());
        path.lineTo(r.topLeft());
        path.lineTo(r.right() - 6, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + 6));
        path.lineTo(r.bottomRight());
        path.closeSubpath();
        painter.fillPath(path, surface);
    }
};

// The strip is created in the initializer list because rebuild() at the end of the constructor
// already uses it.
WaveformPanel::WaveformPanel(project::EditorController& editor, media::PlayerSession& session, media::PeaksCache* cache,
                             std::optional<double> duration, QWidget* parent)
    : QWidget(parent), m_editor(editor), m_session(&session), m_duration(duration), m_tools(new ToolStrip(this))
{
    setObjectName(QStringLiteral("waveform"));
    setFixedHeight(kHeight);
    // Without tracking, Qt sends move events only while a button is held, and the hover check for
    // the handles would not run.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::CrossCursor);
    m_connections = {
        connect(&session, &media::PlayerSession::positionChanged, this,
                [this](qint64 us) {
                    // The player reports microseconds and the panel counts in seconds: 1,500,000
                    // becomes 1.5.
                    m_playbackPosition = double(us) / 1'000'000.0;
                    rebuildSoon();
                }),
        connect(&session, &media::PlayerSession::playingChanged, this,
                [this](bool playing) {
                    // The cache is paused for as long as the player plays; message() then explains
                    // the gaps in the wave.
                    if (m_cache)
                        m_cache->setPaused(playing);
                    rebuildSoon();
                }),
        connect(&editor, &project::EditorController::changed, this, &WaveformPanel::rebuildSoon),
        connect(&editor, &project::EditorController::focusedIdChanged, this, &WaveformPanel::rebuildSoon),
        connect(&editor, &project::EditorController::selectionChanged, this, &WaveformPanel::rebuildSoon),
    };
    // Connected before the first rebuild, which may already request peaks whose arrival has to
    // trigger a repaint.
    listenTo(cache);
    rebuild();
}

WaveformPanel::~WaveformPanel()
{
    // QObject drops its connections only in its own destructor, after the members of this class
    // are gone. Disconnecting here keeps a late signal from reaching a half destroyed panel.
    for (const auto& connection : m_connections)
        disconnect(connection);
    disconnect(m_cacheConnection);
    disconnect(m_cacheFailConnection);
}

void WaveformPanel::listenTo(media::PeaksCache* cache)
{
    // The old cache must go silent before the new one is stored, or both would trigger rebuilds.
    // On the first call the handles are empty, and disconnecting them does nothing.
    disconnect(m_cacheConnection);
    disconnect(m_cacheFailConnection);
    m_cache = cache;
    if (cache) {
        m_cacheConnection = connect(cache, &media::PeaksCache::changed, this, &WaveformPanel::rebuildSoon);
        // A failed bucket changes the message from "reading" to "not read".
        m_cacheFailConnection = connect(cache, &media::PeaksCache::bucketFailed, this, &WaveformPanel::rebuildSoon);
    }
}

void WaveformPanel::setPeaksCache(media::PeaksCache* cache)
{
    if (cache == m_cache)
        return;
    listenTo(cache);
    // playingChanged reports only later changes, so a new cache has to be told the current state,
    // and before rebuild() requests peaks from it.
    if (cache && m_session)
        cache->setPaused(m_session->isPlaying());
    rebuild();
}

void WaveformPanel::setLive(std::optional<project::PhraseList> phrases, std::optional<project::PhraseId> focusedId)
{
    // Has to be worked out before the assignment below, after which m_live no longer tells whether
    // live mode was already on.
    const bool starts = phrases && !m_live;
    m_live = std::move(phrases);
    m_liveFocusedId = m_live ? focusedId : std::nullopt;
    if (starts && m_draggedEdge) {
        // A handle drag under way edits no further: the rest of it scrolls nothing either.
        m_draggedEdge.reset();
        // m_dragging stays true and no pan start is set, so further moves of this press match
        // neither branch in mouseMoveEvent(), and the release ends in endDrag() without a seek.
        m_draggedPhrase.reset();
        updateCursor();
    }
    if (m_live && m_nearEdge) {
        m_nearEdge = false;
        updateCursor();
    }
    rebuildSoon();
}

// Collects the phrases, the clip and the time ranges for one rebuild. In live mode that is at most
// the one focused phrase and no clip. With nothing selected it returns early, with an empty key
// and zero ranges.
WaveformPanel::Selection WaveformPanel::currentSelection() const
{
    Selection s;
    if (m_live) {
        if (m_liveFocusedId) {
            const auto it = std::find_if(m_live->begin(), m_live->end(),
                                         [&](const project::PhrasePtr& p) { return p->id == *m_liveFocusedId; });
            if (it != m_live->end())
                s.selected.push_back(*it);
        }
        // Live ids are not the project's: phrase 2 of the live list is another phrase.
        if (!s.selected.empty())
            s.key = QStringLiteral("live:") + QString::number(*m_liveFocusedId);
    } else {
        // Ids without a phrase are left out of both the list and the key, so phrases 3 and 5 give
        // "3,5". settleWindow() compares this key to tell a new selection from an edit of the same
        // one.
        QStringList ids;
        for (const project::PhraseId id : m_editor.selectedIds())
            if (project::PhrasePtr phrase = m_editor.phraseById(id)) {
                s.selected.push_back(phrase);
                ids << QString::number(id);
            }
        s.key = ids.join(QLatin1Char(','));
    }
    if (s.selected.empty())
        return s;
    const project::Project& project = m_editor.project();
    s.clip = m_live ? nullptr : m_editor.selectedClip();
    if (s.clip)
        for (const project::PhraseId id : s.clip->phraseIds)
            if (project::PhrasePtr phrase = m_editor.phraseById(id))
                s.clipPhrases.push_back(phrase);
    // The painter expects the clip's phrases sorted by start. The stable sort keeps the clip's own
    // order for equal starts.
    std::stable_sort(s.clipPhrases.begin(), s.clipPhrases.end(),
                     [](const auto& x, const auto& y) { return x->start < y->start; });
    const double selectionStart = s.selected.front()->start;
    const double selectionEnd = s.selected.back()->end;
    // a to e is the range the window should show; spanStart to spanEnd is the range the padding
    // belongs to. Without clip phrases both are the selection.
    s.a = selectionStart;
    s.e = selectionEnd;
    s.spanStart = selectionStart;
    s.spanEnd = selectionEnd;
    if (!s.clipPhrases.empty()) {
        double earliest = s.clipPhrases.front()->start;
        double latest = s.clipPhrases.front()->end;
        // Sorting by start says nothing about the ends: with phrases 0 to 9 and 2 to 5 the latest
        // end belongs to the first, so each one is checked.
        for (const auto& phrase : s.clipPhrases)
            latest = std::max(latest, phrase->end);
        // The range to show covers both selection and clip, the span only the clip. A selection of
        // 10 to 25 with a clip of 12 to 20 gives 10 to 25 to show and a span of 12 to 20.
        s.a = std::min(s.a, earliest);
        s.e = std::max(s.e, latest);
        s.spanStart = earliest;
        s.spanEnd = latest;
    }
    // The clip's own padding wins whenever it is set, even at 0; otherwise the project's value
    // applies.
    s.padBefore = s.clip && s.clip->padBefore ? *s.clip->padBefore : project.padBefore();
    s.padAfter = s.clip && s.clip->padAfter ? *s.clip->padAfter : project.padAfter();
    return s;
}

// Decides whether the window stays, is refitted or starts afresh. Expects a non-empty selection,
// since a and e mean nothing otherwise.
void WaveformPanel::settleWindow(const Selection& s)
{
    // The window stands still during a handle drag. timeAt() maps the pointer through it, so a
    // moving window would shift the edge under a resting pointer.
    if (m_draggedEdge && m_viewWindow)
        return;
    if (!m_viewWindow) {
        m_selectionKey = s.key;
        m_viewWindow = defaultWaveWindow(s.a, s.e, m_duration);
    } else if (s.key == m_selectionKey) {
        const WaveWindow w = *m_viewWindow;
        // Visible means half a second of room on both sides; at the very start the left margin is
        // waived, as there is no earlier time to show. A selection from 10.3 in a window from 10
        // is refitted, one from 0.2 in a window from 0 is not.
        const bool visible = (s.a >= w.from + 0.5 || w.from <= 0) && s.e <= w.to - 0.5;
        // A window the user chose stays, even when an edit moves the selection out of it.
        if (!m_manualWindow && !visible)
            m_viewWindow = fitWaveWindow(w, s.a, s.e, m_duration);
    } else {
        // Another selection ends the user's hold on the window, so it follows again.
        m_manualWindow = false;
        m_selectionKey = s.key;
        m_viewWindow = fitWaveWindow(*m_viewWindow, s.a, s.e, m_duration);
    }
}

void WaveformPanel::rebuildSoon()
{
    // The editor tells a change in steps (the focus before the selection, one phrase before the
    // whole clip); a window settled on one of those steps would stay fitted to it.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        // A direct rebuild() in the meantime clears the flag, and this queued call then has
        // nothing left to do.
        if (m_rebuildQueued)
            rebuild();
    }, Qt::QueuedConnection);
}

void WaveformPanel::rebuild()
{
    // Cleared first, so a notification that arrives during the work below queues a further rebuild
    // and is not lost.
    m_rebuildQueued = false;
    m_selection = currentSelection();
    // An empty selection leaves the window and its key as they are, so selecting the same phrases
    // again finds the earlier view.
    if (!m_selection.selected.empty()) {
        settleWindow(m_selection);
        if (m_viewWindow && m_cache)
            m_cache->requestWindow(m_viewWindow->from, m_viewWindow->to);
    }
    m_tools->setVisible(!m_selection.selected.empty() && m_viewWindow);
    if (m_viewWindow) {
        m_tools->length->setText(lengthText(m_viewWindow->length()));
        // The new text can change the strip's width, so it is resized before it is placed at the
        // bottom left.
        m_tools->adjustSize();
        m_tools->move(0, height() - m_tools->height());
    }
    update();
}

QString WaveformPanel::message() const
{
    if (m_selection.selected.empty())
        return m_cache ? QStringLiteral("Выберите фразу — здесь будет её волна.")
                       : QStringLiteral("Волну не построить: нет ffmpeg или звука.");
    if (!m_viewWindow || !m_cache)
        return {};
    // Looks only at the buckets under the window. One missing bucket is enough for a message, and
    // one failed bucket is enough to report failure.
    const media::BucketRange range = media::bucketIndices(m_viewWindow->from, m_viewWindow->to);
    bool missing = false;
    bool failed = false;
    for (int index = range.first; index <= range.last; ++index) {
        if (m_cache->bucket(index) == nullptr) {
            missing = true;
            failed = failed || m_cache->isFailed(index);
        }
    }
    if (!missing)
        return {};
    // The order of these checks sets which reason wins when several hold: too fine a scale, then a
    // failed read, then the pause, and last a read still going on.
    if (m_cache->tooFine())
        return QStringLiteral("Мелко — звук не читается; крупнее, чтобы увидеть волну");
    // A failed bucket stays failed for the cache's life: waiting would not help.
    if (failed)
        return QStringLiteral("Звук здесь не прочитан: видео изменилось или пропало. Откройте проект заново.");
    if (m_cache->paused())
        return QStringLiteral("Звук волны — после остановки плеера");
    return QStringLiteral("Читаю звук…");
}

void WaveformPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ui::Colors& colors = ui::colors();
    const QString text = message();
    painter.setFont(ui::font(ui::TextRole::Small));
    if (m_selection.selected.empty() || !m_viewWindow) {
        painter.setPen(colors.onSurfaceVariant);
        painter.drawText(rect(), Qt::AlignCenter, text);
        return;
    }
    WaveformScene scene;
    scene.window = *m_viewWindow;
    scene.selected = m_selection.selected;
    scene.clipPhrases = m_selection.clipPhrases;
    // A borrowed pointer to the live list or the project's own; the scene lives only for this
    // paint call.
    scene.allPhrases = m_live ? &*m_live : &m_editor.project().phrases();
    scene.padBefore = m_selection.padBefore;
    scene.padAfter = m_selection.padAfter;
    scene.spanStart = m_selection.spanStart;
    scene.spanEnd = m_selection.spanEnd;
    // The same two values go to hitWaveEdge(), so the handles are grabbed where they are drawn.
    scene.selectionStart = m_selection.selected.front()->start;
    scene.selectionEnd = m_selection.selected.back()->end;
    scene.playbackPosition = m_playbackPosition;
    if (m_cache)
        scene.peaks = m_cache->lookup();
    scene.colors = WaveformColors::fromTheme();
    scene.draggedEdge = m_draggedEdge;
    scene.handles = !m_live; // nothing to drag on the live list
    paintWaveform(painter, size(), scene);
    if (!text.isEmpty()) {
        // Set again because paintWaveform() works on the same painter and may leave another font.
        painter.setFont(ui::font(ui::TextRole::Small));
        painter.setPen(colors.onSurfaceVariant);
        const QFontMetrics metrics(painter.font());
        // This form of drawText takes the baseline, so the ascent puts the top of the text at y =
        // 14. In a panel 600 wide, a text of 150 starts at x = 442 and ends 8 pixels from the
        // edge.
        painter.drawText(QPointF(width() - 8 - metrics.horizontalAdvance(text), 14 + metrics.ascent()), text);
    }
}

void WaveformPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The window is held in seconds, so a new width changes the scale and not the time shown.
    rebuild();
}

// Maps a pixel linearly onto the window: with 10 to 20 s over 500 pixels, x = 250 gives 15 s. The
// result is not clamped, so an x outside the panel gives a time outside the window.
double WaveformPanel::timeAt(double x) const
{
    const WaveWindow w = m_viewWindow.value_or(WaveWindow{});
    return width() > 0 ? w.from + x / width() * w.length() : w.from;
}

void WaveformPanel::setWindowByUser(WaveWindow window)
{
    m_viewWindow = window;
    // Makes settleWindow() keep this window until the selection changes or backToSelection() is
    // called.
    m_manualWindow = true;
    rebuild();
}

void WaveformPanel::zoomAroundCentre(double factor)
{
    if (!m_viewWindow)
        return;
    const WaveWindow w = *m_viewWindow;
    setWindowByUser(waveZoom(w, (w.from + w.to) / 2, factor, m_duration));
}

void WaveformPanel::backToSelection()
{
    // With no window, settleWindow() takes the default one; a plain rebuild would keep a window
    // the user had chosen.
    m_viewWindow.reset();
    m_selectionKey.clear();
    m_manualWindow = false;
    rebuild();
}

void WaveformPanel::mousePressEvent(QMouseEvent* event)
{
    // A press refused here leaves m_pressX empty, so the moves that follow count as hovering and
    // the release does nothing.
    if (event->button() != Qt::LeftButton || m_selection.selected.empty() || !m_viewWindow)
        return;
    m_pressX = event->position().x();
    m_dragging = false;
}

void WaveformPanel::mouseMoveEvent(QMouseEvent* event)
{
    const double x = event->position().x();
    if (!(event->buttons() & Qt::LeftButton) || !m_pressX) {
        if (m_selection.selected.empty() || !m_viewWindow)
            return;
        const bool near = !m_live && hitWaveEdge(*m_viewWindow, width(), m_selection.selected.front()->start,
                                                 m_selection.selected.back()->end, x)
                                         .has_value();
        // The cursor and the picture are touched only when the pointer enters or leaves a handle,
        // not on each move.
        if (near != m_nearEdge) {
            m_nearEdge = near;
            updateCursor();
            update();
        }
        return;
    }
    if (!m_dragging) {
        // The event's own y is used on both sides, so only horizontal travel counts towards a
        // drag.
        if ((event->position() - QPointF(*m_pressX, event->position().y())).manhattanLength() < QApplication::startDragDistance())
            return;
        // Tested at the press position, since the pointer may have left the handle by the time the
        // drag distance is reached.
        beginDrag(*m_pressX);
    }
    if (m_draggedEdge)
        moveHandle(x);
    else if (m_panStartX && m_panStartWindow && width() > 0)
        setWindowByUser(waveShift(*m_panStartWindow, (*m_panStartX - x) / width() * m_panStartWindow->length(), m_duration));
}

void WaveformPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressX)
        return;
    // Emptied as it is read, so the press is over whichever way this returns. A click seeks to
    // where the button went down, not to where it came up.
    const double x = *std::exchange(m_pressX, std::nullopt);
    if (m_dragging) {
        endDrag();
        return;
    }
    if (!m_selection.selected.empty() && m_viewWindow)
        seekAfterPause(timeAt(x));
}

void WaveformPanel::beginDrag(double pressX)
{
    m_dragging = true;
    const auto edge = m_live ? std::nullopt
                             : hitWaveEdge(*m_viewWindow, width(), m_selection.selected.front()->start,
                                           m_selection.selected.back()->end, pressX);
    if (edge) {
        m_draggedEdge = edge;
        // The start handle belongs to the first selected phrase and the end handle to the last.
        // The id is kept, and endDrag() uses it to fetch the phrase as it is after the edits.
        m_draggedPhrase = (*edge == project::Edge::start ? m_selection.selected.front() : m_selection.selected.back())->id;
    } else {
        m_panStartX = pressX;
        m_panStartWindow = m_viewWindow;
    }
    updateCursor();
}

void WaveformPanel::moveHandle(double x)
{
    if (!m_draggedPhrase || !m_draggedEdge || m_live)
        return;
    // Clamped so that a pointer outside the panel moves the edge no further than the window's
    // ends.
    const double time = timeAt(std::clamp(x, 0.0, double(width())));
    // The key is built from the phrase and the edge, so it stays equal through all moves of one
    // drag.
    m_editor.moveEdge(*m_draggedPhrase, *m_draggedEdge, time,
                      project::ActionKey{QStringLiteral("drag"), *m_draggedPhrase, *m_draggedEdge});
}

void WaveformPanel::endDrag()
{
    // Must be cleared before rebuild(), because settleWindow() leaves the window alone while an
    // edge is dragged.
    const std::optional<project::Edge> edge = std::exchange(m_draggedEdge, std::nullopt);
    const std::optional<project::PhraseId> id = std::exchange(m_draggedPhrase, std::nullopt);
    m_dragging = false;
    m_panStartX.reset();
    m_panStartWindow.reset();
    updateCursor();
    rebuild();
    if (!edge || !id)
        return;
    // Seeks to the edge as the editor now holds it, which need not be the time under the pointer.
    // A pan has no edge and returned above.
    if (const project::PhrasePtr phrase = m_editor.phraseById(*id))
        seekAfterPause(*edge == project::Edge::start ? phrase->start : phrase->end);
}

void WaveformPanel::seekAfterPause(double seconds)
{
    if (!m_session)
        return;
    // The seek waits until the pause is done. The session can be destroyed in between, hence the
    // second check inside.
    m_session->pause().then(this, [this, seconds] {
        if (m_session)
            m_session->seek(seconds);
    });
}

void WaveformPanel::wheelEvent(QWheelEvent* event)
{
    // Accepted even when nothing follows, so the wheel does not also scroll a parent widget.
    event->accept();
    if (!m_viewWindow || m_selection.selected.empty())
        return;
    // Wheel notches count as the scroll direction does: towards the user (down) is positive.
    const QPoint delta = event->angleDelta();
    if (delta.isNull())
        return;
    const bool zoom = event->modifiers() & Qt::ControlModifier;
    // Without Ctrl the axis with the larger delta decides; zooming uses the vertical one only.
    const bool horizontal = !zoom && std::abs(delta.x()) > std::abs(delta.y());
    int& rest = horizontal ? m_wheelRest.rx() : m_wheelRest.ry();
    rest += horizontal ? delta.x() : delta.y();
    // Division truncates towards zero, so the rest keeps its sign: two events of 90 make 180, one
    // notch with 60 left over, and -180 gives -1 and -60.
    const int notches = rest / kNotch;
    rest -= notches * kNotch;
    WaveWindow w = *m_viewWindow;
    // Taken once from the window on screen, so all notches of this event zoom around the same
    // time.
    const double anchor = timeAt(event->position().x());
    // Notches compound: two zoom-out notches pass 1.25 twice, 1.5625 in all.
    for (int i = 0; i < std::abs(notches); ++i) {
        const bool positive = notches < 0; // a negative angle delta scrolls down
        if (zoom)
            w = waveZoom(w, anchor, positive ? kWheelZoomOut : kWheelZoomIn, m_duration);
        else
            w = waveShift(w, (positive ? 1 : -1) * kWheelShare * w.length(), m_duration);
    }
    // Less than a whole notch must not mark the window as chosen by the user.
    if (notches != 0)
        setWindowByUser(w);
}

void WaveformPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // No hover moves arrive once the pointer is outside, so the highlight has to be dropped here.
    if (m_nearEdge) {
        m_nearEdge = false;
        updateCursor();
        update();
    }
}

void WaveformPanel::updateCursor()
{
    // A handle takes precedence over a pan.
    if (m_draggedEdge || m_nearEdge)
        setCursor(Qt::PointingHandCursor);
    else if (m_panStartX)
        setCursor(Qt::ClosedHandCursor);
    else
        setCursor(Qt::CrossCursor);
}

} // namespace vantrel::screens
