#include "screens/phrases/phrase_list_view.h"

#include "screens/keys/focus_node.h"
#include "screens/keys/key_position.h"
#include "screens/phrases/phrase_player.h"

#include "foundation/formatters.h"
#include "foundation/messages.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>

namespace vantrel::screens {

using project::Edge;
using project::Phrase;
using project::PhraseId;
using project::PhraseList;
using project::PhrasePtr;

namespace {

const QString kBadTime = QStringLiteral("Время — как 00:01:02.345, 1:02.5 или 62.5.");

// The nudge buttons, left to right: start earlier, start later, end earlier, end later.
struct NudgePlace {
    int (rows::Columns::*x)() const;
    Edge edge;
    int direction;
    const char* tooltip;
    const char* name;
};
constexpr NudgePlace kNudges[4] = {
    {&rows::Columns::startEarlierX, Edge::start, -1, "Начало раньше", "nudgeStartEarlier"},
    {&rows::Columns::startLaterX, Edge::start, +1, "Начало позже", "nudgeStartLater"},
    {&rows::Columns::endEarlierX, Edge::end, -1, "Конец раньше", "nudgeEndEarlier"},
    {&rows::Columns::endLaterX, Edge::end, +1, "Конец позже", "nudgeEndLater"},
};

} // namespace

PhraseListView::PhraseListView(project::EditorController* editor, PhrasePlayer* player, QWidget* parent)
    : QAbstractScrollArea(parent), m_editor(editor), m_player(player)
{
    setObjectName(QStringLiteral("phraseList"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setFont(ui::font(ui::TextRole::Body));

    m_edit = new QLineEdit(viewport());
    m_edit->setObjectName(QStringLiteral("phraseEdit"));
    m_edit->setFrame(true);
    m_edit->hide();
    m_edit->installEventFilter(this);
    m_editNode = new FocusNode(m_edit, QStringLiteral("phrase-edit"), [this](QKeyEvent* e) { return onEditKey(e); });

    for (int i = 0; i < 4; ++i) {
        const NudgePlace& place = kNudges[i];
        auto* button = ui::iconButton(place.direction < 0 ? ui::Icon::ChevronLeft : ui::Icon::ChevronRight,
            QString::fromUtf8(place.tooltip) + QStringLiteral(" на кадр (с Shift — на 0,1 с)"),
            QString::fromLatin1(place.name), 16);
        button->setParent(viewport());
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(rows::kNudge, rows::kNudge);
        button->hide();
        connect(button, &QToolButton::clicked, this, [this, i] { nudge(kNudges[i].edge, kNudges[i].direction); });
        m_nudges[i] = button;
    }

    m_clock.start();
    m_fadeTimer = new QTimer(this);
    m_fadeTimer->setSingleShot(true);
    m_fadeTimer->setInterval(16);
    connect(m_fadeTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(150);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_scroll->setEasingCurve(easeOut);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });

    if (m_editor) {
        connect(m_editor, &project::EditorController::changed, this, &PhraseListView::refresh);
        connect(m_editor, &project::EditorController::selectionChanged, this, [this] {
            placeWidgets();
            viewport()->update();
        });
        connect(m_editor, &project::EditorController::focusedIdChanged, this, [this] {
            placeWidgets();
            viewport()->update();
        });
    }
    if (m_player) {
        m_playing = m_player->isPlaying();
        connect(m_player, &PhrasePlayer::positionChanged, this, &PhraseListView::onPosition);
        connect(m_player, &PhrasePlayer::playingChanged, this, &PhraseListView::onPlaying);
    }
    refresh();
}

PhraseListView::~PhraseListView() = default;

QSize PhraseListView::minimumSizeHint() const
{
    const int bar = verticalScrollBar()->sizeHint().width();
    const int frame = 2 * frameWidth();
    return QSize(rows::minimumListWidth(font()) + bar + frame, 3 * rows::kMinHeight + frame);
}

void PhraseListView::setFrameStep(double seconds)
{
    m_frameStep = seconds > 0 ? seconds : 0.04;
}

void PhraseListView::setLivePhrases(std::optional<PhraseList> phrases)
{
    const std::size_t before = m_live ? m_live->size() : 0;
    const bool grew = phrases && phrases->size() != before;
    const bool hadFocus = m_liveFocusedId.has_value();
    if (!phrases)
        m_liveFocusedId.reset();
    m_live = std::move(phrases);
    if (m_live && isEditing())
        cancelEdit();
    refresh();
    if (hadFocus && !m_liveFocusedId)
        emit liveFocusChanged();
    if (grew) {
        QTimer::singleShot(0, this, [this] {
            m_scroll->stop();
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        });
    }
}

void PhraseListView::setSearchText(const QString& text)
{
    const QString query = foldForSearch(text.trimmed());
    if (query == m_query)
        return;
    m_query = query;
    refresh();
}

void PhraseListView::setMarkedOnly(bool markedOnly)
{
    if (markedOnly == m_markedOnly)
        return;
    m_markedOnly = markedOnly;
    refresh();
}

const PhraseList& PhraseListView::baseList() const
{
    static const PhraseList none;
    if (m_live)
        return *m_live;
    return m_editor ? m_editor->project().phrases() : none;
}

void PhraseListView::refresh()
{
    const PhraseList& base = baseList();
    if (m_query.isEmpty() && (!m_markedOnly || m_live)) {
        m_visible = m_markedOnly && m_live ? PhraseList{} : base;
    } else {
        const project::MarkMap* marks = !m_live && m_markedOnly && m_editor ? &m_editor->marks() : nullptr;
        m_visible.clear();
        if (m_folded.size() > 2 * qsizetype(base.size()) + 64)
            m_folded.clear(); // mostly phrases that are gone
        for (const PhrasePtr& phrase : base) {
            if (m_markedOnly && (!marks || marks->value(phrase->id, project::Mark::none) == project::Mark::none))
                continue;
            if (!m_query.isEmpty() && !foldedText(*phrase).contains(m_query))
                continue;
            m_visible.push_back(phrase);
        }
    }
    m_braces.clear();
    if (!m_live && !m_visible.empty() && m_editor) {
        std::vector<PhraseId> ids;
        ids.reserve(base.size());
        for (const PhrasePtr& phrase : base)
            ids.push_back(phrase->id);
        m_braces = braceSegments(ids, m_editor->marks());
    }
    if (m_positionIndex && *m_positionIndex >= int(m_visible.size()))
        m_positionIndex.reset();
    relayout();
    placeWidgets();
    viewport()->update();
}

const QString& PhraseListView::foldedText(const Phrase& phrase)
{
    auto it = m_folded.find(phrase.id);
    if (it == m_folded.end())
        it = m_folded.insert(phrase.id, {phrase.text, foldForSearch(phrase.text)});
    else if (it->text != phrase.text)
        *it = {phrase.text, foldForSearch(phrase.text)};
    return it->folded;
}

void PhraseListView::relayout()
{
    m_heights.setLayoutWidth(viewport()->width(), font());
    m_tops.resize(m_visible.size() + 1);
    int top = 0;
    for (std::size_t i = 0; i < m_visible.size(); ++i) {
        m_tops[i] = top;
        top += m_heights.height(*m_visible[i]);
    }
    m_tops[m_visible.size()] = top;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, top - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(rows::kMinHeight);
}

std::optional<int> PhraseListView::rowAt(int y) const
{
    const int contentY = y + verticalScrollBar()->value();
    if (m_visible.empty() || contentY < 0 || contentY >= contentHeight())
        return std::nullopt;
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), contentY);
    return int(it - m_tops.begin()) - 1;
}

QRect PhraseListView::rowRect(int index) const
{
    const int top = m_tops[std::size_t(index)] - verticalScrollBar()->value();
    return QRect(0, top, viewport()->width(), m_tops[std::size_t(index) + 1] - m_tops[std::size_t(index)]);
}

QRect PhraseListView::cellRect(int index, Field field) const
{
    const QRect row = rowRect(index);
    const int height = m_edit->sizeHint().height();
    const int y = row.top() + std::max(0, (std::min(row.height(), 2 * rows::kTextPadding + fontMetrics().height()) - height) / 2);
    const rows::Columns& c = m_heights.columns();
    switch (field) {
    case Field::start: return QRect(c.startX(), y, c.time, height);
    case Field::end: return QRect(c.endX(), y, c.time, height);
    case Field::text: break;
    }
    return QRect(c.textX(), y, std::max(40, row.width() - c.fixed()), height);
}

void PhraseListView::placeWidgets()
{
    int editIndex = -1;
    int focusIndex = -1;
    const std::optional<PhraseId> focused = m_editor && !m_live ? m_editor->focusedId() : std::nullopt;
    for (int i = 0; i < int(m_visible.size()) && (editIndex < 0 || focusIndex < 0); ++i) {
        if (m_editingId && m_visible[std::size_t(i)]->id == *m_editingId)
            editIndex = i;
        if (focused && m_visible[std::size_t(i)]->id == *focused)
            focusIndex = i;
    }
    if (editIndex >= 0) {
        m_edit->setGeometry(cellRect(editIndex, m_editingField));
        m_edit->show();
    } else if (!m_editingId) {
        m_edit->hide();
    }
    for (int i = 0; i < 4; ++i) {
        if (focusIndex < 0) {
            m_nudges[i]->hide();
            continue;
        }
        const QRect row = rowRect(focusIndex);
        const int lineBox = std::min(row.height(), 2 * rows::kTextPadding + fontMetrics().height());
        m_nudges[i]->move((m_heights.columns().*kNudges[i].x)(), row.top() + (lineBox - rows::kNudge) / 2);
        m_nudges[i]->show();
    }
}

void PhraseListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    paintContents(painter, event->rect());
}

void PhraseListView::paintContents(QPainter& painter, const QRect& exposed)
{
    if (m_visible.empty()) {
        paintEmpty(painter);
        return;
    }
    const std::optional<int> first = rowAt(std::max(0, exposed.top()));
    if (!first)
        return;
    for (int i = *first; i < int(m_visible.size()); ++i) {
        const QRect rect = rowRect(i);
        if (rect.top() > exposed.bottom())
            break;
        paintRow(painter, rect, *m_visible[std::size_t(i)], i);
    }
}

void PhraseListView::paintRow(QPainter& painter, const QRect& rect, const Phrase& phrase, int index)
{
    const ui::Colors& colors = ui::colors();
    const QPalette& pal = palette();
    const bool live = m_live.has_value();
    const std::optional<PhraseId> focused = live ? m_liveFocusedId : (m_editor ? m_editor->focusedId() : std::nullopt);
    QColor background(0, 0, 0, 0);
    if (focused == phrase.id) {
        background = colors.secondaryContainer;
    } else if (!live && m_editor) {
        const auto& selection = m_editor->selection();
        if (std::find(selection.begin(), selection.end(), phrase.id) != selection.end())
            background = colors.surfaceContainerHighest;
    }
    background = fadedBackground(phrase.id, background);
    if (background.alpha() > 0)
        painter.fillRect(rect, background);
    if (m_playing && m_positionIndex == index)
        painter.fillRect(QRect(rect.left(), rect.top(), rows::kMarker, rect.height()), colors.error);
    if (!live) {
        const auto brace = m_braces.constFind(phrase.id);
        if (brace != m_braces.cend())
            paintBracket(painter, QRectF(rows::kBracketX, rect.top(), rows::kBracket, rect.height()), *brace, colors.primary);
    }

    painter.setPen(pal.color(QPalette::Text));
    painter.setFont(font());
    const int lineTop = rect.top() + rows::kTextPadding;
    const int lineHeight = fontMetrics().height();
    const auto cell = [&](int x, int width) { return QRect(x, lineTop, width, lineHeight); };
    const rows::Columns& c = m_heights.columns();
    painter.drawText(cell(rows::kIdX, rows::kId), Qt::AlignRight | Qt::AlignVCenter, QString::number(phrase.id));
    const bool editingThis = m_editingId == phrase.id;
    if (!(editingThis && m_editingField == Field::start))
        painter.drawText(cell(c.startX(), c.time), Qt::AlignCenter, foundation::formatTimeLabel(phrase.start));
    painter.drawText(cell(c.dashX(), c.dash), Qt::AlignCenter, QStringLiteral("–"));
    if (!(editingThis && m_editingField == Field::end))
        painter.drawText(cell(c.endX(), c.time), Qt::AlignCenter, foundation::formatTimeLabel(phrase.end));
    if (!(editingThis && m_editingField == Field::text)) {
        if (const QTextLayout* layout = m_heights.layout(phrase))
            layout->draw(&painter, QPointF(c.textX(), lineTop));
        else
            painter.drawText(QRect(c.textX(), lineTop, std::max(0, rect.width() - c.fixed()), lineHeight),
                Qt::AlignLeft | Qt::AlignVCenter, phrase.text);
    }
    if (isCorrected(phrase)) {
        const int x = c.textX() + m_heights.measuringWidth(phrase);
        ui::paintGlyph(painter, QRectF(x, lineTop + (lineHeight - rows::kMark) / 2.0, rows::kMark, rows::kMark),
            ui::Icon::EditNote, colors.outline);
    }
}

// A row's background moves to a new colour over 200 ms; rows never painted
// before start at their colour.
QColor PhraseListView::fadedBackground(PhraseId id, const QColor& target)
{
    constexpr qint64 kFadeMs = 200;
    const qint64 now = m_clock.elapsed();
    auto it = m_fades.find(id);
    if (it == m_fades.end()) {
        m_fades.insert(id, Fade{target, target, now - kFadeMs});
        return target;
    }
    const auto mix = [](const QColor& a, const QColor& b, qreal t) {
        // Transparent ends take the other end's hue so the fade does not pass through black.
        const QColor from = a.alpha() == 0 ? QColor(b.red(), b.green(), b.blue(), 0) : a;
        const QColor to = b.alpha() == 0 ? QColor(a.red(), a.green(), a.blue(), 0) : b;
        return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
            from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
    };
    Fade& fade = *it;
    const qreal t = std::clamp(qreal(now - fade.startMs) / kFadeMs, 0.0, 1.0);
    const QColor shown = t >= 1 ? fade.to : mix(fade.from, fade.to, t);
    if (target != fade.to) {
        fade = Fade{shown, target, now};
        m_fadeTimer->start();
        return shown;
    }
    if (t < 1)
        m_fadeTimer->start();
    return shown;
}

QString PhraseListView::emptyText() const
{
    if (m_live)
        return QStringLiteral("Распознаётся — фразы появятся здесь по мере готовности.");
    if (!baseList().empty())
        return QStringLiteral("Ничего не найдено.");
    return QStringLiteral("Фраз пока нет. Справа выберите, откуда взять текст: субтитры\nили распознавание речи.");
}

void PhraseListView::paintEmpty(QPainter& painter)
{
    const QString text = emptyText();
    painter.setPen(ui::colors().onSurfaceVariant);
    painter.setFont(font());
    painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, text);
}

void PhraseListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    placeWidgets();
}

void PhraseListView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_edit)
        refresh();
}

void PhraseListView::scrollContentsBy(int, int)
{
    placeWidgets();
    viewport()->update();
}

void PhraseListView::keyPressEvent(QKeyEvent* event)
{
    // Not the base class's: it would take the arrows and Page keys from the
    // panel's map.
    event->ignore();
}

void PhraseListView::focusList()
{
    setFocus(Qt::OtherFocusReason);
}

void PhraseListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<int> index = rowAt(event->position().toPoint().y());
    if (!index)
        return;
    const PhrasePtr phrase = m_visible[std::size_t(*index)];
    focusList();
    const KeyModifiers held = keyModifiers(event->modifiers());
    if (!m_live && m_editor && held.ctrl) {
        m_editor->toggleSelected(phrase->id);
    } else if (!m_live && m_editor && held.shift) {
        std::vector<PhraseId> ids;
        ids.reserve(m_visible.size());
        for (const PhrasePtr& p : m_visible)
            ids.push_back(p->id);
        m_editor->selectRangeTo(phrase->id, ids);
    } else {
        selectAndSeek(phrase);
    }
}

void PhraseListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        return;
    const std::optional<int> index = rowAt(event->position().toPoint().y());
    if (!index)
        return;
    const PhrasePtr phrase = m_visible[std::size_t(*index)];
    if (isEditing() && m_editingId != phrase->id)
        commitEdit();
    if (m_contextMenuHook)
        m_contextMenuHook(phrase, event->globalPosition().toPoint());
}

void PhraseListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const std::optional<int> index = rowAt(pos.y());
    if (!index)
        return;
    const PhrasePtr phrase = m_visible[std::size_t(*index)];
    const rows::Columns& c = m_heights.columns();
    if (pos.x() >= c.startX() && pos.x() < c.startX() + c.time)
        beginEdit(phrase, Field::start);
    else if (pos.x() >= c.endX() && pos.x() < c.endX() + c.time)
        beginEdit(phrase, Field::end);
    else if (pos.x() >= c.textX())
        beginEdit(phrase, Field::text);
}

bool PhraseListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QPoint pos = static_cast<QHelpEvent*>(event)->pos();
        if (const std::optional<int> index = rowAt(pos.y())) {
            const Phrase& phrase = *m_visible[std::size_t(*index)];
            const int x = m_heights.columns().textX() + m_heights.measuringWidth(phrase);
            if (isCorrected(phrase) && pos.x() >= x && pos.x() < x + rows::kMark) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                    QStringLiteral("Поправлено. Было: ") + *phrase.originalText, viewport());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool PhraseListView::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the editor keeps what was typed, except for its own context
    // menu, which takes the focus as a popup.
    if (watched == m_edit && event->type() == QEvent::FocusOut && isEditing()
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        QTimer::singleShot(0, this, [this, id = m_editingId] {
            if (isEditing() && m_editingId == id && !m_edit->hasFocus())
                commitEdit(false);
        });
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

project::PhraseList PhraseListView::targetPhrases() const
{
    if (!m_live && m_editor) {
        PhraseList result;
        const std::vector<PhraseId> ids = m_editor->selectedIds();
        if (!ids.empty()) {
            const QSet<PhraseId> wanted(ids.begin(), ids.end());
            for (const PhrasePtr& phrase : m_editor->project().phrases())
                if (wanted.contains(phrase->id))
                    result.push_back(phrase);
            return result;
        }
    }
    if (m_live && m_liveFocusedId) {
        for (const PhrasePtr& phrase : *m_live)
            if (phrase->id == *m_liveFocusedId)
                return {phrase};
    }
    if (m_positionIndex && *m_positionIndex < int(m_visible.size()))
        return {m_visible[std::size_t(*m_positionIndex)]};
    return {};
}

void PhraseListView::selectLive(PhraseId id)
{
    if (m_liveFocusedId == id)
        return;
    m_liveFocusedId = id;
    viewport()->update();
    emit liveFocusChanged();
}

void PhraseListView::selectAndSeek(const PhrasePtr& phrase)
{
    if (m_live)
        selectLive(phrase->id);
    else if (m_editor)
        m_editor->selectOnly(phrase->id);
    scrollToPhrase(phrase->id);
    seekToPhrase(*phrase);
}

void PhraseListView::seekToPhrase(const Phrase& phrase)
{
    const double padBefore = m_editor ? m_editor->project().padBefore() : 0.0;
    pauseThenSeek(std::max(0.0, phrase.start - padBefore));
}

void PhraseListView::pauseThenSeek(double seconds)
{
    if (!m_player)
        return;
    m_player->pause().then(this, [this, seconds] {
        if (m_player)
            m_player->seek(seconds);
    });
}

void PhraseListView::scrollToPhrase(PhraseId id)
{
    for (int i = 0; i < int(m_visible.size()); ++i) {
        if (m_visible[std::size_t(i)]->id == id) {
            scrollToIndex(i);
            return;
        }
    }
}

void PhraseListView::scrollToIndex(int index)
{
    if (!isVisible() || index < 0 || index >= int(m_visible.size()))
        return;
    const int top = m_tops[std::size_t(index)];
    const int height = m_tops[std::size_t(index) + 1] - top;
    QScrollBar* bar = verticalScrollBar();
    const int offset = m_scroll->state() == QAbstractAnimation::Running ? m_scroll->endValue().toInt() : bar->value();
    const int view = viewport()->height();
    if (top >= offset && top + height <= offset + view)
        return;
    const int target = std::clamp(top - view / 3, 0, bar->maximum());
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void PhraseListView::beginEdit(const PhrasePtr& phrase, Field field)
{
    if (m_live || !m_editor)
        return;
    m_editor->selectOnly(phrase->id);
    m_editingId = phrase->id;
    m_editingField = field;
    const bool time = field != Field::text;
    m_edit->setText(field == Field::start ? foundation::formatTimeLabel(phrase->start)
                        : field == Field::end ? foundation::formatTimeLabel(phrase->end)
                                              : phrase->text);
    m_edit->selectAll();
    m_edit->setAlignment(time ? Qt::AlignCenter : Qt::AlignLeft);
    placeWidgets();
    viewport()->update();
    QTimer::singleShot(0, this, [this, id = phrase->id] {
        if (m_editingId == id)
            m_editNode->requestFocus();
    });
}

void PhraseListView::commitEdit(bool refocus)
{
    if (!m_editingId)
        return;
    const PhraseId id = *m_editingId;
    const Field field = m_editingField;
    const QString text = m_edit->text();
    m_editingId.reset();
    if (refocus)
        focusList();
    m_edit->hide();
    viewport()->update();
    if (!m_editor)
        return;
    if (field == Field::text) {
        m_editor->setText(id, text);
        return;
    }
    const std::optional<double> seconds = foundation::parseClockText(text);
    if (!seconds) {
        foundation::showSnack(this, kBadTime);
        return;
    }
    m_editor->moveEdge(id, field == Field::start ? Edge::start : Edge::end, *seconds);
}

void PhraseListView::cancelEdit()
{
    if (!m_editingId)
        return;
    m_editingId.reset();
    focusList();
    m_edit->hide();
    viewport()->update();
}

bool PhraseListView::onEditKey(QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        cancelEdit();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commitEdit();
        return true;
    default:
        break;
    }
    if (m_editingField == Field::text && keyModifiers(event->modifiers()).ctrl
        && keyPosition(*event) == KeyPosition::KeyK) {
        // The selection's base, before the commit changes anything.
        qsizetype caret = m_edit->cursorPosition();
        if (m_edit->hasSelectedText())
            caret = m_edit->cursorPosition() == m_edit->selectionStart() ? m_edit->selectionEnd() : m_edit->selectionStart();
        commitEdit();
        if (m_splitHook)
            m_splitHook(caret);
        return true;
    }
    return false;
}

void PhraseListView::nudge(Edge edge, int direction)
{
    if (!m_editor || m_live)
        return;
    const std::optional<PhraseId> id = m_editor->focusedId();
    const bool shift = QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    const double step = shift ? 0.1 : m_frameStep;
    if (id) {
        if (const std::optional<double> t = m_editor->nudgeEdge(*id, edge, direction * step))
            pauseThenSeek(*t);
    }
    focusList();
}

void PhraseListView::onPosition(qint64 microseconds)
{
    const std::optional<int> index = phraseIndexAt(m_visible, double(microseconds) / 1'000'000.0);
    if (index == m_positionIndex)
        return;
    m_positionIndex = index;
    viewport()->update();
    if (index && !m_live && m_player && m_player->isPlaying())
        scrollToIndex(*index);
}

void PhraseListView::onPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    viewport()->update();
}

void PhraseListView::setContextMenuHook(std::function<void(const PhrasePtr&, const QPoint&)> hook)
{
    m_contextMenuHook = std::move(hook);
}

void PhraseListView::setSplitHook(std::function<void(std::optional<qsizetype>)> hook)
{
    m_splitHook = std::move(hook);
}

} // namespace vantrel::screens
