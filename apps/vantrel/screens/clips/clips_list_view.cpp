/*
 * Paints the panel's clips as rows of one common height in a scroll area and turns mouse positions
 * back into clips and cells. It keeps no clips of its own: painting, hit tests and tooltips read
 * them from the panel at that moment, so refresh() has to follow a change of the list to correct
 * the scroll range. Layout runs one way, from font and viewport width to the row height, then the
 * row's rectangle, then its cells; painting and hit tests share that path and so agree. Clicks go
 * back to the panel as selection, playback, a menu or the pads dialog.
 */
#include "screens/clips/clips_list_view.h"

#include "screens/clips/clips_panel.h"
#include "screens/keys/focus_node.h"

#include "foundation/formatters.h"
#include "output/clip_times.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace vantrel::screens {

using output::CutState;
using project::Clip;

namespace {

constexpr int kFadeMs = 200;

// The range includes the pads. The start stops at 0: a clip at 0.10 s with 0.25 s before it starts
// at 0, not at -0.15.
QString timeRange(const Clip& clip)
{
    return foundation::formatTimeLabel(std::max(0.0, clip.start - clip.padBefore)) + QStringLiteral(" – ")
        + foundation::formatTimeLabel(clip.end + clip.padAfter);
}

QString lengthText(const Clip& clip)
{
    return QString::number(clip.paddedDuration(), 'f', 1) + QStringLiteral(" с");
}

// One own pad is enough. The test is whether the record holds a value, so an own pad of 0 counts
// too.
bool hasOwnPads(const Clip& clip)
{
    return clip.record && (clip.record->padBefore || clip.record->padAfter);
}

// Shows the pads in effect, with a star when the clip has its own. The spaces and the star match
// the sample that widths() measures; change both together.
QString padsCell(const Clip& clip)
{
    return u' ' + foundation::formatDecimal2(clip.padBefore) + u'/' + foundation::formatDecimal2(clip.padAfter)
        + (hasOwnPads(clip) ? QStringLiteral("*") : QString()) + u' ';
}

// Blends channel by channel, alpha included: t = 0 gives a and t = 1 gives b. Keep t within 0 to
// 1, since fromRgbF() takes no channel outside that range.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

} // namespace

ClipsListView::ClipsListView(ClipsPanel* panel) : QAbstractScrollArea(panel), m_panel(panel)
{
    setObjectName(QStringLiteral("clipsList"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // There is no sideways scrolling, so the cells have to fit; minimumSizeHint() asks for the
    // width they need.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFont(ui::font(ui::TextRole::Body));
    // An elapsed timer has no meaningful reading until it is started, and the first paint may read
    // it.
    m_fadeClock.start();
    m_fadeTimer = new QTimer(this);
    // Single shot: a paint that finds the fade unfinished starts it again, so the repaints end by
    // themselves once the fade is over.
    m_fadeTimer->setSingleShot(true);
    m_fadeTimer->setInterval(16);
    connect(m_fadeTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void ClipsListView::refresh()
{
    const int count = int(m_panel->clips().size());
    QScrollBar* bar = verticalScrollBar();
    // The range is the height that does not fit: 20 rows of 32 px in a 400 px viewport give 640 -
    // 400 = 240. Qt pulls the current value into the new range, so a shortened list is not left
    // scrolled past its end.
    bar->setRange(0, std::max(0, count * rowHeight() - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(rowHeight());
    viewport()->update();
}

void ClipsListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width can also move the text onto or off its own line, which changes the row height
    // and with it the scroll range.
    refresh();
}

std::optional<int> ClipsListView::rowAt(int y) const
{
    // With the list scrolled by 40, y = 50 is content 90, and 90 / 32 gives row 2.
    const int contentY = y + verticalScrollBar()->value();
    const int index = contentY / rowHeight();
    // The sign is tested on contentY because integer division rounds towards zero: -5 / 32 is 0
    // and would pass for the first row.
    if (contentY < 0 || index >= int(m_panel->clips().size()))
        return std::nullopt;
    return index;
}

// The inverse of rowAt(). The index is not checked, and the result may lie outside the viewport
// when the row is scrolled away.
QRect ClipsListView::rowRect(int index) const
{
    const int height = rowHeight();
    return QRect(0, index * height - verticalScrollBar()->value(), viewport()->width(), height);
}

void ClipsListView::scrollToRow(int index)
{
    // currentIndex() of the panel gives -1 when there is no current clip; the list then stays
    // where it is.
    if (index < 0)
        return;
    // Scrolls by the least that shows the row. QRect::bottom() is the last pixel inside: a 32 px
    // row at 390 ends at 421, so a 400 px viewport moves by 421 - 400 + 1 = 22 and the row then
    // ends at pixel 399.
    const QRect rect = rowRect(index);
    QScrollBar* bar = verticalScrollBar();
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top());
    else if (rect.bottom() >= viewport()->height())
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1);
}

ClipsListView::Widths ClipsListView::widths() const
{
    const QFontMetrics metrics(font());
    Widths w;
    w.range = metrics.horizontalAdvance(QStringLiteral("00:00:00.000 – 00:00:00.000")) + 4;
    // Eight characters, as many as paintEvent() shows of a key.
    w.key = metrics.horizontalAdvance(QStringLiteral("00000000")) + 4;
    w.pads = metrics.horizontalAdvance(QStringLiteral(" 0,00/0,00* "));
    return w;
}

// One line: number, range, length, text, pads, key, state. The gaps narrow before the text gets
// less than its least width; when even that is short, the text goes onto a second line with the
// pads and the key after it.
bool ClipsListView::textOnOwnLine() const
{
    const Widths w = widths();
    // 36, 56 and 16 are the number, length and icon widths, followed by seven gaps at their
    // narrowest. With range 170, pads 80 and key 60 the cells take 418 and the gaps 28, so a
    // viewport under 546 puts the text on its own line.
    return viewport()->width() - (36 + w.range + 56 + w.pads + w.key + 16) - 7 * 4 < kMinText;
}

// The height depends on the viewport's width but not on the clip, which lets rowAt() and rowRect()
// simply divide and multiply.
int ClipsListView::rowHeight() const
{
    return textOnOwnLine() ? kRowHeight + fontMetrics().height() + 4 : kRowHeight;
}

// Measures the two-line layout, the narrower one. The 40 on the second line is the number cell
// with its gap, since the text starts under the range. This hides QWidget::minimumWidth(), which
// is not virtual: a call through a QWidget pointer gets that one instead.
int ClipsListView::minimumWidth() const
{
    const Widths w = widths();
    const int first = 36 + w.range + 56 + 16 + 4 * 4;
    const int second = 40 + kMinText + w.pads + w.key + 3 * 4;
    return std::max(first, second);
}

// Its stretch gives it the room there is: what it asks for is no more than it needs, so that the
// rows above it get their height for their width first.
QSize ClipsListView::sizeHint() const
{
    return minimumSizeHint();
}

QSize ClipsListView::minimumSizeHint() const
{
    const int frame = 2 * frameWidth();
    // The scroll bar's width is counted even while it is hidden, so that its appearance does not
    // squeeze the cells.
    return QSize(minimumWidth() + verticalScrollBar()->sizeHint().width() + frame, 2 * kRowHeight + frame);
}

ClipsListView::Geometry ClipsListView::geometry(const QRect& row) const
{
    const Widths w = widths();
    const bool twoLines = textOnOwnLine();
    const int wideGaps = 3 * 12 + 4 * 8;
    const int narrowGaps = 7 * 4;
    // What is left after the cells, the least text and the narrowest gaps. The gaps take the first
    // 40 px of it (68 - 28); the text gets the rest.
    const int room = row.width() - (36 + w.range + 56 + w.pads + w.key + 16) - kMinText - narrowGaps;
    const int slack = twoLines ? 0 : std::clamp(room, 0, wideGaps - narrowGaps);
    // A slack of 0 gives gaps of 4 and edges of 4, 20 gives 8 and 6, 40 gives 12 and 8. Three gaps
    // and four edges use up exactly the 40.
    const int gap = 4 + slack * 8 / (wideGaps - narrowGaps);
    const int edge = 4 + slack * 4 / (wideGaps - narrowGaps);
    const int top = row.top();
    const int line = kRowHeight;
    Geometry g;
    int x = row.left();
    g.number = QRect(x, top, 36, line);
    x += 36 + gap;
    g.range = QRect(x, top, w.range, line);
    x += w.range + gap;
    g.length = QRect(x, top, 56, line);
    x += 56 + gap;
    // QRect::right() is the last pixel inside, so the + 1 makes this the edge just past the row.
    // From here the cells are placed leftwards.
    int right = row.right() + 1 - edge;
    g.state = QRect(right - 16, top + (line - 16) / 2, 16, 16);
    right -= 16 + edge;
    int textTop = top;
    int textHeight = line;
    if (twoLines) {
        // The second line, centred in what the row has below the first.
        textHeight = row.height() - line + 8;
        // The second line's cells reach 8 px up into the first line. With a font height of 18 the
        // row is 32 + 18 + 4 = 54, and these cells run from 24 for 30 px, down to its end.
        textTop = top + line - 8;
        x = g.range.left();
        // Starts again from the row's edge: the icon stays on the first line and takes no room
        // here.
        right = row.right() + 1 - edge;
    }
    g.key = QRect(right - w.key, textTop, w.key, textHeight);
    right -= w.key + edge;
    g.pads = QRect(right - w.pads, textTop, w.pads, textHeight);
    right -= w.pads + edge;
    g.text = QRect(x, textTop, std::max(0, right - x), textHeight);
    return g;
}

ClipsListView::Column ClipsListView::columnAt(int index, int x) const
{
    const QRect row = rowRect(index);
    // The middle of the first line, 16 px down, lies above the second line's cells, which begin at
    // 24. In a two-line row this overload therefore finds no text, pads or key.
    return columnAt(index, QPoint(x, row.top() + kRowHeight / 2));
}

ClipsListView::Column ClipsListView::columnAt(int index, const QPoint& pos) const
{
    const Geometry g = geometry(rowRect(index));
    const auto in = [pos](const QRect& r) { return pos.x() >= r.left() && pos.x() <= r.right()
                                                   && pos.y() >= r.top() && pos.y() <= r.bottom(); };
    // The state icon is smaller than its line: its column is the icon's width.
    const auto inColumn = [pos, &g](const QRect& r) {
        return pos.x() >= r.left() && pos.x() <= r.right() && pos.y() >= g.number.top() && pos.y() <= g.number.bottom();
    };
    // The text goes first because in a two-line row its cell overlaps the first line's by 8 px,
    // and there the text wins over the range and the length.
    if (in(g.text))
        return Column::text;
    if (in(g.number))
        return Column::number;
    if (in(g.range))
        return Column::range;
    if (in(g.length))
        return Column::length;
    if (in(g.pads))
        return Column::pads;
    if (in(g.key))
        return Column::key;
    if (inColumn(g.state))
        return Column::state;
    return Column::none;
}

QString ClipsListView::toolTipAt(const QPoint& pos) const
{
    const std::optional<int> index = rowAt(pos.y());
    if (!index)
        return {};
    const Clip& clip = m_panel->clips()[std::size_t(*index)];
    switch (columnAt(*index, pos)) {
    case Column::pads:
        return hasOwnPads(clip) ? QStringLiteral("Свои запасы клипа") : QStringLiteral("Запасы проекта; двойной щелчок — свои");
    case Column::key:
        return QStringLiteral("Ключ клипа — с ним он уходит в ВЕСК");
    case Column::state:
        // A clip that cannot be cut says so before its cut state is looked at, in the same order
        // as in paintEvent().
        if (const std::optional<QString> problem = output::clipTimesProblem(clip))
            return QStringLiteral("Не нарежется: ") + *problem + QStringLiteral(". Поправьте время фразы.");
        switch (m_panel->stateAt(*index)) {
        case CutState::done: return QStringLiteral("Нарезан");
        case CutState::changed: return QStringLiteral("Изменился после нарезки — нарежется заново");
        case CutState::notCut: return QStringLiteral("Не нарезан");
        }
        break;
    default:
        break;
    }
    return {};
}

// The current row's background fades in over 200 ms; the others have none.
QColor ClipsListView::currentBackground(const std::optional<QString>& key, const Clip& clip)
{
    // Called for the rows while they are painted; the first call with another key starts the fade
    // for them all. With no current clip the stored key is emptied, so the same clip fades in anew
    // when it becomes current again.
    if (key != m_fadeKey) {
        m_fadeKey = key.value_or(QString());
        m_fadeClock.restart();
    }
    if (!key || clip.record->key != *key)
        return QColor(0, 0, 0, 0);
    const QColor target = ui::colors().surfaceContainerHighest;
    const qreal t = std::clamp(qreal(m_fadeClock.elapsed()) / kFadeMs, 0.0, 1.0);
    if (t < 1)
        m_fadeTimer->start();
    // Starts from the target colour at alpha 0 rather than from transparent black, so only the
    // opacity changes and the tint does not darken on the way.
    return mix(QColor(target.red(), target.green(), target.blue(), 0), target, t);
}

void ClipsListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const ui::Colors& colors = ui::colors();
    const auto& clips = m_panel->clips();
    if (clips.empty()) {
        painter.setPen(colors.onSurfaceVariant);
        painter.setFont(font());
        painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
            QStringLiteral("Клипов пока нет. Отметьте фразы во вкладке «Фразы»: X — клип из одной, + + . — склейка."));
        return;
    }
    // Only the rows that the event's rectangle touches are painted. No row here means that the
    // area lies below the last one.
    const std::optional<int> first = rowAt(std::max(0, event->rect().top()));
    if (!first)
        return;
    const QFontMetrics metrics(font());
    const std::optional<QString> current = m_panel->currentClipKey();
    for (int i = *first; i < int(clips.size()); ++i) {
        const QRect rect = rowRect(i);
        if (rect.top() > event->rect().bottom())
            break;
        const Clip& clip = clips[std::size_t(i)];
        const QColor background = currentBackground(current, clip);
        if (background.alpha() > 0)
            painter.fillRect(rect, background);
        const Geometry g = geometry(rect);
        painter.setFont(font());
        // Set anew for each row, because the row before leaves the pen in the outline colour.
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(g.number, Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
        painter.drawText(g.range, Qt::AlignLeft | Qt::AlignVCenter, timeRange(clip));
        // A clip that cannot be cut says why in its own row, where the user finds its phrase.
        const std::optional<QString> problem = output::clipTimesProblem(clip, false);
        if (problem)
            painter.setPen(colors.error);
        painter.drawText(g.length, Qt::AlignRight | Qt::AlignVCenter, lengthText(clip));
        QString text = metrics.elidedText(clip.text, Qt::ElideRight, g.text.width());
        if (problem) {
            // The phrase gives way to what is wrong with it, which is read whole.
            const QString why = QStringLiteral(" — ") + *problem;
            const int room = g.text.width() - metrics.horizontalAdvance(why);
            // The phrase is kept beside the problem only if more than eight average characters of
            // it fit. Otherwise the two are joined and shortened as one text.
            text = room > metrics.averageCharWidth() * 8
                ? metrics.elidedText(clip.text, Qt::ElideRight, room) + why
                : metrics.elidedText(clip.text + why, Qt::ElideRight, g.text.width());
        }
        painter.drawText(g.text, Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.setPen(hasOwnPads(clip) ? colors.primary : colors.outline);
        painter.drawText(g.pads, Qt::AlignRight | Qt::AlignVCenter, padsCell(clip));
        painter.setPen(colors.outline);
        painter.drawText(g.key, Qt::AlignLeft | Qt::AlignVCenter, clip.record->key.left(8));
        // A problem takes the place of the cut state: its icon is drawn and the state is not asked
        // for.
        if (problem) {
            ui::paintGlyph(painter, g.state, ui::Icon::ErrorOutline, colors.error);
            continue;
        }
        switch (m_panel->stateAt(i)) {
        case CutState::done: ui::paintGlyph(painter, g.state, ui::Icon::CheckCircle, colors.primary); break;
        case CutState::changed: ui::paintGlyph(painter, g.state, ui::Icon::Refresh, colors.accentSecond); break;
        case CutState::notCut: {
            // Without save and restore the antialiasing would stay on for the rows painted after
            // this one.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colors.outline, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(g.state).adjusted(2, 2, -2, -2));
            painter.restore();
            break;
        }
        }
    }
}

void ClipsListView::keyPressEvent(QKeyEvent* event)
{
    // Not the base class's: the arrows and Page keys belong to the panels' maps.
    event->ignore();
}

void ClipsListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<int> index = rowAt(event->position().toPoint().y());
    // The focus is asked for even when the click falls below the last row.
    m_panel->node()->requestFocus(Qt::MouseFocusReason);
    if (index)
        m_panel->selectClipAndSeek(m_panel->clips()[std::size_t(*index)]);
}

void ClipsListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        return;
    if (const std::optional<int> index = rowAt(event->position().toPoint().y()))
        m_panel->showClipMenu(m_panel->clips()[std::size_t(*index)], event->globalPosition().toPoint());
}

// Qt sends an ordinary press first, so the clip is already selected when this runs.
void ClipsListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const std::optional<int> index = rowAt(pos.y());
    if (!index)
        return;
    // A copy, because editPads() gets a pointer and the panel's list may be replaced meanwhile.
    const Clip clip = m_panel->clips()[std::size_t(*index)];
    if (columnAt(*index, pos) == Column::pads)
        m_panel->editPads(&clip);
    else
        m_panel->playClipWithPads(clip);
}

bool ClipsListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Handled even without a tip, so that the base class does not look for one of its own.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace vantrel::screens
