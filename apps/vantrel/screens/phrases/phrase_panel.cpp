/*
 * Builds the phrase panel: a strip with transport buttons and a one-line summary, a toolbar with
 * tabs, filter, undo and redo, and a body that shows either the phrase list or the clips list.
 * m_clipsTab decides which half is shown; code that changes it calls refresh() afterwards, which
 * derives the visible and enabled state of the widgets from it. Selection and edits go to the
 * editor and playback goes to the player. Their signals come back to refresh() for project
 * changes, and to the lighter refreshStrip() for selection, focus and position. Either pointer may
 * be null, so the actions test it before use.
 */
#include "screens/phrases/phrase_panel.h"

#include "screens/clips/clips_panel.h"
#include "screens/keys/button_keys.h"
#include "screens/keys/focus_node.h"
#include "screens/keys/keep_focus.h"
#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_player.h"

#include "foundation/formatters.h"
#include "media/peaks/peaks_cache.h"
#include "output/output_controller.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::screens {

using project::Clip;
using project::Edge;
using project::PhraseId;
using project::PhraseList;
using project::PhrasePtr;

// One line of text cut with an ellipsis where the width runs out.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // A width of 0 lets the layout squeeze the label below its text. QLabel's own minimum would
    // hold the whole panel at least as wide as the line.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    // Asks for no width either, so a long summary never widens the panel. The label gets its room
    // from the stretch factor it is added with.
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
    // Draws the text itself instead of calling QLabel. Alignment, word wrap or rich text set on
    // the label therefore have no effect on what is painted.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
            fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

// As wide as its text where there is room; narrower, cut with an ellipsis.
class CountLabel : public ElidedLabel
{
public:
    using ElidedLabel::ElidedLabel;
    // Asks for the full text width again, while the minimum inherited from ElidedLabel stays 0.
    // CountAndSearch reads this hint as the width the count would like to have.
    QSize sizeHint() const override { return QLabel::sizeHint(); }
};

namespace {

const QString kSearchHint = QStringLiteral("Поиск (Ctrl+F)");
const QString kShortSearchHint = QStringLiteral("Поиск");

// The search field keeps every key it gets: QLineEdit passes the arrows, Page keys, Esc, Enter
// and F1 to its parent, where the list's map would act on them.
class SearchField : public QLineEdit
{
public:
    static constexpr int kWidth = 220;
    static constexpr int kLeastWidth = 100;

    SearchField()
    {
        setPlaceholderText(kSearchHint);
        setMaximumWidth(kWidth);
    }
    // 220 wide where the toolbar has the room; it gives way down to 100 before anything overlaps.
    QSize sizeHint() const override { return QSize(kWidth, QLineEdit::sizeHint().height()); }
    // CountAndSearch passes this width on as its own minimum, and that is what stops the toolbar's
    // layout from squeezing the field further.
    QSize minimumSizeHint() const override { return QSize(kLeastWidth, QLineEdit::minimumSizeHint().height()); }

    // The room the hint has: the text area as QLineEdit lays it out, less its icons.
    int hintRoom() const
    {
        // The style needs the option filled in for this very field, since frame and font change
        // the rectangle it returns. Example: contents 200 wide, no text margins and one visible 16
        // px icon with a margin of 4 give 200 - (16 + 6 + 4) - 4 = 170.
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        const int icon = style()->pixelMetric(QStyle::PM_LineEditIconSize, nullptr, this);
        const int iconMargin = style()->pixelMetric(QStyle::PM_LineEditIconMargin, nullptr, this);
        int icons = 0;
        // QLineEdit makes a direct child tool button for each action added to its side.
        // isVisibleTo() asks about the button alone, so the search icon counts even before the
        // window is shown, and the hidden clear icon does not.
        for (const QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (button->isVisibleTo(this))
                icons += icon + 6 + iconMargin; // QLineEdit's own width for a side icon
        const QMargins margins = textMargins();
        return contents.width() - margins.left() - margins.right() - icons - 2 * 2; // and its 2 px each side
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QLineEdit::keyPressEvent(event);
        // The base class leaves keys it has no use for ignored. Accepting afterwards, whatever it
        // decided, is what stops them from travelling on to the parent.
        event->accept();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QLineEdit::resizeEvent(event);
        // A hint cut to "Поиск (Ct…" says less than "Поиск".
        setPlaceholderText(fontMetrics().horizontalAdvance(kSearchHint) <= hintRoom() ? kSearchHint : kShortSearchHint);
    }
};

// The phrase count and the search field side by side: the field gives way (down to its least
// width) before the count is cut short.
class CountAndSearch : public QWidget
{
public:
    // Takes both widgets as children and uses no layout: place() sets their geometry by hand. A
    // QHBoxLayout would share a shortage between the two instead of shrinking the field first.
    CountAndSearch(QLabel* count, SearchField* search) : m_count(count), m_search(search)
    {
        count->setParent(this);
        search->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The width at which nothing gives way: the whole count, the gap and the field at its full
    // width.
    QSize sizeHint() const override
    {
        return QSize(m_count->sizeHint().width() + kGap + m_search->sizeHint().width(), rowHeight());
    }
    // The count is left out on purpose, because place() may shrink it to nothing.
    QSize minimumSizeHint() const override { return QSize(m_search->minimumSizeHint().width(), rowHeight()); }

protected:
    // Without a layout of its own, this widget gets the LayoutRequest that a child's changed size
    // hint posts to its parent. The event has to be handled here, or a longer count would stay cut
    // at its old width.
    bool event(QEvent* event) override
    {
        // The count's text changed its width: lay out again.
        if (event->type() == QEvent::LayoutRequest) {
            place();
            // Hands the new size hint on to the toolbar's layout, which may then give this widget
            // another width; resizeEvent() places the children again in that case.
            updateGeometry();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    static constexpr int kGap = ui::spacing::s;

    int rowHeight() const { return std::max(m_count->sizeHint().height(), m_search->sizeHint().height()); }
    // The field gets what the count leaves over, within 100 to 220, and the count gets the rest.
    // With a gap of 8 and a count that wants 120: at width 500 the field has 220 and the count
    // 120; at 300 the field shrinks to 172 and the count is still whole; at 200 the field stops at
    // 100 and the count is cut to 92; at 90 the field takes everything and the count is hidden.
    void place()
    {
        const int w = width();
        const int h = height();
        const int countWanted = m_count->sizeHint().width();
        // The outer min covers a widget narrower than the field's least width. Without it the
        // field's left edge, w - field, would be negative.
        const int field = std::min(w, std::clamp(w - countWanted - kGap, SearchField::kLeastWidth, SearchField::kWidth));
        const int countWidth = std::clamp(w - field - kGap, 0, countWanted);
        const int fieldHeight = std::min(h, m_search->sizeHint().height());
        m_count->setGeometry(0, 0, countWidth, h);
        m_count->setVisible(countWidth > 0);
        // The field sits at the right edge and the count at the left, so spare width opens up
        // between them.
        m_search->setGeometry(w - field, (h - fieldHeight) / 2, field, fieldHeight);
    }

    QLabel* m_count;
    SearchField* m_search;
};

QToolButton* stripButton(ui::Icon icon, const QString& tooltip, const QString& name)
{
    return ui::iconButton(icon, tooltip, name, 18);
}

// A dash stands for a time that is not a number: no label shows "nan" or a saturated value.
constexpr QStringView kNoValue = u"—";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QString decimalComma(double value, int decimals)
{
    if (!std::isfinite(value))
        return kNoValue.toString();
    // QString::number() writes a dot whatever the system locale is, so replacing that one
    // character is enough: 3.14159 with two decimals gives "3,14".
    return QString::number(value, 'f', decimals).replace(u'.', u',');
}

QString timeLabel(double seconds)
{
    return std::isfinite(seconds) ? foundation::formatTimeLabel(seconds) : kNoValue.toString();
}

} // namespace

// Members are initialised in the order of their declaration, so m_in has to be declared ahead of
// m_editor, m_player and m_peaks, which are read from it.
PhrasePanel::PhrasePanel(PhrasePanelInputs inputs, QWidget* parent)
    : QWidget(parent), m_in(std::move(inputs)), m_editor(m_in.editor), m_player(m_in.player), m_peaks(m_in.peaks)
{
    setObjectName(QStringLiteral("phrasePanel"));
    m_node = new FocusNode(this, QStringLiteral("phrases"), [this](QKeyEvent* e) { return onKey(e); });

    // Created without a parent, like the clips panel below. The stacked widget adopts both once
    // they are added to it.
    m_list = new PhraseListView(m_editor, m_player);
    m_list->setFrameStep(m_in.frameStep);
    m_list->setContextMenuHook([this](const PhrasePtr& phrase, const QPoint& pos) { showContextMenu(phrase, pos); });
    m_list->setSplitHook([this](std::optional<qsizetype> caret) { splitAtPlayer(caret); });
    m_clips = new ClipsPanel(m_editor, m_player, m_in.output, m_in.scheduleSave);
    m_clips->onShowClip = [this](const project::ClipRecord& record) { showClipPhrases(record); };
    connect(m_clips, &ClipsPanel::projectEdited, this, &PhrasePanel::refreshStrip);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildStrip();
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("detailStrip"));
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(ui::spacing::s, ui::spacing::xs, ui::spacing::s, ui::spacing::xs);
    stripRow->setSpacing(ui::spacing::xs);
    stripRow->addWidget(m_phraseStrip);
    stripRow->addWidget(m_clipStrip);
    stripRow->addSpacing(ui::spacing::s);
    // The stretch is essential: the summary's size hint is 0 wide, so without a factor it would
    // get no room.
    stripRow->addWidget(m_summary, 1);
    column->addWidget(strip);

    column->addWidget(ui::divider());

    // The bar appends itself to this widget's layout. The call has to stand between the divider
    // and the body for the bar to land there, and the layout must already be installed.
    buildToolbar();

    m_body = new QStackedWidget;
    m_body->addWidget(m_list);
    m_body->addWidget(m_clips);
    column->addWidget(m_body, 1);

    if (m_editor) {
        // A project change can alter the count and what undo and redo offer, so it takes the full
        // refresh(). The selection, the focused phrase and the position show only in the strip.
        connect(m_editor, &project::EditorController::changed, this, &PhrasePanel::refresh);
        connect(m_editor, &project::EditorController::selectionChanged, this, &PhrasePanel::refreshStrip);
        connect(m_editor, &project::EditorController::focusedIdChanged, this, &PhrasePanel::refreshStrip);
    }
    if (m_player)
        connect(m_player, &PhrasePlayer::positionChanged, this, &PhrasePanel::refreshStrip);
    keepMapKeys(this);
    // Brings the panel into a consistent first state. Until this runs, neither button row in the
    // strip has been hidden.
    refresh();
}

PhrasePanel::~PhrasePanel() = default;

// Creates the two button rows and the summary without a parent, and the constructor then puts them
// into the strip. The constructor must therefore call this before it fills stripRow. Both rows sit
// side by side in the layout and refreshStrip() shows one of them.
void PhrasePanel::buildStrip()
{
    m_phraseStrip = new QWidget;
    auto* phraseRow = new QHBoxLayout(m_phraseStrip);
    phraseRow->setContentsMargins(0, 0, 0, 0);
    phraseRow->setSpacing(2);
    QToolButton* previous = stripButton(ui::Icon::ArrowUp, QStringLiteral("Предыдущая фраза (↑)"), QStringLiteral("previousPhrase"));
    QToolButton* play = stripButton(ui::Icon::Play, QStringLiteral("Воспроизвести выбранное от начала до конца (Пробел)"),
        QStringLiteral("playSelection"));
    QToolButton* pause = stripButton(ui::Icon::Pause, QStringLiteral("Пауза (Пробел)"), QStringLiteral("pausePhrase"));
    QToolButton* next = stripButton(ui::Icon::ArrowDown, QStringLiteral("Следующая фраза (↓)"), QStringLiteral("nextPhrase"));
    QToolButton* clip = stripButton(ui::Icon::Film, QStringLiteral("Послушать клип с запасами (Ctrl+Пробел)"),
        QStringLiteral("playWithPads"));
    // The false means the selection is replaced, not extended.
    connect(previous, &QToolButton::clicked, this, [this] { moveFocus(-1, false); });
    connect(play, &QToolButton::clicked, this, [this] { playSelection(); });
    connect(pause, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->pause();
    });
    connect(next, &QToolButton::clicked, this, [this] { moveFocus(+1, false); });
    connect(clip, &QToolButton::clicked, this, [this] { playSelectionWithPads(); });
    for (QToolButton* b : {previous, play, pause, next, clip})
        phraseRow->addWidget(b);

    m_clipStrip = new QWidget;
    auto* clipRow = new QHBoxLayout(m_clipStrip);
    clipRow->setContentsMargins(0, 0, 0, 0);
    clipRow->setSpacing(2);
    QToolButton* previousClip = stripButton(ui::Icon::ArrowUp, QStringLiteral("Предыдущий клип (↑)"), QStringLiteral("previousClip"));
    QToolButton* playClip = stripButton(ui::Icon::Play, QStringLiteral("Воспроизвести клип с запасами (Пробел)"),
        QStringLiteral("playClip"));
    QToolButton* pauseClip = stripButton(ui::Icon::Pause, QStringLiteral("Пауза (Пробел)"), QStringLiteral("pauseClip"));
    QToolButton* nextClip = stripButton(ui::Icon::ArrowDown, QStringLiteral("Следующий клип (↓)"), QStringLiteral("nextClip"));
    connect(previousClip, &QToolButton::clicked, this, [this] { moveClip(-1); });
    connect(playClip, &QToolButton::clicked, this, [this] { playFocusedClip(); });
    connect(pauseClip, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->pause();
    });
    connect(nextClip, &QToolButton::clicked, this, [this] { moveClip(+1); });
    for (QToolButton* b : {previousClip, playClip, pauseClip, nextClip})
        clipRow->addWidget(b);

    m_summary = new ElidedLabel;
    m_summary->setObjectName(QStringLiteral("stripSummary"));
    m_summary->setFont(ui::font(ui::TextRole::Body));
}

void PhrasePanel::buildToolbar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("phraseToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(ui::spacing::s, ui::spacing::xs, ui::spacing::s, ui::spacing::xs);
    row->setSpacing(ui::spacing::s);

    // No exclusive button group: it would make the two one Tab stop with the arrows between
    // them, and the arrows belong to the list. refresh() keeps exactly one checked.
    const auto tab = [&](const QString& text, const QString& name) {
        auto* button = new QToolButton;
        button->setText(text);
        button->setObjectName(name);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return button;
    };
    m_phrasesTabButton = tab(QStringLiteral("Фразы"), QStringLiteral("tabPhrases"));
    m_clipsTabButton = tab(QStringLiteral("Клипы"), QStringLiteral("tabClips"));
    m_phrasesTabButton->setChecked(true);
    // Connected to clicked and not to toggled, because refresh() calls setChecked() and would
    // otherwise start another tab change. Clicking the tab already shown unchecks its button for a
    // moment; the refresh() in onTabChanged() checks it again.
    connect(m_phrasesTabButton, &QAbstractButton::clicked, this, [this] { onTabChanged(false); });
    connect(m_clipsTabButton, &QAbstractButton::clicked, this, [this] { onTabChanged(true); });
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addWidget(m_phrasesTabButton);
    segments->addWidget(m_clipsTabButton);
    row->addLayout(segments);

    m_phraseTools = new QWidget;
    auto* tools = new QHBoxLayout(m_phraseTools);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(ui::spacing::s);
    m_count = new CountLabel;
    // QLabel measures the text for the size hint and ElidedLabel paints it as plain text. The
    // fixed format keeps both working on the same characters.
    m_count->setTextFormat(Qt::PlainText);
    m_count->setObjectName(QStringLiteral("phraseCount"));
    m_count->setFont(ui::font(ui::TextRole::Body));
    auto* search = new SearchField;
    m_search = search;
    m_search->setObjectName(QStringLiteral("phraseSearch"));
    m_search->addAction(ui::icon(ui::Icon::Search), QLineEdit::LeadingPosition);
    QAction* clear = m_search->addAction(ui::icon(ui::Icon::Close), QLineEdit::TrailingPosition);
    clear->setToolTip(QStringLiteral("Очистить поиск"));
    clear->setVisible(false);
    connect(clear, &QAction::triggered, this, [this] { setSearchText(QString()); });
    // The list has to filter before refresh() runs, since countText() reads the number of visible
    // phrases from it. Typing, the clear icon and setSearchText() all arrive here.
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        m_list->setSearchText(text);
        refresh();
    });
    new FocusNode(m_search, QStringLiteral("phrase-search"), [this](QKeyEvent* e) { return onSearchKey(e); });
    tools->addWidget(new CountAndSearch(m_count, search), 1);
    m_marked = new QCheckBox(QStringLiteral("отмеченные"));
    m_marked->setObjectName(QStringLiteral("markedOnly"));
    m_marked->setToolTip(QStringLiteral("Только фразы с отметкой клипа"));
    // Connected to toggled, so that unchecking the box from code, as showClipPhrases() does, also
    // lifts the list's filter.
    connect(m_marked, &QCheckBox::toggled, this, [this](bool on) {
        m_markedOnly = on;
        m_list->setMarkedOnly(on);
        refresh();
    });
    tools->addWidget(m_marked);
    row->addWidget(m_phraseTools, 1);
    // Takes the place of m_phraseTools while the clips are shown. Both have stretch 1 and
    // refresh() shows one of them, so undo, redo and the key help keep to the right edge on either
    // tab.
    m_clipsGap = new QWidget;
    m_clipsGap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_clipsGap, 1);

    m_undo = stripButton(ui::Icon::Undo, QStringLiteral("Отменить (Ctrl+Z)"), QStringLiteral("undo"));
    m_redo = stripButton(ui::Icon::Redo, QStringLiteral("Вернуть (Ctrl+Y)"), QStringLiteral("redo"));
    QToolButton* keys = stripButton(ui::Icon::Keyboard, QStringLiteral("Клавиши (F1)"), QStringLiteral("keysHelp"));
    connect(m_undo, &QToolButton::clicked, this, [this] {
        if (m_editor)
            m_editor->undo();
    });
    connect(m_redo, &QToolButton::clicked, this, [this] {
        if (m_editor)
            m_editor->redo();
    });
    connect(keys, &QToolButton::clicked, this, &PhrasePanel::showKeysHelp);
    row->addWidget(m_undo);
    row->addWidget(m_redo);
    row->addWidget(keys);
    layout()->addWidget(bar);
}

void PhrasePanel::setLivePhrases(std::optional<PhraseList> phrases)
{
    const bool live = phrases.has_value();
    // Has to come before refresh(), which asks the list whether it is live. No value ends the live
    // state; the panel then stays on whichever tab it is on.
    m_list->setLivePhrases(std::move(phrases));
    // The live list shows on the phrases tab only. The focus stays where the user is; the
    // clips list, if it had it, hands it to the phrase list as it hides.
    if (live)
        m_clipsTab = false;
    refresh();
}

void PhrasePanel::setPeaks(media::PeaksCache* peaks)
{
    m_peaks = peaks;
}

void PhrasePanel::setOutput(output::OutputController* output)
{
    // The panel keeps the pointer for itself as well as passing it to the clips panel, so both
    // have to be updated together.
    m_in.output = output;
    m_clips->setOutput(output);
}

void PhrasePanel::setFrameStep(double seconds)
{
    m_list->setFrameStep(seconds);
}

double PhrasePanel::frameStep() const
{
    return m_list->frameStep();
}

bool PhrasePanel::isLive() const
{
    return m_list->isLive();
}

QString PhrasePanel::searchText() const
{
    return m_search->text();
}

void PhrasePanel::setSearchText(const QString& text)
{
    m_search->setText(text); // textChanged refilters
}

void PhrasePanel::focusList()
{
    m_list->setFocus(Qt::OtherFocusReason);
}

void PhrasePanel::focusShownList()
{
    if (m_clipsTab)
        m_clips->node()->requestFocus();
    else
        focusList();
}

bool PhrasePanel::shown() const
{
    return isVisible();
}

void PhrasePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing moves the focus. When the panel is hidden and shown again, the focus
    // is left alone.
    if (m_focusedOnce)
        return;
    m_focusedOnce = true;
    // Waits for the event loop to come round, so the focus is set after the showing has been dealt
    // with. By then the panel may be hidden again or on the clips tab, hence the second look at
    // both.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && !m_clipsTab)
            focusList();
    });
}

// Sets the controls from the current state and keeps no record of what changed, so it can be
// called after any change and more than once.
void PhrasePanel::refresh()
{
    const bool live = isLive();
    m_phrasesTabButton->setChecked(!m_clipsTab);
    m_clipsTabButton->setChecked(m_clipsTab);
    // A control disabled in the hand that pressed it (the last undo, the live list coming up)
    // leaves the focus with the list shown, not with the next button.
    QWidget* holder = m_clipsTab ? static_cast<QWidget*>(m_clips) : m_list;
    // While the list is live both tabs are disabled. As setLivePhrases() has already switched to
    // the phrases tab, a click cannot leave the live list.
    setEnabledKeepingFocus(m_phrasesTabButton, !live, holder);
    setEnabledKeepingFocus(m_clipsTabButton, !live, holder);
    m_phraseTools->setVisible(!m_clipsTab);
    m_clipsGap->setVisible(m_clipsTab);
    setEnabledKeepingFocus(m_marked, !live, holder);
    setEnabledKeepingFocus(m_undo, !live && m_editor && m_editor->canUndo(), holder);
    setEnabledKeepingFocus(m_redo, !live && m_editor && m_editor->canRedo(), holder);
    m_count->setText(countText());
    m_body->setCurrentWidget(m_clipsTab ? static_cast<QWidget*>(m_clips) : m_list);
    refreshStrip();
}

// The cheap part of refresh(), kept separate because every position change of the player runs it.
void PhrasePanel::refreshStrip()
{
    m_phraseStrip->setVisible(!m_clipsTab);
    m_clipStrip->setVisible(m_clipsTab);
    m_summary->setText(stripSummary());
    m_summary->update();
}

// With 240 phrases and 5 clips this gives "240 · клипов: 5", and with a filter that leaves 12 of
// them "найдено 12 из 240". The numbers are compared, not the filter, so a search that matches
// every phrase still shows the plain total.
QString PhrasePanel::countText() const
{
    if (isLive())
        return QString::number(m_list->livePhrases()->size()) + QStringLiteral(" · распознаётся");
    if (!m_editor)
        return {};
    const std::size_t total = m_editor->project().phrases().size();
    const std::size_t visible = m_list->visiblePhrases().size();
    if (visible != total)
        return QStringLiteral("найдено ") + QString::number(visible) + QStringLiteral(" из ") + QString::number(total);
    QString text = QString::number(total);
    if (const std::size_t clips = m_editor->project().clips().size(); clips > 0)
        text += QStringLiteral(" · клипов: ") + QString::number(clips);
    return text;
}

QString PhrasePanel::stripSummary() const
{
    // The clips and the index come from the same snapshot. The local shared pointer must stay
    // alive as long as the reference to its clips is in use.
    if (m_clipsTab) {
        // The clips panel's: derived once per change, not on every selection.
        const std::shared_ptr<const output::CutStates> states = m_clips->currentStates();
        const std::vector<Clip>& clips = states->clips;
        const int i = currentClipIndex(clips);
        if (i < 0)
            return clips.empty() ? QStringLiteral("Клипов нет") : QStringLiteral("Клип не выбран");
        const Clip& clip = clips[std::size_t(i)];
        // The index counts from 0 and the label from 1. The times include the pads: a clip from 12
        // to 15.5 with pads of 0.5 and 1 reads as 11.5 to 16.5.
        return QStringLiteral("Клип %1 из %2: %3 – %4 (%5 с, с запасами)")
            .arg(i + 1)
            .arg(clips.size())
            .arg(timeLabel(clip.start - clip.padBefore), timeLabel(clip.end + clip.padAfter), // below 0 reads as 0
                decimalComma(clip.paddedDuration(), 1));
    }
    const PhraseList targets = m_list->targetPhrases();
    if (targets.empty())
        return QStringLiteral("Фраза не выбрана");
    if (targets.size() == 1) {
        const project::Phrase& p = *targets.front();
        return QStringLiteral("Фраза %1: %2 – %3 (%4 с)")
            .arg(p.id)
            .arg(timeLabel(p.start), timeLabel(p.end), decimalComma(p.end - p.start, 2));
    }
    // The span runs from the smallest start to the largest end, not from the first phrase to the
    // last, since phrases may overlap: 10 to 14 followed by 11 to 12 gives 10 to 14.
    double from = targets.front()->start;
    double to = targets.front()->end;
    for (const PhrasePtr& p : targets) {
        // A time that is not a number makes its end unknown (min and max would pass over it).
        from = std::isnan(p->start) || std::isnan(from) ? kNaN : std::min(from, p->start);
        to = std::isnan(p->end) || std::isnan(to) ? kNaN : std::max(to, p->end);
    }
    return QStringLiteral("Выделено фраз: %1 · %2 – %3").arg(targets.size()).arg(timeLabel(from), timeLabel(to));
}

// --- navigation

std::optional<PhraseId> PhrasePanel::focusedVisibleId() const
{
    return isLive() ? m_list->liveFocusedId() : (m_editor ? m_editor->focusedId() : std::nullopt);
}

// The seek sits in the continuation of pause(), so it is issued only once the pause has completed.
// Passing this as the context runs it in the panel's thread and drops it if the panel is gone. The
// captured player is tested again at that point.
void PhrasePanel::pauseThenSeek(double seconds)
{
    if (!m_player)
        return;
    m_player->pause().then(this, [player = m_player, seconds] {
        if (player)
            player->seek(seconds);
    });
}

// Moves by delta rows in the visible list and stops at its ends. With 10 rows, row 3 and +1 give
// row 4, while row 9 and +1 stay at 9. Without a focused row, +1 starts at row 0 and -1 at row 9;
// a focused phrase that the filter hides counts as none.
void PhrasePanel::moveFocus(int delta, bool extend)
{
    const PhraseList& visible = m_list->visiblePhrases();
    if (visible.empty())
        return;
    const std::optional<PhraseId> focused = focusedVisibleId();
    const auto it = focused ? std::find_if(visible.begin(), visible.end(), [&](const PhrasePtr& p) { return p->id == *focused; })
                            : visible.end();
    // Never negative, because an empty list has already returned. The wide type leaves room for
    // adding a very large delta before the clamp.
    const long long last = (long long)visible.size() - 1;
    long long target = 0;
    if (it == visible.end())
        target = delta < 1 ? last : 0;
    else
        target = std::clamp((long long)(it - visible.begin()) + delta, 0LL, last);
    // A copy, not a reference into `visible`: that list belongs to the view and is rebuilt when
    // its contents change.
    const PhrasePtr phrase = visible[std::size_t(target)];
    if (extend && !isLive() && m_editor) {
        std::vector<PhraseId> ids;
        ids.reserve(visible.size());
        // The range is given in the order of the visible rows, so phrases the filter hides are not
        // among the ids passed on. The live list has no ranges and takes the other branch even
        // when extend is set.
        for (const PhrasePtr& p : visible)
            ids.push_back(p->id);
        m_editor->selectRangeTo(phrase->id, ids);
        m_list->scrollToPhrase(phrase->id);
        m_list->seekToPhrase(*phrase);
    } else {
        m_list->selectAndSeek(phrase);
    }
}

// Gives the index within the list passed in, or -1 without an editor, without a current clip, or
// when the clip is not in that list. A clip selected as a whole comes first, and only then the
// clip that holds the focused phrase.
int PhrasePanel::currentClipIndex(const std::vector<Clip>& clips) const
{
    if (!m_editor)
        return -1;
    project::ClipRecordPtr record = m_editor->selectedWholeClip();
    if (!record)
        if (const std::optional<PhraseId> id = m_editor->focusedId())
            record = m_editor->clipOfPhrase(*id);
    if (!record)
        return -1;
    // Records are matched by key and not by pointer, because the callers bring lists from
    // different sources.
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clips[i].record->key == record->key)
            return int(i);
    return -1;
}

void PhrasePanel::moveClip(int delta)
{
    if (!m_editor)
        return;
    // A local list, so the reference to the target clip stays valid while selectClip() changes the
    // editor.
    const std::vector<Clip> clips = m_editor->clips();
    if (clips.empty())
        return;
    const int i = currentClipIndex(clips);
    const int last = int(clips.size()) - 1;
    // Same rule as moveFocus(): with 5 clips, +1 from the last stays at index 4, and with no
    // current clip +1 gives 0 and -1 gives 4.
    const int target = i < 0 ? (delta < 1 ? last : 0) : std::clamp(i + delta, 0, last);
    const Clip& clip = clips[std::size_t(target)];
    m_editor->selectClip(*clip.record);
    // Starts at the front pad but not before the beginning: a clip at 0.3 with a pad of 0.5 would
    // give -0.2 and seeks to 0.
    pauseThenSeek(std::max(0.0, clip.start - clip.padBefore));
}

void PhrasePanel::nudgeSelectionEdge(Edge edge, double step)
{
    if (!m_editor)
        return;
    const PhrasePtr phrase = m_editor->selectionEdgePhrase(edge);
    if (!phrase)
        return;
    // The editor answers with a time to seek to, or with nothing, and then the player is left as
    // it is.
    if (const std::optional<double> t = m_editor->nudgeEdge(phrase->id, edge, step))
        pauseThenSeek(*t);
}

void PhrasePanel::selectAllVisible()
{
    if (!m_editor)
        return;
    std::vector<PhraseId> ids;
    for (const PhrasePtr& p : m_list->visiblePhrases())
        ids.push_back(p->id);
    if (ids.empty())
        return;
    // The first id becomes the start of the range and the last one its end. For visible phrases 4,
    // 7 and 9 that is selectOnly(4), then a range to 9 over those three ids, so phrases hidden by
    // the filter are not passed in.
    m_editor->selectOnly(ids.front());
    m_editor->selectRangeTo(ids.back(), ids);
}

void PhrasePanel::onTabChanged(bool showClips)
{
    m_clipsTab = showClips;
    refresh();
    if (showClips && m_editor) {
        // Prefers the clip that holds the focused phrase, so switching tabs stays at the same
        // place, and falls back to the first clip. A project without clips leaves the selection
        // untouched.
        project::ClipRecordPtr record;
        if (const std::optional<PhraseId> id = m_editor->focusedId())
            record = m_editor->clipOfPhrase(*id);
        if (!record) {
            const std::vector<Clip> clips = m_editor->clips();
            if (!clips.empty())
                record = clips.front().record;
        }
        if (record) {
            const project::ClipRecordPtr whole = m_editor->selectedWholeClip();
            // A clip already selected whole is not selected again.
            if (!whole || whole->key != record->key)
                m_editor->selectClip(*record);
        }
    }
    if (!showClips)
        focusListSoon();
}

void PhrasePanel::focusListSoon(std::function<void()> then)
{
    // Only where the focus stays put until then: a focus asked for meanwhile (Ctrl+F's search
    // field, a click elsewhere) is the user's and wins.
    QTimer::singleShot(0, this, [this, before = QPointer<QWidget>(QApplication::focusWidget()), then = std::move(then)] {
        if (m_clipsTab || !isVisible())
            return;
        if (QApplication::focusWidget() == before)
            focusList();
        // Runs even when the focus was taken elsewhere, but not when the panel is hidden or shows
        // the clips by then.
        if (then)
            then();
    });
}

// Shows the clip's phrases in the phrase list and selects them. The ids are collected first, in
// project order and not in the record's order; after that the record is not read again, so the
// changes below may replace it.
void PhrasePanel::showClipPhrases(const project::ClipRecord& record)
{
    std::vector<PhraseId> all;
    std::vector<PhraseId> chosen;
    if (m_editor) {
        for (const PhrasePtr& p : m_editor->project().phrases()) {
            all.push_back(p->id);
            if (std::find(record.phraseIds.begin(), record.phraseIds.end(), p->id) != record.phraseIds.end())
                chosen.push_back(p->id);
        }
    }
    m_clipsTab = false;
    // Both filters are lifted because they could hide phrases of the clip. Each change runs its
    // own handler, but only if there was something to clear, so the refresh() below is still
    // needed for the tab.
    m_search->setText(QString());
    m_marked->setChecked(false);
    refresh();
    // Also covers a missing editor: the ids are collected only with one, so past this point
    // m_editor is set.
    if (chosen.empty())
        return;
    m_editor->selectOnly(chosen.front());
    if (chosen.size() > 1)
        m_editor->selectRangeTo(chosen.back(), all);
    // Scrolling waits with the focus for the next turn of the event loop, after the switch to the
    // list. The id is captured by value because `chosen` is gone by then.
    focusListSoon([this, first = chosen.front()] { m_list->scrollToPhrase(first); });
}

} // namespace vantrel::screens
