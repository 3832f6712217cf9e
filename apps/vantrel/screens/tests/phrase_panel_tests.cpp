/*
 * Drives the phrase panel through key strokes, mouse clicks and its public methods, and checks
 * what becomes of the project, the fake player, the messages and the focus. A test first calls
 * make(), which builds a project, a window and a panel and waits until the list has the focus;
 * then select() prepares the selection and press() sends a key. The player belongs to the fixture
 * and not to make(), so its recorded seeks and ranges carry over when a test builds several
 * panels. Effects that arrive through the event loop are polled with waitUntil or awaited as
 * futures. Menu items and messages that come from free functions are tested without a panel.
 */
#include "phrase_fixture.h"

#include "screens/clips/clips_panel.h"
#include "screens/keys/focus_node.h"
#include "screens/phrases/phrase_panel.h"
#include "screens/testing/key_events.h"

#include "foundation/messages.h"
#include "media/peaks/peaks_cache.h"
#include "ui/testing/screen_fit_check.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <limits>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace vantrel::screens;
using namespace vantrel::screens::testing;
using vantrel::project::Mark;
using vantrel::project::PhraseId;
using vantrel::project::PhraseList;
using vantrel::testing::awaitResult;
using vantrel::testing::waitUntil;

namespace {

using Ids = std::vector<PhraseId>;
using P = KeyPosition;

// Holds one panel at a time, with the project and the player it works on. Members are destroyed in
// reverse order, so the window and its panel go before the project and the player they point to;
// keep the declarations in this order.
struct PanelFixture : ::testing::Test {
    // 100 seconds keeps every message on the screen until takeSnacks() reads it, however slow the
    // test runs. The setting is static and would outlive the fixture, hence the reset in TearDown.
    void SetUp() override { vantrel::foundation::Internal::setSnackDurationMs(100000); }
    void TearDown() override { vantrel::foundation::Internal::setSnackDurationMs(0); }

    // May be called again within a test, as the table tests do for each case. It returns nothing
    // because ASSERT_TRUE needs a void function.
    void make(PhraseList list, std::vector<Ids> clips = {})
    {
        // The old panel holds a plain pointer to the editor inside the old project, so the window
        // must be gone before the next line replaces that project.
        window.reset();
        doc = std::make_unique<ProjectUnderEdit>(std::move(list), std::move(clips));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The layout makes the window the owner of the panel, so the member is a plain pointer
        // that the next make() replaces. 0.04 is the frame length in seconds: with it a nudge by
        // one frame takes an end from 4.2 to 4.24.
        panel = new PhrasePanel({doc->editor.get(), &player, nullptr, nullptr, 0.04, [this] { ++directSaves; }});
        layout->addWidget(panel);
        window->resize(1000, 600);
        window->show();
        window->activateWindow();
        // Showing and activating a window take effect through the event loop. Keys sent before the
        // list has the focus would land elsewhere, so the wait is for both conditions at once.
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow() && panel->list()->hasFocus(); }));
    }

    // Selects first..last (the last focused).
    void select(PhraseId first, PhraseId last)
    {
        // The range runs through this list of ids, here the whole project in its order: select(2,
        // 4) starts at 2, extends to 4 and gives 2, 3, 4 with 4 focused.
        Ids ids;
        for (const auto& p : doc->editor->project().phrases())
            ids.push_back(p->id);
        doc->editor->selectOnly(first);
        if (last != first)
            doc->editor->selectRangeTo(last, ids);
    }
    Ids selected() const { return doc->editor->selectedIds(); }
    // The texts of the visible snack bars; the bars are closed.
    QStringList takeSnacks()
    {
        // Lets messages that are still queued appear before the bars are looked up.
        QCoreApplication::processEvents();
        QStringList texts;
        // findChildren returns a list of its own, so deleting the bars inside the loop does not
        // disturb the iteration.
        for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("vantrelSnack"))) {
            if (bar->isVisible())
                texts << bar->findChild<QLabel*>(QStringLiteral("text"))->text();
            // Hidden bars are deleted as well, though their texts are not reported. Each call
            // therefore returns just the messages shown since the one before, and a test can call
            // it once merely to drop old ones.
            delete bar;
        }
        return texts;
    }
    // Finds a widget anywhere below the window by its object name and type. It gives null when
    // there is none, so a renamed widget shows up as a crash or a failed wait in the tests that
    // use it.
    template <typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Not rebuilt by make(): a test that counts seeks or sets a position for one case has to clear
    // them before the next.
    FakePlayer player;
    std::unique_ptr<ProjectUnderEdit> doc;
    std::unique_ptr<QWidget> window;
    PhrasePanel* panel = nullptr;
    int directSaves = 0;
};

// A key as the keyboard sends it: its logical key, the scan code of its position, the text.
struct Stroke {
    // The position and the logical key are given apart because the layout separates them: on the
    // Russian layout the key at KeyX sends 0x0427, "ч", and the panel must still take it for X.
    P position;
    int key;
    Qt::KeyboardModifiers modifiers = {};
    const char* text = "";
};

// Returns whether the key was handled, which the tables compare with what they expect. The
// position travels as the platform's native scan code and the text is read as UTF-8, so Cyrillic
// letters can stand in the strokes as they are.
bool press(const Stroke& s, QWidget* target = nullptr)
{
    return sendKey(s.key, s.modifiers, Internal::nativeScanCodeOf(s.position), QString::fromUtf8(s.text), target);
}

} // namespace

// Each case builds its own panel with five phrases, sets it up, sends one stroke and checks both
// whether the key was taken and what it did. The cases pair keys that differ in one modifier, such
// as Delete and Shift+Delete, or Left and Alt+Left, so a map row that matches too widely or stands
// too early shows at once.
TEST_F(PanelFixture, KeyMapInItsOrderWithBarriersPositionsAndNudges)
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    // The times follow from the phrases. Phrase 2 runs from 1.7 to 2.7 and phrase 3 from 3.2 to
    // 4.2, so Alt+Left gives 1.7 − 0.1 = 1.6, Ctrl+Alt+Right gives 4.2 + 0.1 = 4.3 and with Shift
    // 4.2 + 0.04 = 4.24. Home goes to phrase 5 at 6.2 and seeks to 5.8, the start less the pad of
    // 0.4.
    struct Case {
        const char* name;
        std::vector<Ids> clips;
        // May be null, for the cases that need no phrase selected.
        std::function<void(PanelFixture&)> setup;
        Stroke stroke;
        // False means that the panel leaves the key to others; the check in "after" then says that
        // nothing changed.
        bool handled;
        std::function<bool(PanelFixture&)> after; // polled until it holds
    };
    const auto phraseCount = [](PanelFixture& f) { return f.doc->editor->project().phrases().size(); };
    // A phrase with no entry in the marks counts as Mark::none.
    const auto markOf = [](PanelFixture& f, PhraseId id) { return f.doc->editor->marks().value(id, Mark::none); };
    // Compared with == in the cases, so a nudge has to end on the very double that the literal
    // gives, without rounding leftovers.
    const auto start = [](PanelFixture& f, PhraseId id) { return f.doc->editor->phraseById(id)->start; };
    const auto end = [](PanelFixture& f, PhraseId id) { return f.doc->editor->phraseById(id)->end; };
    // Changes a text and undoes it, which leaves the old text in place and one step to redo.
    // Without that step Ctrl+Shift+Z would have nothing to show.
    const auto edited = [](PanelFixture& f) {
        f.doc->editor->setText(2, QStringLiteral("правка"));
        f.doc->editor->undo();
    };
    // Five phrases: phrase i runs from 1.5 (i − 1) + 0.2 for one second.
    const Case cases[] = {
        {"Shift+Delete deletes", {{2}}, [](PanelFixture& f) { f.select(2, 2); },
            {P::Delete, Qt::Key_Delete, shift}, true, [&](PanelFixture& f) { return phraseCount(f) == 4; }},
        {"Delete alone removes the mark", {{2}}, [](PanelFixture& f) { f.select(2, 2); },
            {P::Delete, Qt::Key_Delete}, true,
            [&](PanelFixture& f) { return phraseCount(f) == 5 && f.doc->project->clips().empty(); }},
        {"Ctrl+Shift+Z redoes", {}, edited, {P::KeyZ, Qt::Key_Z, ctrl | shift}, true,
            [](PanelFixture& f) { return f.doc->editor->phraseById(2)->text == QStringLiteral("правка"); }},
        {"Ctrl+Я in the Russian layout is Ctrl+Z", {},
            [&](PanelFixture& f) { f.doc->editor->setText(2, QStringLiteral("правка")); },
            {P::KeyZ, 0x042F, ctrl, "я"}, true,
            [](PanelFixture& f) { return f.doc->editor->phraseById(2)->text == QStringLiteral("фраза 2"); }},
        {"Alt+Up is not handled", {}, [](PanelFixture& f) { f.select(3, 3); }, {P::ArrowUp, Qt::Key_Up, alt}, false,
            [](PanelFixture& f) { return f.doc->editor->focusedId() == 3; }},
        {"Left without Alt is not handled", {}, [](PanelFixture& f) { f.select(2, 2); },
            {P::ArrowLeft, Qt::Key_Left}, false, [&](PanelFixture& f) { return start(f, 2) == 1.7; }},
        {"Alt+Left moves the start 0.1 s earlier and the player onto it", {}, [](PanelFixture& f) { f.select(2, 2); },
            {P::ArrowLeft, Qt::Key_Left, alt}, true,
            [&](PanelFixture& f) { return start(f, 2) == 1.6 && !f.player.seeks.empty() && f.player.seeks.back() == 1.6; }},
        {"Ctrl+Alt+Right moves the end of the last selected", {}, [](PanelFixture& f) { f.select(2, 3); },
            {P::ArrowRight, Qt::Key_Right, ctrl | alt}, true,
            [&](PanelFixture& f) { return end(f, 3) == 4.3 && end(f, 2) == 2.7 && f.player.seeks.back() == 4.3; }},
        {"with Shift by one frame", {}, [](PanelFixture& f) { f.select(2, 3); },
            {P::ArrowRight, Qt::Key_Right, ctrl | alt | shift}, true, [&](PanelFixture& f) { return end(f, 3) == 4.24; }},
        {"Escape with several selected keeps the focused one", {}, [](PanelFixture& f) { f.select(2, 4); },
            {P::Escape, Qt::Key_Escape}, true, [](PanelFixture& f) { return f.selected() == Ids{4}; }},
        {"Escape with one selected is not handled", {}, [](PanelFixture& f) { f.select(2, 2); },
            {P::Escape, Qt::Key_Escape}, false, [](PanelFixture& f) { return f.selected() == Ids{2}; }},
        {"Ч is X", {}, [](PanelFixture& f) { f.select(2, 3); }, {P::KeyX, 0x0427, {}, "ч"}, true,
            [&](PanelFixture& f) { return f.doc->project->clips().size() == 2; }},
        {"Ю is the end mark", {}, [](PanelFixture& f) { f.select(3, 3); }, {P::Period, 0x042E, {}, "ю"}, true,
            [&](PanelFixture& f) { return markOf(f, 3) == Mark::end; }},
        {"Shift+= joins", {}, [](PanelFixture& f) { f.select(3, 3); }, {P::Equal, Qt::Key_Plus, shift, "+"}, true,
            [&](PanelFixture& f) { return markOf(f, 3) == Mark::join; }},
        {"numpad + joins", {}, [](PanelFixture& f) { f.select(3, 3); },
            {P::NumpadAdd, Qt::Key_Plus, Qt::KeypadModifier, "+"}, true,
            [&](PanelFixture& f) { return markOf(f, 3) == Mark::join; }},
        {"Х takes the start from the player", {}, [](PanelFixture& f) { f.select(2, 2); f.player.position = 1.9; },
            {P::BracketLeft, 0x0425, {}, "х"}, true, [&](PanelFixture& f) { return start(f, 2) == 1.9; }},
        {"Ctrl+X stops at the Ctrl/Alt barrier", {}, [](PanelFixture& f) { f.select(2, 2); },
            {P::KeyX, Qt::Key_X, ctrl}, false, [](PanelFixture& f) { return f.doc->project->clips().empty(); }},
        {"X without a focused phrase is not handled", {}, nullptr, {P::KeyX, Qt::Key_X, {}, "x"}, false,
            [](PanelFixture& f) { return f.doc->project->clips().empty(); }},
        {"Home without a focused phrase goes to the last", {}, nullptr, {P::Home, Qt::Key_Home}, true,
            [](PanelFixture& f) { return f.selected() == Ids{5} && f.player.seeks.back() == 5.8; }},
        {"Shift+Down extends", {}, [](PanelFixture& f) { f.select(2, 2); }, {P::ArrowDown, Qt::Key_Down, shift}, true,
            [](PanelFixture& f) { return f.selected() == (Ids{2, 3}) && f.doc->editor->focusedId() == 3; }},
        {"Down at the last stays and seeks again", {}, [](PanelFixture& f) { f.select(5, 5); },
            {P::ArrowDown, Qt::Key_Down}, true,
            [](PanelFixture& f) { return f.selected() == Ids{5} && f.player.seeks.size() == 1; }},
        {"Ctrl+A selects the visible", {}, [](PanelFixture& f) { f.select(2, 2); }, {P::KeyA, Qt::Key_A, ctrl}, true,
            [](PanelFixture& f) { return f.selected().size() == 5 && f.doc->editor->focusedId() == 5; }},
        {"Ctrl+K splits at the player", {}, [](PanelFixture& f) { f.select(2, 2); f.player.position = 2.2; },
            {P::KeyK, Qt::Key_K, ctrl}, true, [&](PanelFixture& f) { return phraseCount(f) == 6; }},
        {"Ctrl+F goes to the search field", {}, nullptr, {P::KeyF, Qt::Key_F, ctrl}, true,
            [](PanelFixture& f) { return f.panel->searchField()->hasFocus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each case, so marks, edits and undo steps of one case cannot reach the
        // next.
        make(evenPhrases(5), c.clips);
        // The player outlives make(), and the cases for "Х" and Ctrl+K give it a position that the
        // following ones must not see.
        player.position = std::nullopt;
        if (c.setup)
            c.setup(*this);
        // Cleared after the setup, so that the seeks counted are those of the stroke: "Down at the
        // last" expects exactly one.
        player.seeks.clear();
        EXPECT_EQ(press(c.stroke), c.handled);
        // The seek and the focus may follow the key through the event loop, so the outcome is
        // polled for up to 3 seconds instead of being read once.
        EXPECT_TRUE(waitUntil([&] { return c.after(*this); }, 3000));
    }
}

// While live phrases are set, the panel shows them in place of the project's. Arrows move a focus
// of their own, kept in the list and not in the editor, and the keys that would change or play the
// project are refused.
TEST_F(PanelFixture, TheLiveListTakesOnlyTheNavigationRows)
{
    make(evenPhrases(3), {{1}});
    panel->setLivePhrases(evenPhrases(4, QStringLiteral("живая")));
    EXPECT_EQ(panel->countText(), QStringLiteral("4 · распознаётся"));
    EXPECT_FALSE(child<QAbstractButton>("tabClips")->isEnabled());
    EXPECT_FALSE(child<QAbstractButton>("undo")->isEnabled());
    // The strokes below have to reach the list for their refusal to mean anything.
    panel->list()->setFocus();

    // With nothing focused yet, the first Down goes to phrase 1 and the next one to phrase 2.
    EXPECT_TRUE(press({P::ArrowDown, Qt::Key_Down}));
    EXPECT_EQ(panel->list()->liveFocusedId(), 1);
    // Shift does not extend on the live list; no project phrase is selected.
    EXPECT_TRUE(press({P::ArrowDown, Qt::Key_Down, Qt::ShiftModifier}));
    EXPECT_EQ(panel->list()->liveFocusedId(), 2);
    EXPECT_TRUE(selected().empty());
    // One stroke for each kind of row that must stay out: marking, snapping, undo, nudging an edge
    // and Escape.
    for (const Stroke& s : {Stroke{P::KeyX, Qt::Key_X, {}, "x"}, Stroke{P::KeyP, Qt::Key_P, {}, "p"},
             Stroke{P::KeyZ, Qt::Key_Z, Qt::ControlModifier}, Stroke{P::ArrowLeft, Qt::Key_Left, Qt::AltModifier},
             Stroke{P::Escape, Qt::Key_Escape}})
        EXPECT_FALSE(press(s)) << s.key;
    // Still the one clip from make(): the refused X has marked nothing.
    EXPECT_EQ(doc->project->clips().size(), 1u);

    // No value ends the live run. The count and the tabs then speak of the project again, which
    // the run has left as it was.
    panel->setLivePhrases(std::nullopt);
    EXPECT_EQ(panel->countText(), QStringLiteral("3 · клипов: 1"));
    EXPECT_TRUE(child<QAbstractButton>("tabClips")->isEnabled());
}

TEST_F(PanelFixture, TheLiveCountIsTheNumberOfLivePhrasesWhateverFiltersTheList)
{
    // A filter set before the run: the live list it filters may be empty, the count is not.
    const std::function<void(PanelFixture&)> filters[] = {
        [](PanelFixture& f) { f.child<QAbstractButton>("markedOnly")->click(); },
        [](PanelFixture& f) { f.panel->searchField()->setText(QStringLiteral("живая 2")); },
    };
    // Both filters would hide live phrases: the search "живая 2" fits one of the four, yet the
    // count has to say 4.
    for (const auto& filter : filters) {
        make(evenPhrases(3), {{1}});
        // Set before the live phrases arrive, since the case is a filter left over from earlier
        // work.
        filter(*this);
        panel->setLivePhrases(evenPhrases(4, QStringLiteral("живая")));
        EXPECT_EQ(child<QLabel>("phraseCount")->text(), QStringLiteral("4 · распознаётся"));
    }
}

// Narrows the panel in three steps and checks who gives up width first: the search field shrinks
// from 220 to 100 pixels, and the count is cut when the field can shrink no further.
TEST_F(PanelFixture, TheSearchFieldGivesWayBeforeTheCountIsCutAndItsHintFitsOrSaysLess)
{
    make(evenPhrases(3));
    // 901 phrases make the count long enough to compete with the field for room.
    panel->setLivePhrases(evenPhrases(901, QStringLiteral("живая")));
    auto* count = child<QLabel>("phraseCount");
    auto* search = child<QLineEdit>("phraseSearch");
    ASSERT_EQ(count->text(), QStringLiteral("901 · распознаётся"));
    // The width at which the whole text shows, taken once as the measure for all three cases.
    const int countWanted = count->sizeHint().width();
    const QString hint = QStringLiteral("Поиск (Ctrl+F)");
    struct Case {
        int width; // of the panel
        bool countWhole;
        int fieldFrom, fieldTo;
    };
    const Case cases[] = {
        {1000, true, 220, 220},
        {700, true, 101, 219}, // the field has given way, the count is whole
        {panel->minimumSizeHint().width(), false, 100, 100},
    };
    // Without margins the panel is as wide as the window, so the widths in the table can be set on
    // the window; the ASSERT on panel->width() below relies on it.
    window->layout()->setContentsMargins(0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, 600);
        // Resizing queues layout requests. They have to be delivered before the widths are read,
        // or the figures would belong to the case before.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(panel->width(), c.width);
        EXPECT_EQ(count->isVisible() && count->width() >= countWanted, c.countWhole) << count->width() << " of " << countWanted;
        EXPECT_GE(search->width(), c.fieldFrom);
        EXPECT_LE(search->width(), c.fieldTo);
        // Both rectangles are in the parent's coordinates, so this shows that the shrinking field
        // does not slide over the count.
        EXPECT_LE(count->geometry().right(), search->geometry().left()) << "side by side";
        // The hint is whole where it fits in the field, else the short one.
        const bool fits = search->fontMetrics().horizontalAdvance(hint) <= search->width() - 40;
        // At its full width the field must show the long hint, whatever the font says about
        // fitting.
        if (search->width() == 220) {
            EXPECT_EQ(search->placeholderText(), hint);
        }
        // The hint counts as fitting when its text is at most the field's width less 40 pixels, so
        // a field of 100 has room for 60. The font of the machine decides, hence the measurement
        // in place of a fixed case.
        if (!fits) {
            EXPECT_EQ(search->placeholderText(), QStringLiteral("Поиск"));
        }
    }
}

namespace {

// Runs the event loop until everything queued before this call has run.
bool oneTurn()
{
    bool ran = false;
    // A timer of zero goes off when the loop has dealt with the events already waiting. A test
    // that expects something not to happen can thus be sure that a queued focus change had its
    // turn.
    QTimer::singleShot(0, [&ran] { ran = true; });
    return waitUntil([&] { return ran; });
}

} // namespace

// Switching tabs queues a focus change to the list of the new tab. If something else asks for the
// focus in the meantime, that later wish must hold once the queue has run.
TEST_F(PanelFixture, AFocusAskedForWinsOverTheQueuedOneOfTheTabSwitch)
{
    make(evenPhrases(5), {{2}, {4}});
    // Stands in the window but outside the panel, and belongs to the window through the layout.
    auto* outside = new QLineEdit;
    window->layout()->addWidget(outside);
    select(2, 2);
    QTest::mouseClick(child<QAbstractButton>("tabClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->clipsPanel()->list()->hasFocus(); }));

    // Ctrl+F from the clips tab: what is typed next is a search word, not the list's key "Х".
    player.position = 1.9;
    ASSERT_TRUE(press({P::KeyF, Qt::Key_F, Qt::ControlModifier}));
    // Gives the queued focus change its chance to take the focus away from the search field;
    // without this turn the checks below would pass too early.
    ASSERT_TRUE(oneTurn());
    EXPECT_FALSE(panel->clipsTab());
    EXPECT_TRUE(panel->searchField()->hasFocus());
    EXPECT_TRUE(press({P::BracketLeft, 0x0425, {}, "х"}));
    EXPECT_EQ(panel->searchText(), QStringLiteral("х"));
    // With the player at 1.9, "Х" taken by the list would have moved this start to 1.9. It stays
    // at 1.7, so the letter went into the field.
    EXPECT_EQ(doc->editor->phraseById(2)->start, 1.7);

    // A recognition run that starts while the clips tab is shown: the focus stays outside the
    // panel; from the clips list it goes to the phrase list.
    for (const bool fromClips : {false, true}) {
        SCOPED_TRACE(fromClips);
        // Ends the live run of the pass before, because the clips tab is closed to the user while
        // one is on.
        panel->setLivePhrases(std::nullopt);
        panel->onTabChanged(true);
        ASSERT_TRUE(oneTurn()); // the clips list takes the focus as it shows
        if (!fromClips)
            outside->setFocus();
        // Starting the run leaves the clips tab by itself. Who has the focus afterwards depends on
        // who had it before: the clips list hands it to the phrase list, a field outside keeps it.
        panel->setLivePhrases(evenPhrases(2, QStringLiteral("живая")));
        ASSERT_TRUE(oneTurn());
        EXPECT_FALSE(panel->clipsTab());
        EXPECT_TRUE(fromClips ? panel->list()->hasFocus() : outside->hasFocus());
    }
}

// The panel's key map and the search field share the keyboard. This goes through the keys that
// stay with the field, then through the ways out of it: Enter, Escape, and Enter when nothing
// matches.
TEST_F(PanelFixture, KeysTypedInTheSearchFieldStayThere)
{
    make(phrases({{1, 0, 1, QStringLiteral("ёлка")}, {2, 2, 3, QStringLiteral("берёза")}, {3, 4, 5, QStringLiteral("сосна")},
        {4, 6, 7, QStringLiteral("Ёлочка")}}));
    select(2, 2);
    ASSERT_TRUE(press({P::KeyF, Qt::Key_F, Qt::ControlModifier}));
    QLineEdit* search = panel->searchField();
    ASSERT_TRUE(search->hasFocus());
    // Up, PageDown and X are the field's, not the list's.
    EXPECT_TRUE(press({P::ArrowUp, Qt::Key_Up}));
    EXPECT_TRUE(press({P::PageDown, Qt::Key_PageDown}));
    EXPECT_TRUE(press({P::KeyX, Qt::Key_X, {}, "x"}));
    EXPECT_TRUE(press({P::F1, Qt::Key_F1}));
    // Neither Up nor PageDown has moved the selection and X has made no clip; it was typed into
    // the field instead.
    EXPECT_EQ(selected(), Ids{2});
    EXPECT_TRUE(doc->project->clips().empty());
    EXPECT_EQ(search->text(), QStringLiteral("x"));
    EXPECT_TRUE(search->hasFocus());

    // The case does not matter: "ЁЛ" finds "ёлка" and "Ёлочка", phrases 1 and 4 of the four.
    search->setText(QStringLiteral("ЁЛ"));
    EXPECT_EQ(panel->countText(), QStringLiteral("найдено 2 из 4"));
    // Ctrl+A selects only the matches.
    panel->list()->setFocus();
    EXPECT_TRUE(press({P::KeyA, Qt::Key_A, Qt::ControlModifier}));
    // The focus has to be on the list for this, since in the field Ctrl+A would select the typed
    // text. Phrases 2 and 3 are hidden by the search and stay out.
    EXPECT_EQ(selected(), (Ids{1, 4}));

    // Numpad Enter does not leave the field; Enter goes to the first match.
    search->setFocus();
    EXPECT_TRUE(press({P::NumpadEnter, Qt::Key_Enter, Qt::KeypadModifier}));
    EXPECT_TRUE(search->hasFocus());
    // Emptied so that the wait below can be satisfied just by the seek that Enter causes.
    player.seeks.clear();
    EXPECT_TRUE(press({P::Enter, Qt::Key_Return}));
    EXPECT_TRUE(panel->list()->hasFocus());
    EXPECT_EQ(selected(), Ids{1});
    EXPECT_TRUE(waitUntil([&] { return !player.seeks.empty(); }));

    // Esc empties the search and returns to the list.
    search->setFocus();
    EXPECT_TRUE(press({P::Escape, Qt::Key_Escape}));
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(panel->list()->hasFocus());
    // Without a search the count drops "найдено … из …" and gives the plain number.
    EXPECT_EQ(panel->countText(), QStringLiteral("4"));

    // Enter with no match only moves the focus.
    search->setText(QStringLiteral("дуб"));
    search->setFocus();
    EXPECT_TRUE(press({P::Enter, Qt::Key_Return}));
    EXPECT_TRUE(panel->list()->hasFocus());
    // No match to go to, so the selection from before is kept rather than emptied.
    EXPECT_EQ(selected(), Ids{1});
}

// The arguments are, in order: several phrases selected, the text was corrected, peaks are there,
// and the player's position if it has one. The items are a plain function of these four, so no
// panel is needed.
TEST(PhraseMenu, ItemsForOneAndSeveralPhrases)
{
    // Turns the menu into a list of texts that compares at a glance: a dash for a divider, "
    // [off]" after an item that is shown but disabled.
    const auto labels = [](const std::vector<PhraseMenuItem>& items) {
        QStringList out;
        for (const PhraseMenuItem& item : items)
            out << (item.isDivider() ? QStringLiteral("—") : item.label + (item.enabled ? QString() : QStringLiteral(" [off]")));
        return out;
    };
    // The position 12.5 goes into the label of the shift as 00:00:12.500.
    EXPECT_EQ(labels(phraseMenuItems(false, true, true, 12.5)),
        (QStringList{QStringLiteral("Воспроизвести фразу    Пробел"), QStringLiteral("Послушать клип    Ctrl+Пробел"),
            QStringLiteral("—"), QStringLiteral("Править текст    Enter"), QStringLiteral("Вернуть текст как было"),
            QStringLiteral("Разделить по месту плеера    Ctrl+K"), QStringLiteral("Слить со следующей    Ctrl+J"),
            QStringLiteral("Удалить фразу    Shift+Delete"), QStringLiteral("Подтянуть границы к паузам    P"),
            QStringLiteral("—"), QStringLiteral("Фраза начинается сейчас (00:00:12.500) — сдвинуть её и все следующие"),
            QStringLiteral("… — сдвинуть все фразы"), QStringLiteral("—"), QStringLiteral("Клип из одной фразы    X"),
            QStringLiteral("В склейку    +"), QStringLiteral("Последняя в склейке    ."), QStringLiteral("Снять отметку    0")}));
    // Several: no text, restore, split or "."; without peaks the snap is off; no position, no shifts.
    EXPECT_EQ(labels(phraseMenuItems(true, true, false, std::nullopt)),
        (QStringList{QStringLiteral("Воспроизвести выделенное    Пробел"), QStringLiteral("Послушать клип    Ctrl+Пробел"),
            QStringLiteral("—"), QStringLiteral("Слить выделенные в одну    Ctrl+J"), QStringLiteral("Удалить выделенные    Shift+Delete"),
            QStringLiteral("Подтянуть границы выделенных к паузам    P [off]"), QStringLiteral("—"),
            QStringLiteral("Каждую — отдельным клипом    X"), QStringLiteral("Склеить в один клип    +"),
            QStringLiteral("Снять отметку    0")}));
    // "restore" only for a corrected phrase.
    EXPECT_FALSE(labels(phraseMenuItems(false, false, true, std::nullopt)).contains(QStringLiteral("Вернуть текст как было")));
}

// The result holds, in order, how many phrases moved, how many were on pauses already, the ids for
// which no pause was found and how many had no readable audio.
TEST(PhraseMenu, SnapAndShiftMessages)
{
    struct Case {
        vantrel::project::SnapResult result;
        const char* expected;
    };
    // Parts that are zero are left out, and the offer to undo comes only when something moved. In
    // the first case {4, 5} counts as 2 phrases without a pause; in the third nothing moved, so
    // the message ends without Ctrl+Z.
    const Case cases[] = {
        {{3, 1, {4, 5}, 0}, "Подтянуто к паузам: 3. Уже на паузах: 1. Паузы рядом не нашлось: 2 — они выделены. Отменить — Ctrl+Z."},
        {{0, 0, {}, 0}, "Ничего не сдвинуто."},
        {{0, 2, {}, 1}, "Ничего не сдвинуто. Уже на паузах: 2. Звук не прочитан: 1."},
        {{1, 0, {}, 3}, "Подтянуто к паузам: 1. Звук не прочитан: 3. Отменить — Ctrl+Z."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snapMessage(c.result), QString::fromUtf8(c.expected));
    // The shift is written with its sign, a decimal comma and three digits. No value means that no
    // shift was applied.
    EXPECT_EQ(shiftMessage(2.5), QStringLiteral("Сдвинуто на +2,500 с. Отменить — Ctrl+Z."));
    EXPECT_EQ(shiftMessage(-2.0), QStringLiteral("Сдвинуто на -2,000 с. Отменить — Ctrl+Z."));
    EXPECT_EQ(shiftMessage(std::nullopt), QStringLiteral("Ничего не сдвинуто."));
}

// Opens the real context menu and picks items by triggering their actions. It covers which phrases
// the menu acts on, what the shifts do to the times, and that the list gets the focus back however
// the menu closes.
TEST_F(PanelFixture, MenuSelectsTheClickedPhraseShiftsByTheAppliedDeltaAndRefocuses)
{
    make(phrases({{1, 1, 2, QStringLiteral("один")}, {2, 10, 11, QStringLiteral("два")}, {3, 12, 13, QStringLiteral("три")},
        {4, 14, 15, QStringLiteral("четыре")}}));
    QMenu* menu = nullptr;
    // The menu is created inside the panel, and this signal is the way to get hold of it.
    QObject::connect(panel, &PhrasePanel::menuOpened, panel, [&](QMenu* m) { menu = m; });
    // Forgets the menu of the time before first, so the wait cannot be satisfied by one that is
    // already closed.
    const auto open = [&](PhraseId id) {
        menu = nullptr;
        panel->showContextMenu(doc->editor->phraseById(id), window->mapToGlobal(QPoint(100, 100)));
        return waitUntil([&] { return menu && menu->isVisible(); });
    };
    // The offscreen platform leaves no window active after a popup; a desktop returns to the window.
    const auto close = [&] {
        menu->hide();
        window->activateWindow();
    };
    // Looks for the item by its data, since the labels change with the position and the number of
    // phrases. Gives false when the menu has no such item.
    const auto choose = [&](const QString& value) {
        for (QAction* action : menu->actions())
            if (action->data().toString() == value) {
                // Triggering an action from code does not close the menu as a click would, so
                // close() follows.
                action->trigger();
                close();
                return true;
            }
        return false;
    };
    // Collects the data values of the items and not their visible texts, without the dividers.
    const auto labels = [&] {
        QStringList out;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                out << action->data().toString();
        return out;
    };

    // Outside a selection of three: only the clicked phrase, the player on its start less the pad.
    select(2, 4);
    player.position = 12.5;
    ASSERT_TRUE(open(1));
    EXPECT_EQ(selected(), Ids{1});
    // back() needs at least one seek, so an empty list has to stop the test here.
    ASSERT_FALSE(player.seeks.empty());
    // Phrase 1 starts at 1, less the pad of 0.4.
    EXPECT_DOUBLE_EQ(player.seeks.back(), 0.6);
    EXPECT_TRUE(labels().contains(QStringLiteral("split")));
    close(); // dismissed: nothing changes, the list has the focus again
    EXPECT_TRUE(waitUntil([&] { return panel->list()->hasFocus(); }));
    // Selecting a phrase and moving the player are no edits and leave nothing to undo.
    EXPECT_EQ(doc->editor->undoDepth(), 0);

    // Inside the selection: kept, the labels for several.
    select(2, 4);
    ASSERT_TRUE(open(3));
    // The clicked phrase belongs to the selection, so all three stay selected and the menu loses
    // the items for a single phrase.
    EXPECT_EQ(selected(), (Ids{2, 3, 4}));
    EXPECT_FALSE(labels().contains(QStringLiteral("text")));
    EXPECT_FALSE(labels().contains(QStringLiteral(".")));
    close();

    // The position read before the menu moved the player: 12.5 − 10.
    select(2, 2);
    // Drops older messages so that the comparison below sees just the one of the shift.
    takeSnacks();
    ASSERT_TRUE(open(2));
    ASSERT_TRUE(choose(QStringLiteral("shift-from")));
    // Phrase 2 goes from 10 to 12.5 and the later ones move by the same 2.5, so phrase 4 goes from
    // 14 to 16.5, while phrase 1 before it stays at 1.
    ASSERT_TRUE(waitUntil([&] { return doc->editor->phraseById(2)->start == 12.5; }));
    EXPECT_EQ(doc->editor->phraseById(1)->start, 1.0);
    EXPECT_EQ(doc->editor->phraseById(4)->start, 16.5);
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Сдвинуто на +2,500 с. Отменить — Ctrl+Z.")});
    EXPECT_TRUE(waitUntil([&] { return panel->list()->hasFocus(); }));

    // Shifting all phrases earlier than 0 moves them by what the first can go.
    player.position = 0.0;
    ASSERT_TRUE(open(2));
    // Putting phrase 2, now at 12.5, onto 0 would take −12.5. Phrase 1 starts at 1 and can go back
    // by 1 only, so all move by −1 and the message names that applied shift, not the one asked
    // for.
    ASSERT_TRUE(choose(QStringLiteral("shift-all")));
    ASSERT_TRUE(waitUntil([&] { return doc->editor->phraseById(1)->start == 0.0; }));
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Сдвинуто на -1,000 с. Отменить — Ctrl+Z.")});
    // Nothing left to move: no offer to undo.
    const int depth = doc->editor->undoDepth();
    ASSERT_TRUE(open(1));
    ASSERT_TRUE(choose(QStringLiteral("shift-all")));
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Ничего не сдвинуто.")});
    // A shift that moves nothing must not leave an empty undo step behind.
    EXPECT_EQ(doc->editor->undoDepth(), depth);
}

// Pads belong to a clip, so when the selection lies in one clip the whole clip is played with its
// own pads. A selection across clips is played as its own span with the pads of the project.
TEST_F(PanelFixture, PlayingWithPadsCoversTheWholeClip)
{
    make(evenPhrases(5), {{2, 3, 4}});
    // One phrase of a three-phrase clip with its own pads: the whole clip with them.
    doc->editor->setClipPads(doc->project->clips()[0]->key, 0.2, 0.5);
    select(3, 3);
    awaitResult(panel->playSelectionWithPads());
    ASSERT_EQ(player.ranges.size(), 1u);
    // The clip of phrases 2 to 4 runs from 1.7 to 5.7. With its pads of 0.2 and 0.5 that is 1.5 to
    // 6.2, although only phrase 3 is selected.
    EXPECT_DOUBLE_EQ(player.ranges[0].first, 1.7 - 0.2);
    EXPECT_DOUBLE_EQ(player.ranges[0].second, 5.7 + 0.5);
    // Pressed during playback it only pauses.
    awaitResult(panel->playSelectionWithPads());
    EXPECT_EQ(player.ranges.size(), 1u);
    EXPECT_FALSE(player.isPlaying());
    // A selection over two clips: its span with the project's pads.
    doc->editor->setMark({5}, Mark::single);
    select(4, 5);
    awaitResult(panel->playSelectionWithPads());
    ASSERT_EQ(player.ranges.size(), 2u);
    // Phrase 4 starts at 4.7 and phrase 5 ends at 7.2. With the project's pads of 0.4 and 0.7 the
    // range is 4.3 to 7.9; the rest of the first clip is left out.
    EXPECT_DOUBLE_EQ(player.ranges[1].first, 4.7 - 0.4);
    EXPECT_DOUBLE_EQ(player.ranges[1].second, 7.2 + 0.7);
    // Space toggles; the strip's play button starts the selection again even while playing.
    EXPECT_TRUE(press({P::Space, Qt::Key_Space, {}, " "}));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(press({P::Space, Qt::Key_Space, {}, " "}));
    EXPECT_TRUE(player.isPlaying());
    QTest::mouseClick(child<QAbstractButton>("playSelection"), Qt::LeftButton);
    // Two ranges from the calls above, one from the second Space, since the first only paused, and
    // one from the button, which starts anew where Space would have paused.
    EXPECT_EQ(player.ranges.size(), 4u);
    EXPECT_TRUE(panel->list()->hasFocus());
}

// Phrase 1 runs from 1 to 3. The project is shared by all cases, so the one that really splits, at
// 2.0, comes last and raises the count from 2 to 3.
TEST_F(PanelFixture, SplitAtThePlayerAndItsMessage)
{
    make(phrases({{1, 1, 3, QStringLiteral("раз два")}, {2, 4, 5, QStringLiteral("три")}}));
    select(1, 1);
    struct Case {
        std::optional<double> position;
        std::size_t phrases;
        bool message;
    };
    // At 1.03, just 0.03 seconds into the phrase, and without a position nothing is split and the
    // hint does not appear. At 3.5, in the gap between the phrases, the hint asks for a place
    // inside the phrase.
    const Case cases[] = {{1.03, 2, false}, {std::nullopt, 2, false}, {3.5, 2, true}, {2.0, 3, false}};
    for (const Case& c : cases) {
        player.position = c.position;
        takeSnacks();
        // Without an argument the place comes from the player, which is what the cases vary.
        awaitResult(panel->splitAtPlayer(std::nullopt));
        EXPECT_EQ(doc->project->phrases().size(), c.phrases);
        EXPECT_EQ(takeSnacks().contains(QStringLiteral("Поставьте плеер внутрь выбранной фразы — там, где её разделить.")),
            c.message);
    }
}

TEST_F(PanelFixture, SnapWithoutPeaksSaysSoAndTheStripFollowsTheTarget)
{
    make(evenPhrases(3));
    EXPECT_EQ(panel->stripSummary(), QStringLiteral("Фраза не выбрана"));
    select(2, 2);
    EXPECT_TRUE(press({P::KeyP, 0x0417, {}, "з"})); // З is P
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Без ffmpeg звук не прочитать — подтянуть к паузам нечем.")});
    // A snap that cannot start must not leave the panel busy, or later ones would be ignored.
    EXPECT_FALSE(panel->snapBusy());

    EXPECT_EQ(panel->stripSummary(), QStringLiteral("Фраза 2: 00:00:01.700 – 00:00:02.700 (1,00 с)"));
    select(1, 3);
    // For several phrases the strip gives the span from the start of the first, 0.2, to the end of
    // the last, 4.2.
    EXPECT_EQ(panel->stripSummary(), QStringLiteral("Выделено фраз: 3 · 00:00:00.200 – 00:00:04.200"));
}

// Infinity and NaN cannot be formatted as a time. Each such bound becomes a dash, and so does the
// length, because a difference with either of them is not finite.
TEST_F(PanelFixture, TheStripWritesADashForATimeThatIsNotFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Row> rows;
        PhraseId last; // phrases 1 to last selected
        bool clipsTab;
        QString summary;
    };
    // In the clip case the start still shows its pad, 1 − 0.4 = 0.6, while the end stays infinite
    // with any pad added and is written as a dash.
    const Case cases[] = {
        {"an endless phrase", {{1, 1, inf, "a"}}, 1, false, QStringLiteral("Фраза 1: 00:00:01.000 – — (— с)")},
        {"a start that is no number", {{1, nan, 2, "a"}}, 1, false, QStringLiteral("Фраза 1: — – 00:00:02.000 (— с)")},
        {"several", {{1, 1, 2, "a"}, {2, 3, nan, "b"}}, 2, false, QStringLiteral("Выделено фраз: 2 · 00:00:01.000 – —")},
        {"a clip", {{1, 1, inf, "a"}}, 1, true, QStringLiteral("Клип 1 из 1: 00:00:00.600 – — (— с, с запасами)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(phrases(c.rows), {{1}});
        select(1, c.last);
        if (c.clipsTab)
            panel->onTabChanged(true);
        EXPECT_EQ(panel->stripSummary(), c.summary);
    }
}

// Phrases and clips share one selection in the editor. Going to the clips widens it to the clip of
// the focused phrase; going back leaves it as it is.
TEST_F(PanelFixture, TabsSelectTheClipOfTheFocusedPhraseAndShowClipPhrasesComesBack)
{
    make(evenPhrases(6), {{1}, {3, 4}, {6}});
    select(4, 4);
    QTest::mouseClick(child<QAbstractButton>("tabClips"), Qt::LeftButton);
    EXPECT_TRUE(panel->clipsTab());
    EXPECT_EQ(selected(), (Ids{3, 4}));
    // The clip of phrases 3 and 4 runs from 3.2 to 5.7. With the pads of 0.4 and 0.7 that is 2.8
    // to 6.4, or 3.6 seconds.
    EXPECT_EQ(panel->stripSummary(), QStringLiteral("Клип 2 из 3: 00:00:02.800 – 00:00:06.400 (3,6 с, с запасами)"));
    EXPECT_TRUE(waitUntil([&] { return panel->clipsPanel()->list()->hasFocus(); }));
    EXPECT_FALSE(child<QWidget>("phraseSearch")->isVisible());

    // Previous clip, next clip, clamped.
    QTest::mouseClick(child<QAbstractButton>("previousClip"), Qt::LeftButton);
    EXPECT_EQ(selected(), Ids{1});
    QTest::mouseClick(child<QAbstractButton>("previousClip"), Qt::LeftButton);
    // Already at the first clip, so "previous" stays there and does not wrap round to the last.
    EXPECT_EQ(selected(), Ids{1});
    EXPECT_TRUE(panel->clipsPanel()->list()->hasFocus()); // the strip takes no focus

    // Without a current clip, "previous" goes to the last.
    doc->editor->selectOnly(2);
    // Phrase 2 belongs to no clip, so the clips tab has no current one.
    EXPECT_EQ(panel->stripSummary(), QStringLiteral("Клип не выбран"));
    QTest::mouseClick(child<QAbstractButton>("previousClip"), Qt::LeftButton);
    EXPECT_EQ(selected(), Ids{6});

    // Back to the phrases: the selection stays.
    QTest::mouseClick(child<QAbstractButton>("tabPhrases"), Qt::LeftButton);
    EXPECT_FALSE(panel->clipsTab());
    EXPECT_EQ(selected(), Ids{6});

    // Showing a clip's phrases clears the search and the filter and selects them.
    panel->searchField()->setText(QStringLiteral("нет такой"));
    child<QAbstractButton>("markedOnly")->click();
    EXPECT_TRUE(panel->markedOnly());
    panel->onTabChanged(true);
    // Both the search and the filter are set at this point and the search fits no phrase, so the
    // phrases of the clip could not be seen unless both are cleared.
    panel->showClipPhrases(*doc->project->clips()[1]);
    EXPECT_FALSE(panel->clipsTab());
    EXPECT_TRUE(panel->searchText().isEmpty());
    EXPECT_FALSE(panel->markedOnly());
    EXPECT_EQ(selected(), (Ids{3, 4}));
    EXPECT_TRUE(waitUntil([&] { return panel->list()->hasFocus(); }));
}

// Walks the focus with Tab and compares the object names. Undo and redo are missing from the first
// list because disabled buttons are skipped.
TEST_F(PanelFixture, TabVisitsTheStripAndTheToolbarInReadingOrder)
{
    make(evenPhrases(3));
    const QStringList phrasesTab{"previousPhrase", "playSelection", "pausePhrase", "nextPhrase", "playWithPads",
        "tabPhrases", "tabClips", "phraseSearch", "markedOnly", "keysHelp", "phraseList"};
    // Joined into one standard string, so that a failure prints readable names.
    EXPECT_EQ(tabCycle().join(' ').toStdString(), phrasesTab.join(' ').toStdString());
    // Backwards the walk starts from the list as well and ends on it. So the last name is left out
    // of the reversed order, which then begins with keysHelp, and is added again at the end.
    QStringList back(phrasesTab.rbegin() + 1, phrasesTab.rend());
    back << "phraseList";
    EXPECT_EQ(tabCycle(true).join(' ').toStdString(), back.join(' ').toStdString());

    // Undo joins once there is something to undo.
    doc->editor->setText(2, QStringLiteral("правка"));
    QStringList withUndo = phrasesTab;
    // Only undo joins: the edit leaves nothing to redo.
    withUndo.insert(withUndo.indexOf("keysHelp"), "undo");
    EXPECT_EQ(tabCycle().join(' ').toStdString(), withUndo.join(' ').toStdString());

    // A click on a button leaves the focus where the keys go.
    QTest::mouseClick(child<QAbstractButton>("nextPhrase"), Qt::LeftButton);
    // The buttons can be reached with Tab, but a click must not take the focus from the list, or
    // the next key would press the button.
    EXPECT_TRUE(panel->list()->hasFocus());
}

// A button reached with Tab keeps plain Space and Enter for itself; other keys go on to the
// panel's map. Phrase 2 of six is the start, which leaves room for the three steps to 3, 4 and 5.
TEST_F(PanelFixture, AFocusedButtonTakesSpaceAndEnterAndLeavesTheOtherKeysToTheMap)
{
    make(evenPhrases(6));
    select(2, 2);
    auto* next = child<QAbstractButton>("nextPhrase");
    next->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return next->hasFocus(); }));

    EXPECT_TRUE(press({P::ArrowDown, Qt::Key_Down}));
    EXPECT_EQ(doc->editor->focusedId(), 3) << "the arrow moves the phrase, not the focus";
    // The result is not checked, just that the focus stays: by default Qt would use the arrow to
    // move between buttons.
    press({P::ArrowRight, Qt::Key_Right});
    EXPECT_TRUE(next->hasFocus()) << "nor does the other arrow";
    EXPECT_TRUE(press({P::Space, Qt::Key_Space, {}, " "}));
    EXPECT_EQ(doc->editor->focusedId(), 4) << "Space presses the button";
    EXPECT_TRUE(player.ranges.empty()) << "and does not play";
    EXPECT_TRUE(press({P::Enter, Qt::Key_Return}));
    EXPECT_EQ(doc->editor->focusedId(), 5) << "so does Enter";
    EXPECT_FALSE(panel->list()->isEditing()) << "instead of opening the edit";
    EXPECT_TRUE(press({P::Space, Qt::Key_Space, Qt::ControlModifier, " "}));
    // With Ctrl the same Space is no longer the button's and plays the selection, which adds the
    // first range.
    EXPECT_EQ(player.ranges.size(), 1u) << "Ctrl+Space is the map's";
    EXPECT_TRUE(press({P::KeyZ, Qt::Key_Z, Qt::ControlModifier, "z"}));
    EXPECT_TRUE(next->hasFocus());

    auto* clipsTab = child<QAbstractButton>("tabClips");
    clipsTab->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return clipsTab->hasFocus(); }));
    EXPECT_TRUE(press({P::Enter, Qt::Key_Return}));
    EXPECT_TRUE(panel->clipsTab());
    auto* phrasesTab = child<QAbstractButton>("tabPhrases");
    phrasesTab->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return phrasesTab->hasFocus(); }));
    EXPECT_TRUE(press({P::Space, Qt::Key_Space, {}, " "}));
    EXPECT_FALSE(panel->clipsTab());
}

// Space on "Отменить" until nothing is left to undo: the button, disabled, hands the focus to
// the list, not to "Вернуть", which the next Space would press.
TEST_F(PanelFixture, TheLastUndoByKeyboardLeavesTheFocusOnTheList)
{
    // One mark makes one undo step, so the first Space already uses up the last step and disables
    // the button that has the focus.
    make(evenPhrases(3));
    select(1, 1);
    doc->editor->markSelection(Mark::single);
    auto* undo = child<QAbstractButton>("undo");
    undo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return undo->hasFocus(); }));
    EXPECT_TRUE(press({P::Space, Qt::Key_Space, {}, " "}));
    EXPECT_FALSE(doc->editor->canUndo());
    EXPECT_TRUE(panel->list()->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    // Redo brings the step back; the undo button, enabled again, takes its focus back.
    EXPECT_TRUE(press({P::KeyY, Qt::Key_Y, Qt::ControlModifier, "y"}));
    EXPECT_TRUE(doc->editor->canUndo());
    // The focus returns to the button because it lost it by being disabled and not by the user's
    // choice.
    EXPECT_TRUE(undo->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
}

TEST_F(PanelFixture, KeysHelpListsItsRowsAndGivesTheFocusBack)
{
    make(evenPhrases(3));
    EXPECT_TRUE(press({P::F1, Qt::Key_F1}));
    QDialog* help = nullptr;
    // The dialog is a child of the panel and appears through the event loop, so it is looked up
    // again on each poll until it is visible.
    ASSERT_TRUE(waitUntil([&] {
        help = panel->findChild<QDialog*>(QStringLiteral("keysHelp"));
        return help && help->isVisible();
    }));
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Клавиши списка фраз"));
    vantrel::ui::testing::expectInsideScreen(help);
    QStringList texts;
    for (QLabel* label : help->findChildren<QLabel*>())
        texts << label->text();
    // 46 + 6 + 1 = 53 labels. A new row in the help adds two, so the 23 has to grow with it.
    EXPECT_EQ(texts.size(), 2 * 23 + 6 + 1); // 23 pairs, 6 headings, the note
    EXPECT_TRUE(texts.contains(QStringLiteral("[  ]")));
    QTest::mouseClick(help->findChild<QAbstractButton*>(QStringLiteral("understood")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return panel->list()->hasFocus(); }));
}

namespace {

// A fake ffmpeg for the peaks cache: one bucket of silence per run, held while hold-<bucket> exists.
QString silenceBody(const QString& dir)
{
    // The script finds the argument after -ss, cuts off its fraction and divides by 30 to get the
    // bucket: 130 gives 4, 150 gives 5. It waits at most 600 × 0.05 = 30 seconds for the hold file
    // to go, so a failed test leaves no process hanging. %1 is the one place that arg() fills; the
    // %% of the shell stays as it is.
    return QStringLiteral(R"(d='%1'
b=0; prev=
for a in "$@"; do
  if [ "$prev" = "-ss" ]; then b=$(( ${a%%.*} / 30 )); fi
  prev=$a
done
i=0
while [ -e "$d/hold-$b" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
head -c 960000 /dev/zero
exit 0)")
        .arg(dir);
}

} // namespace

// The hold files keep the fake ffmpeg waiting, which gives the test control over the moment at
// which the audio arrives. While it waits, the first snap is surely unfinished and a second one
// can be tried.
TEST_F(PanelFixture, SnapLoadsTheMissingAudioFirstAndIgnoresASecondSnapMeanwhile)
{
    QTemporaryDir dir;
    const QString script = QDir(dir.path()).filePath(QStringLiteral("ffmpeg"));
    {
        // The inner block closes the file, so the script is complete on disk and no longer open
        // for writing when the cache runs it.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + silenceBody(dir.path()) + "\n").toUtf8());
    }
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    vantrel::media::MediaTools tools;
    tools.ffmpeg = script;
    // The video need not exist: the script looks at nothing but the -ss argument.
    vantrel::media::PeaksCache peaks(1, tools, QStringLiteral("/v/a.mp4"), QDir(dir.path()).filePath(QStringLiteral("project")));
    // Creates or removes the file that the script for this bucket waits on.
    const auto hold = [&](int bucket, bool on) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("hold-%1").arg(bucket));
        if (on)
            QFile(path).open(QIODevice::WriteOnly);
        else
            QFile::remove(path);
    };

    // One phrase in each of five buckets; silence everywhere, so no pause is found next to any.
    make(phrases({{1, 10, 11, QStringLiteral("a")}, {2, 40, 41, QStringLiteral("b")}, {3, 70, 71, QStringLiteral("c")},
        {4, 100, 101, QStringLiteral("d")}, {5, 130, 131, QStringLiteral("e")}}));
    // Set after make(), because each make() builds a new panel that knows no peaks.
    panel->setPeaks(&peaks);
    // The starts 10, 40, 70, 100 and 130 divided by 30 give buckets 0 to 4, so five pieces are
    // missing and the message speaks of 5.
    select(1, 5);
    for (int b = 0; b < 5; ++b)
        hold(b, true);
    // The buckets are held before this call; otherwise the audio could be there before the busy
    // state is checked.
    QFuture<bool> snap = panel->snapToPauses();
    EXPECT_TRUE(panel->snapBusy());
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Читаю звук: кусков 5…")});
    // A second snap while the first waits for audio does nothing.
    EXPECT_TRUE(press({P::KeyP, Qt::Key_P, {}, "p"}));
    // No second message and no second run: the key is taken but has no effect while the panel is
    // busy.
    EXPECT_TRUE(takeSnacks().isEmpty());
    for (int b = 0; b < 5; ++b)
        hold(b, false);
    // Up to 60 seconds, since five runs of the script have to finish first.
    EXPECT_TRUE(awaitResult(snap, 60000));
    EXPECT_FALSE(panel->snapBusy());
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Ничего не сдвинуто. Паузы рядом не нашлось: 5 — они выделены.")});
    EXPECT_EQ(selected(), (Ids{1, 2, 3, 4, 5}));
    // No phrase has moved, so the snap must not add an undo step.
    EXPECT_EQ(doc->editor->undoDepth(), 0);

    // Two phrases over cached audio and one new bucket: no reading message first.
    make(phrases({{1, 10, 11, QStringLiteral("a")}, {2, 150, 151, QStringLiteral("b")}}));
    panel->setPeaks(&peaks);
    select(1, 2);
    // Phrase 2 starts at 150, which is bucket 5. Bucket 0 for phrase 1 is still in the cache from
    // the first snap, so a single piece is missing.
    hold(5, true);
    snap = panel->snapToPauses();
    // Checked while bucket 5 is still held, so the silence is not owed to audio that came quickly.
    EXPECT_TRUE(takeSnacks().isEmpty());
    hold(5, false);
    EXPECT_TRUE(awaitResult(snap, 60000));
    EXPECT_EQ(takeSnacks(), QStringList{QStringLiteral("Ничего не сдвинуто. Паузы рядом не нашлось: 2 — они выделены.")});
}
