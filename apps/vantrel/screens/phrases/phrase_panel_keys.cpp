// The phrase panel's keyboard: the list's map, the search field's keys and the keys help.
#include "screens/phrases/phrase_panel.h"

#include "screens/keys/key_binding.h"
#include "screens/phrases/phrase_list_view.h"

#include "ui/dialog_fit.h"
#include "ui/theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vantrel::screens {

using project::Edge;
using project::Mark;
using project::PhrasePtr;

namespace {

using P = KeyPosition;
// For keys named by their Qt code, such as the arrows, Enter and F1. The letter and sign keys of
// the map go through at() instead.
KeySpec logical(int key) { return KeySpec::logical(key); }
// For keys named by their place on the keyboard, so a shortcut stays on the same key when the
// layout is Russian, as the help's last line tells the user.
KeySpec at(P position) { return KeySpec::at(position); }

// From which row on a row is not tried (the map's barriers, cumulative).
enum class Gate {
    // The values run from the loosest condition to the strictest, and each one includes those
    // above it. The map's rows must keep this order, because onKey stops at the first closed gate.
    always,
    notLive,     // not while the live list is shown
    focused,     // and only with a focused phrase
    noCtrlOrAlt, // and only without Ctrl and Alt
};

// One line of the map. The rows are static and shared by every panel, so the functions capture
// nothing and receive the panel as an argument.
struct MapRow {
    Gate gate;
    KeyRow keys;
    // An extra condition; a row whose condition fails does not match.
    bool (*needs)(const PhrasePanel&);
    // Returns nothing: once a row matches, the key counts as handled even if the action finds
    // nothing to do.
    void (*act)(PhrasePanel&, const KeyStroke&);
};

} // namespace

// Walks the map from the top and returns true when a row has acted; false leaves the key to the
// caller. The order of rows matters twice: the first match wins, and a closed gate ends the walk.
// Plain Delete, for example, fails the Shift+Delete row and comes to the last row, which clears
// the marks.
bool PhrasePanel::onKey(QKeyEvent* event)
{
    // While a row is being edited, letters, arrows and Enter belong to its editor, so none of them
    // may reach the map.
    if (m_list->isEditing())
        return false;
    const KeyStroke stroke = KeyStroke::from(*event);
    // Used both as a row condition and for the focused gate below. It also checks m_editor, so
    // rows behind that gate may use the editor without a check of their own.
    const auto focusedPhrase = [](const PhrasePanel& p) { return p.m_editor && p.m_editor->focusedPhrase() != nullptr; };
    // The map, in its order; the first row that matches acts and the key counts as handled.
    static const std::vector<MapRow> rows = {
        {Gate::always, {{logical(Qt::Key_Down)}, Held::Either, Held::Either, Held::No}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) { p.moveFocus(+1, s.modifiers.shift); }},
        {Gate::always, {{logical(Qt::Key_Up)}, Held::Either, Held::Either, Held::No}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) { p.moveFocus(-1, s.modifiers.shift); }},
        {Gate::always, {{logical(Qt::Key_PageDown)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) { p.moveFocus(+10, s.modifiers.shift); }},
        {Gate::always, {{logical(Qt::Key_PageUp)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) { p.moveFocus(-10, s.modifiers.shift); }},
        {Gate::always, {{logical(Qt::Key_Home)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) { p.moveFocus(-(1 << 30), s.modifiers.shift); }},
        {Gate::always, {{logical(Qt::Key_End)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) { p.moveFocus(1 << 30, s.modifiers.shift); }},
        {Gate::always, {{logical(Qt::Key_Space)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) {
                // One row serves both forms of Space; Ctrl chooses playback with the pads.
                if (s.modifiers.ctrl)
                    p.playSelectionWithPads();
                else
                    p.togglePlaySelection();
            }},
        {Gate::always, {{logical(Qt::Key_F1)}}, nullptr, [](PhrasePanel& p, const KeyStroke&) { p.showKeysHelp(); }},
        {Gate::always, {{at(P::KeyF)}, Held::Yes}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) {
                // The search belongs to the phrase list, so the clips tab is left first and the
                // field takes the focus after that.
                if (p.m_clipsTab)
                    p.onTabChanged(false);
                p.m_search->setFocus(Qt::ShortcutFocusReason);
                p.m_search->selectAll();
            }},
        {Gate::notLive, {{logical(Qt::Key_Escape)}},
            [](const PhrasePanel& p) { return p.m_editor && p.m_editor->focusedId() && p.m_editor->selectedIds().size() > 1; },
            [](PhrasePanel& p, const KeyStroke&) { p.m_editor->selectOnly(*p.m_editor->focusedId()); }},
        {Gate::notLive, {{logical(Qt::Key_Left), logical(Qt::Key_Right)}, Held::Either, Held::Either, Held::Yes},
            focusedPhrase,
            [](PhrasePanel& p, const KeyStroke& s) {
                // Shift picks the step and Ctrl the edge: Alt+Left moves the start by -0.1 s,
                // Ctrl+Alt+Right the end by +0.1 s, and with Shift added the step is one frame.
                const double step = s.modifiers.shift ? p.frameStep() : 0.1;
                p.nudgeSelectionEdge(s.modifiers.ctrl ? Edge::end : Edge::start, s.key == Qt::Key_Left ? -step : step);
            }},
        // Not from the clips tab: an edit opened in the hidden list would hold every key.
        {Gate::notLive, {{logical(Qt::Key_Return), logical(Qt::Key_Enter), logical(Qt::Key_F2)}},
            [](const PhrasePanel& p) { return !p.m_clipsTab && p.m_editor && p.m_editor->focusedPhrase() != nullptr; },
            [](PhrasePanel& p, const KeyStroke&) {
                // The row's condition has already made sure that the editor and the focused phrase
                // exist.
                p.m_list->beginEdit(p.m_editor->focusedPhrase(), PhraseListView::Field::text);
            }},
        {Gate::notLive, {{logical(Qt::Key_Delete)}, Held::Either, Held::Yes}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) {
                // The notLive gate says nothing about the editor, so it can be null here. The key
                // is still used up.
                if (p.m_editor)
                    p.m_editor->deleteSelection();
            }},
        {Gate::notLive, {{at(P::KeyZ)}, Held::Yes}, nullptr,
            [](PhrasePanel& p, const KeyStroke& s) {
                if (!p.m_editor)
                    return;
                // Ctrl+Shift+Z does the same as Ctrl+Y.
                if (s.modifiers.shift)
                    p.m_editor->redo();
                else
                    p.m_editor->undo();
            }},
        {Gate::notLive, {{at(P::KeyY)}, Held::Yes}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) {
                if (p.m_editor)
                    p.m_editor->redo();
            }},
        {Gate::notLive, {{at(P::KeyA)}, Held::Yes}, nullptr, [](PhrasePanel& p, const KeyStroke&) { p.selectAllVisible(); }},
        {Gate::focused, {{at(P::KeyK)}, Held::Yes}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.splitAtPlayer(std::nullopt); }},
        {Gate::focused, {{at(P::KeyJ)}, Held::Yes}, nullptr, [](PhrasePanel& p, const KeyStroke&) { p.m_editor->mergeSelected(); }},
        {Gate::noCtrlOrAlt, {{at(P::BracketLeft)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.setEdgeFromPlayer(Edge::start); }},
        {Gate::noCtrlOrAlt, {{at(P::BracketRight)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.setEdgeFromPlayer(Edge::end); }},
        {Gate::noCtrlOrAlt, {{at(P::KeyX)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.m_editor->markSelection(Mark::single); }},
        {Gate::noCtrlOrAlt, {{at(P::KeyP)}}, nullptr, [](PhrasePanel& p, const KeyStroke&) { p.snapToPauses(); }},
        {Gate::noCtrlOrAlt, {{at(P::Equal), at(P::NumpadAdd)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.m_editor->markSelection(Mark::join); }},
        {Gate::noCtrlOrAlt, {{at(P::Period), at(P::NumpadDecimal)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.m_editor->markSelection(Mark::end); }},
        {Gate::noCtrlOrAlt, {{at(P::Digit0), at(P::Numpad0), at(P::Delete)}}, nullptr,
            [](PhrasePanel& p, const KeyStroke&) { p.m_editor->markSelection(Mark::none); }},
    };
    // Both states are read once, before any action runs, so all rows are judged against the same
    // situation.
    const bool live = isLive();
    const bool focused = focusedPhrase(*this);
    for (const MapRow& row : rows) {
        // The nested conditions spell out the cumulative gates. With a focused phrase and no live
        // list, Ctrl+X passes the notLive and focused rows but is stopped at the first noCtrlOrAlt
        // row, so it does not set a mark.
        const bool open = row.gate == Gate::always
            || (!live && (row.gate == Gate::notLive || (focused && (row.gate == Gate::focused
                 || !(stroke.modifiers.ctrl || stroke.modifiers.alt)))));
        // Leaving here instead of skipping the row is right only because every later row has the
        // same gate or a stricter one. A looser row added below a stricter one could become
        // unreachable.
        if (!open)
            return false;
        // A failed condition only skips the row. Esc with a single phrase selected therefore
        // matches nothing and goes back to the caller unhandled.
        if (!row.keys.matches(stroke) || (row.needs && !row.needs(*this)))
            continue;
        row.act(*this, stroke);
        return true;
    }
    return false;
}

// Takes only the keys that lead from the search field back to the list. False leaves the key to
// the field as ordinary input.
bool PhrasePanel::onSearchKey(QKeyEvent* event)
{
    // A key held down acts once; its repeats are not handled here.
    if (event->isAutoRepeat())
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        // Clears the filter before the list takes the focus.
        setSearchText(QString());
        focusList();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Down:
        focusList();
        // front() on an empty list would be undefined. With no matches the focus still moves to
        // the list and the key counts as handled, but the selection and the player stay as they
        // are.
        if (!m_list->visiblePhrases().empty())
            m_list->selectAndSeek(PhrasePtr(m_list->visiblePhrases().front()));
        return true;
    default:
        return false;
    }
}

// Builds a new dialog on each call from the table below. The table is plain text with no link to
// the map in onKey, so a changed shortcut has to be changed here by hand too.
void PhrasePanel::showKeysHelp()
{
    struct HelpRow {
        const char* keys;
        const char* description; // empty: a section heading
    };
    // Plain char literals read back with QString::fromUtf8, so they must be compiled as UTF-8.
    static const HelpRow rows[] = {
        {"Слушать", ""},
        {"Пробел", "выделенное — ровно от начала до конца; во время воспроизведения — пауза"},
        {"Ctrl+Пробел", "клип с запасами — ровно то, что будет вырезано"},
        {"Выделение", ""},
        {"Ctrl+щелчок", "добавить фразу или убрать"},
        {"Shift+щелчок, Shift+↑ ↓", "от отмеченной до этой"},
        {"Ctrl+A, Esc", "все видимые; снова одна"},
        {"Границы (основной фразы)", ""},
        {"[  ]", "начало / конец — по месту плеера"},
        {"Alt+← →", "начало на 0,1 с; с Shift — на кадр"},
        {"Ctrl+Alt+← →", "конец на 0,1 с; с Shift — на кадр"},
        {"ручки на волне", "тянуть мышью"},
        {"двойной щелчок по времени", "правка числом"},
        {"Текст и фразы", ""},
        {"Enter, двойной щелчок", "править текст; Enter — принять, Esc — отмена"},
        {"Ctrl+K", "разделить по месту плеера (при правке текста — текст по курсору)"},
        {"Ctrl+J", "слить со следующей; выделено несколько — в одну"},
        {"Shift+Delete", "удалить фразу (выделенные)"},
        {"P", "подтянуть границы фразы (выделенных) к ближайшим паузам в звуке"},
        {"Отметки (по выделенным)", ""},
        {"X", "клип из одной фразы (каждая — отдельным)"},
        {"+", "в склейку; выделено несколько — один клип"},
        {".", "последняя фраза склейки"},
        {"0, Delete", "снять"},
        {"Прочее", ""},
        {"Ctrl+F", "поиск; Esc — очистить, Enter — к первой найденной"},
        {"↑ ↓, PageUp/PageDown, Home/End", "по списку (плеер встаёт на фразу)"},
        {"Ctrl+Z, Ctrl+Y", "отменить, вернуть"},
        {"правая кнопка мыши", "всё то же меню"},
    };
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("keysHelp"));
    // The dialog outlives this function, because open() does not wait. This attribute deletes it
    // once it is closed; otherwise each call would leave one more child on the panel.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Клавиши списка фраз"));
    auto* column = new QVBoxLayout(dialog);
    auto* content = new QWidget;
    // A fixed width leaves only the height to scroll. The key column takes 220 of it and the
    // descriptions get the rest, less the spacing.
    content->setFixedWidth(580);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(ui::spacing::m);
    grid->setColumnMinimumWidth(0, 220);
    grid->setColumnStretch(1, 1);
    // The next free grid row. It runs ahead of the table index, because gaps take grid rows of
    // their own.
    int line = 0;
    for (const HelpRow& row : rows) {
        const QString keys = QString::fromUtf8(row.keys);
        if (*row.description == '\0') {
            // Every heading but the first gets an empty row above it. The first section fills rows
            // 0 to 2, so row 3 is the gap and the second heading stands in row 4.
            if (line > 0)
                grid->setRowMinimumHeight(line++, 10);
            grid->addWidget(ui::label(keys, ui::TextRole::Title), line++, 0, 1, 2);
            continue;
        }
        QLabel* keyLabel = ui::label(keys);
        QFont bold = keyLabel->font();
        bold.setWeight(QFont::DemiBold);
        keyLabel->setFont(bold);
        keyLabel->setFixedWidth(220);
        grid->addWidget(keyLabel, line, 0, Qt::AlignTop);
        // Only this call advances the line, which keeps the key and its description in one grid
        // row.
        grid->addWidget(ui::label(QString::fromUtf8(row.description)), line++, 1, Qt::AlignTop);
    }
    grid->setRowMinimumHeight(line++, 8);
    grid->addWidget(ui::label(QStringLiteral("Буквенные клавиши — по месту на клавиатуре: в русской раскладке те же (Ч, =, Ю)."),
                        ui::TextRole::Small),
        line, 0, 1, 2);
    auto* scroll = new QScrollArea;
    // The scroll area takes ownership of the content, which has no parent until now. The grid is
    // filled beforehand so that its size is known here.
    scroll->setWidget(content);
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The extra 24 leaves room for the vertical scroll bar, so that it does not cover the text or
    // bring up a horizontal one.
    scroll->setMinimumWidth(580 + 24);
    column->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("Понятно"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("understood"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    column->addWidget(buttons);
    ui::fitToScreen(dialog, QSize(640, 560));
    // finished comes however the dialog is closed, by the button or by Esc. The focus returns to
    // the list only if the clips tab is not showing, as the list is hidden then. With this as
    // context, the connection ends with the panel.
    connect(dialog, &QDialog::finished, this, [this] {
        if (!m_clipsTab)
            focusList();
    });
    // Shows the dialog modally and returns at once, so everything must be connected before this
    // call.
    dialog->open();
}

} // namespace vantrel::screens
