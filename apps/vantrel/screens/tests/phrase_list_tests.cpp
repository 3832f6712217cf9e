/*
 * Drives PhraseListView with Qt events in a shown window and checks what they do to the editor's
 * selection and texts, to the calls FakePlayer logs and to the keys that reach the enclosing
 * panel. Each test first calls make, which builds the project, the window and the view, then
 * clicks, types or moves the fake playback. Rows are addressed by their index among the visible
 * phrases, but selections and texts by phrase id; in evenPhrases the id is the index plus one.
 * Results that come through the event loop are awaited with waitUntil.
 */
#include "phrase_fixture.h"

#include "screens/keys/focus_node.h"
#include "screens/testing/key_events.h"

#include "foundation/messages.h"
#include "ui/theme.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vantrel::screens;
using namespace vantrel::screens::testing;
using vantrel::project::PhraseId;
using vantrel::testing::waitUntil;

namespace {

using Ids = std::vector<PhraseId>;

// The list inside a panel whose "phrases" area records the keys it gets.
struct ListFixture : ::testing::Test {
    void make(vantrel::project::PhraseList list, std::vector<Ids> clips = {}, QSize size = QSize(900, 400))
    {
        doc = std::make_unique<ProjectUnderEdit>(std::move(list), std::move(clips));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        view = new PhraseListView(doc->editor.get(), &player);
        // The layout makes the window the view's parent, so the window deletes it and the view
        // member is a plain pointer.
        layout->addWidget(view);
        // Returning true marks the key as handled, which is what makes sendKey report success in
        // the tests of unhandled keys.
        new FocusNode(window.get(), QStringLiteral("phrases"), [this](QKeyEvent* e) {
            panelKeys.push_back(e->key());
            return true;
        });
        window->resize(size);
        window->show();
        window->activateWindow();
        // A widget has the keyboard focus only in an active window, so the hasFocus checks would
        // fail without this wait.
        waitUntil([&] { return window->isActiveWindow(); });
    }

    // rowRect is in viewport coordinates, hence the clicks go to the viewport and not to the view.
    // The row has to be scrolled into sight for the point to hit it.
    QPoint cellPoint(int index, int x) const { return QPoint(x, view->rowRect(index).center().y()); }
    void click(int index, Qt::KeyboardModifiers modifiers = {}, int x = 600)
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cellPoint(index, x));
    }
    void doubleClick(int index, int x)
    {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cellPoint(index, x));
    }
    Ids selected() const { return doc->editor->selectedIds(); }
    QString text(PhraseId id) const { return doc->editor->phraseById(id)->text; }
    QLineEdit* openEditor()
    {
        QLineEdit* edit = view->editor();
        // The result of the wait is not passed on: the editor is returned even if it did not get
        // the focus in time, so a test that depends on it asserts that itself.
        waitUntil([&] { return edit->isVisible() && edit->hasFocus(); });
        return edit;
    }

    // Members are destroyed from the last to the first, so the window takes the view down before
    // the editor and the player that the view points to.
    FakePlayer player;
    std::unique_ptr<ProjectUnderEdit> doc;
    std::unique_ptr<QWidget> window;
    PhraseListView* view = nullptr;
    std::vector<int> panelKeys;
};

} // namespace

TEST_F(ListFixture, ClicksSelectAmongTheVisiblePhrasesOfASearch)
{
    make(phrases({{1, 0.2, 1, QStringLiteral("Ёлка в лесу")}, {2, 1.5, 2, QStringLiteral("Берёза")},
        {3, 2.5, 3, QStringLiteral("ёлка-ёлочка")}, {4, 3.5, 4, QStringLiteral("сосна")},
        {5, 4.5, 5, QStringLiteral("Старая ЕЛКА")}}));
    view->setSearchText(QStringLiteral("  ЁЛКА "));
    ASSERT_EQ(view->visiblePhrases().size(), 3u); // 1, 3, 5: ё read as е, blanks ignored

    // A plain click selects, pauses, then seeks to the start less the pad (clamped at 0).
    click(0);
    EXPECT_EQ(selected(), (Ids{1}));
    EXPECT_EQ(player.calls, (std::vector<std::string>{"pause", "seek"}));
    ASSERT_TRUE(waitUntil([&] { return !player.seeks.empty(); }));
    // Phrase 1 starts at 0.2, and taking off the pad leaves nothing above zero.
    EXPECT_EQ(player.seeks.back(), 0.0);
    EXPECT_TRUE(view->hasFocus());

    // Shift: the visible phrases between the anchor and the click, no seek.
    player.calls.clear();
    // The anchor is phrase 1 from the plain click, and index 2 is phrase 5 in the filtered list.
    // Phrases 2 and 4 lie between them in the project but are hidden, so they stay out.
    click(2, Qt::ShiftModifier);
    EXPECT_EQ(selected(), (Ids{1, 3, 5}));
    // Ctrl on a selected phrase removes it.
    click(1, Qt::ControlModifier);
    EXPECT_EQ(selected(), (Ids{1, 5}));
    EXPECT_TRUE(player.calls.empty());

    // An anchor the search hides: Shift selects the clicked phrase alone.
    view->setSearchText(QString());
    // With the search cleared index 1 is phrase 2, which becomes the anchor. The next search hides
    // it, and index 2 is phrase 5 again.
    click(1);
    view->setSearchText(QStringLiteral("ёлк"));
    click(2, Qt::ShiftModifier);
    EXPECT_EQ(selected(), (Ids{5}));
}

// The search keeps each phrase's folded text: an edit, an undo and the live list with the same
// ids must each be searched by the text they show now.
TEST_F(ListFixture, ASearchFollowsTheTextsShownNow)
{
    make(phrases({{1, 0, 1, QStringLiteral("ёлка")}, {2, 1.5, 2, QStringLiteral("сосна")}}));
    const auto visibleIds = [&] {
        Ids out;
        for (const auto& p : view->visiblePhrases())
            out.push_back(p->id);
        return out;
    };
    // The query is folded like the texts: upper case ЕЛК finds ёлка.
    view->setSearchText(QStringLiteral("ЕЛК"));
    EXPECT_EQ(visibleIds(), (Ids{1}));
    doc->editor->setText(2, QStringLiteral("Большая Ёлка"));
    EXPECT_EQ(visibleIds(), (Ids{1, 2}));
    doc->editor->setText(1, QStringLiteral("дуб"));
    EXPECT_EQ(visibleIds(), (Ids{2}));
    // Takes back the last edit, the one of phrase 1, while the new text of phrase 2 stays. Folded
    // text kept from before the undo would still say дуб and miss phrase 1.
    doc->editor->undo();
    EXPECT_EQ(visibleIds(), (Ids{1, 2}));

    // The live phrases reuse ids 1 and 2 with other texts, so an id alone does not tell whether a
    // folded text still holds.
    view->setLivePhrases(phrases({{1, 0, 1, QStringLiteral("берёза")}, {2, 1.5, 2, QStringLiteral("ель")}}));
    EXPECT_TRUE(visibleIds().empty());
    view->setSearchText(QStringLiteral("берез"));
    EXPECT_EQ(visibleIds(), (Ids{1}));
    // The search for берез stays in force over the project's own texts, and neither contains it.
    view->setLivePhrases(std::nullopt);
    EXPECT_TRUE(visibleIds().empty());
    view->setSearchText(QStringLiteral("ёлк"));
    EXPECT_EQ(visibleIds(), (Ids{1, 2}));
}

TEST_F(ListFixture, ARowBackgroundFadesToTheSelectionColour)
{
    make(evenPhrases(3));
    const auto colourOfRow = [&](int index) {
        const QImage image = view->viewport()->grab().toImage();
        // The point just left of the text shows bare background. It is in logical pixels and the
        // grabbed image in device pixels, so at a ratio of 2 the point (100, 50) is read at (200,
        // 100).
        return image.pixelColor(QPoint(rows::kTextX - 4, view->rowRect(index).center().y()) * image.devicePixelRatio());
    };
    const QColor before = colourOfRow(1);
    doc->editor->selectOnly(2);
    // The first frame after the change still shows the old colour; the fade then runs to the new one.
    EXPECT_EQ(colourOfRow(1), before);
    const QColor focused = vantrel::ui::colors().secondaryContainer;
    // Each poll grabs the row anew, so the wait ends on the frame where the fade has reached its
    // last colour.
    EXPECT_TRUE(waitUntil([&] { return colourOfRow(1) == focused; })) << colourOfRow(1).name().toStdString();
}

TEST_F(ListFixture, EmptyTextsAndTheMarkedOnlyFilter)
{
    make({});
    EXPECT_EQ(view->emptyText(), QStringLiteral("Фраз пока нет. Справа выберите, откуда взять текст: субтитры\nили распознавание речи."));
    make(evenPhrases(4), {{2, 3}});
    // Marked phrases are those in a clip, here 2 and 3. The search below narrows this set further,
    // since both filters apply together.
    view->setMarkedOnly(true);
    ASSERT_EQ(view->visiblePhrases().size(), 2u);
    view->setSearchText(QStringLiteral("нет такого"));
    EXPECT_TRUE(view->visiblePhrases().empty());
    EXPECT_EQ(view->emptyText(), QStringLiteral("Ничего не найдено."));
    // An empty live list is not the same as none: it means a run that has no phrases yet. Its
    // message wins over the one for a search without results, although the search text is still
    // set.
    view->setLivePhrases(vantrel::project::PhraseList{});
    EXPECT_EQ(view->emptyText(), QStringLiteral("Распознаётся — фразы появятся здесь по мере готовности."));
}

TEST_F(ListFixture, InlineEditCommitsCancelsAndCommitsOnLeavingButNotForItsMenu)
{
    make(evenPhrases(5));
    // Double click on the text cell, type, Enter.
    doubleClick(1, 600);
    QLineEdit* edit = openEditor();
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->selectedText(), QStringLiteral("фраза 2")) << "the whole text selected";
    // insert replaces the selection, and since the whole text is selected the old words disappear.
    edit->insert(QStringLiteral("новый текст"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(text(2), QStringLiteral("новый текст"));
    EXPECT_FALSE(view->isEditing());
    EXPECT_TRUE(view->hasFocus());

    // Escape keeps the phrase as it was.
    doubleClick(2, 600);
    edit = openEditor();
    edit->insert(QStringLiteral("не то"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(text(3), QStringLiteral("фраза 3"));
    EXPECT_FALSE(view->isEditing());

    // The editor's own context menu takes the focus as a popup: no commit.
    doubleClick(3, 600);
    edit = openEditor();
    edit->insert(QStringLiteral("правка"));
    {
        // Sent by hand in place of opening a real menu. The reason is what counts: a popup is
        // expected to give the focus back, so the edit has to go on.
        QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
        QApplication::sendEvent(edit, &popupOut);
    }
    // Gives a commit put off to the event loop its chance to run, so that the checks below would
    // notice it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->isEditing());
    EXPECT_EQ(text(4), QStringLiteral("фраза 4"));

    // A click on another row commits what was typed.
    click(0);
    // The commit on leaving may come after the click has returned, hence the wait. The click still
    // does its own work and selects phrase 1.
    ASSERT_TRUE(waitUntil([&] { return !view->isEditing(); }));
    EXPECT_EQ(text(4), QStringLiteral("правка"));
    EXPECT_EQ(selected(), (Ids{1}));
}

TEST_F(ListFixture, TimesTypedIntoACellAndTheBadTimeMessage)
{
    // Keeps a message on screen far longer than a case takes, so it cannot vanish before it is
    // looked for.
    vantrel::foundation::Internal::setSnackDurationMs(100000);
    // Phrase 1 ends at 70, so both 62.5 and 30 are starts that leave it a positive length.
    make(phrases({{1, 10, 70, QStringLiteral("один")}, {2, 80, 90, QStringLiteral("два")}}));
    struct Case {
        const char* typed;
        double start; // of phrase 1 afterwards
        bool message;
    };
    // The cases run on one phrase and build on each other: 1:02,5 is 60 + 2.5 = 62.5, and the two
    // bad entries must leave the 30 set by the case before them.
    const Case cases[] = {{"1:02,5", 62.5, false}, {"62.5", 62.5, false}, {"00:01:02.500", 62.5, false},
        {"00:00:30", 30, false}, {"полминуты", 30, true}, {"1:-5", 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        doubleClick(0, rows::kStartX + 40);
        QLineEdit* edit = openEditor();
        ASSERT_TRUE(edit->isVisible());
        edit->setText(QString::fromUtf8(c.typed));
        // The numpad's Enter is a key of its own in Qt and has to commit just like Return.
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        // The editor closes on a bad time as well; the message is what tells the user that nothing
        // changed.
        EXPECT_FALSE(view->isEditing());
        EXPECT_DOUBLE_EQ(doc->editor->phraseById(1)->start, c.start);
        QStringList snacks;
        for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
            if (bar->isVisible())
                snacks << bar->findChild<QLabel*>(QStringLiteral("text"))->text();
        EXPECT_EQ(snacks.contains(QStringLiteral("Время — как 00:01:02.345, 1:02.5 или 62.5.")), c.message);
        // A message left over from this case would be counted in the next one. The loop runs over
        // a list of pointers already collected, so deleting the widgets does not disturb it.
        for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
            delete bar;
    }
    vantrel::foundation::Internal::setSnackDurationMs(0);
}

TEST_F(ListFixture, CtrlKByItsPositionSplitsAtTheCaretTakenBeforeTheCommit)
{
    make(evenPhrases(3));
    std::vector<std::optional<qsizetype>> splits;
    std::vector<QString> textAtSplit;
    view->setSplitHook([&](std::optional<qsizetype> caret) {
        splits.push_back(caret);
        // Reads the project and not the editor, so the typed text shows up here only if the commit
        // came before the split.
        textAtSplit.push_back(text(2));
        EXPECT_FALSE(view->isEditing()) << "committed first";
    });
    doubleClick(1, 600);
    QLineEdit* edit = openEditor();
    edit->setText(QStringLiteral("Привет мир"));
    edit->setSelection(7, 3); // base 7, cursor at the end
    // Ctrl+Л in the Russian layout is the K position.
    EXPECT_TRUE(sendKeyAt(KeyPosition::KeyK, 0x041B, Qt::ControlModifier, QStringLiteral("л")));
    ASSERT_EQ(splits.size(), 1u);
    // The text has 10 characters and the selection covers the last 3, so the cursor is at 10 and
    // the split is asked for at the selection's start, 7. The commit closes the editor, hence the
    // caret has to be read before it.
    EXPECT_EQ(splits[0], 7);
    EXPECT_EQ(textAtSplit[0], QStringLiteral("Привет мир"));

    // Ctrl with another key in the K's logical place does not split.
    doubleClick(1, 600);
    edit = openEditor();
    // The position decides, not the letter: this key reports Key_K but sits where R is.
    sendKeyAt(KeyPosition::KeyR, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(splits.size(), 1u);
    EXPECT_TRUE(view->isEditing());
    QTest::keyClick(edit, Qt::Key_Escape);
}

TEST_F(ListFixture, NudgeButtonsOnTheFocusedRowMoveTheEdgeAndThePlayer)
{
    make(evenPhrases(3));
    view->setFrameStep(0.04);
    // Gives the focus to row 1, which is phrase 2, and with it the nudge buttons.
    click(1);
    auto* later = view->viewport()->findChild<QToolButton*>(QStringLiteral("nudgeStartLater"));
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->isVisible());
    // A button that took the focus would pull it from the list, and the keys after a nudge would
    // go to the wrong place.
    EXPECT_EQ(later->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(later->toolTip(), QStringLiteral("Начало позже на кадр (с Shift — на 0,1 с)"));
    EXPECT_EQ(view->viewport()->findChild<QToolButton*>(QStringLiteral("nudgeEndEarlier"))->toolTip(),
        QStringLiteral("Конец раньше на кадр (с Shift — на 0,1 с)"));
    EXPECT_LT(std::abs(later->geometry().center().y() - view->rowRect(1).center().y()), view->rowRect(1).height());

    const double start = doc->editor->phraseById(2)->start;
    // Drops the seek made by the click on the row, so the wait below sees the one made by the
    // nudge.
    player.seeks.clear();
    QTest::mouseClick(later, Qt::LeftButton);
    EXPECT_NEAR(doc->editor->phraseById(2)->start, start + 0.04, 1e-9);
    ASSERT_TRUE(waitUntil([&] { return !player.seeks.empty(); }));
    // The start goes from 1.7 to 1.74 and the player goes exactly there; unlike a click on a row,
    // a nudge takes off no pad.
    EXPECT_NEAR(player.seeks.back(), start + 0.04, 1e-9);
    QTest::mouseClick(view->viewport()->findChild<QToolButton*>(QStringLiteral("nudgeEndEarlier")), Qt::LeftButton,
        Qt::ShiftModifier);
    // Phrase 2 ends at 2.7, and with Shift the step is 0.1 s in place of the 0.04 frame, which
    // gives 2.6.
    EXPECT_NEAR(doc->editor->phraseById(2)->end, 1.5 + 1.2 - 0.1, 1e-9);
    EXPECT_TRUE(view->hasFocus());

    // Only the focused row has them; the live list none.
    view->setLivePhrases(evenPhrases(3));
    EXPECT_FALSE(later->isVisible());
}

TEST_F(ListFixture, FollowsPlaybackWithTheMarkerAndScrollsOnlyWhilePlaying)
{
    make(evenPhrases(300), {}, QSize(900, 300));
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // A phrase runs from 1.5 * index + 0.2 to 1.5 * index + 1.2, so this is 0.3 s into it: index
    // 100 gives 150.5.
    const auto timeOf = [](int index) { return 1.5 * index + 0.5; };

    player.at(timeOf(100)); // paused: the marker index moves, the list stays
    EXPECT_EQ(view->positionIndex(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view->targetPhrases().size(), 1u) << "nothing selected: the phrase under the position";
    EXPECT_EQ(view->targetPhrases()[0]->id, 101);

    // Playing has to be on before the position moves, since a paused list does not scroll.
    player.setPlaying(true);
    player.at(timeOf(150));
    EXPECT_EQ(view->positionIndex(), 150);
    // The row ends up a third down the view, after a short animation.
    EXPECT_TRUE(waitUntil([&] { return std::abs(view->rowRect(150).top() - view->viewport()->height() / 3) <= 1; }))
        << view->rowRect(150).top();

    // 225.5 + 0.9 = 226.4 lies after the end of phrase 151 at 226.2 and before the next start at
    // 226.7.
    player.at(timeOf(150) + 0.9); // between phrases
    EXPECT_EQ(view->positionIndex(), std::nullopt);
    EXPECT_TRUE(view->targetPhrases().empty());
}

TEST_F(ListFixture, UnhandledKeysReachTheEnclosingArea)
{
    make(evenPhrases(40));
    click(0);
    ASSERT_TRUE(view->hasFocus());
    // A scroll area moves on Down and PageDown by default, so an unchanged value shows that the
    // view passed these keys on.
    const int before = view->verticalScrollBar()->value();
    EXPECT_TRUE(sendKey(Qt::Key_Down, {}, Internal::nativeScanCodeOf(KeyPosition::ArrowDown)));
    EXPECT_TRUE(sendKey(Qt::Key_PageDown, {}, Internal::nativeScanCodeOf(KeyPosition::PageDown)));
    EXPECT_TRUE(sendKeyAt(KeyPosition::KeyX, 0x0427, {}, QStringLiteral("ч")));
    // The panel gets the logical keys untouched, the letter Ч included; turning them into
    // positions is left to whoever handles them.
    EXPECT_EQ(panelKeys, (std::vector<int>{Qt::Key_Down, Qt::Key_PageDown, 0x0427}));
    EXPECT_EQ(view->verticalScrollBar()->value(), before) << "the list itself scrolled nothing";
}

TEST_F(ListFixture, TheLiveListKeepsItsSelectionAndJumpsToItsNewestPhrases)
{
    make(evenPhrases(5), {{2}});
    doc->editor->selectOnly(4);
    view->setLivePhrases(evenPhrases(60, QStringLiteral("живая")));
    ASSERT_TRUE(waitUntil([&] { return view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum(); }));
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);

    // A click selects the live phrase in the list, not the project's phrase of that id.
    view->verticalScrollBar()->setValue(0);
    // Row 1 has to be in sight for the click, which is why the list was scrolled back to the top.
    click(1, Qt::ControlModifier); // modifiers count as a plain click here
    EXPECT_EQ(view->liveFocusedId(), 2);
    EXPECT_EQ(selected(), (Ids{4}));
    ASSERT_EQ(view->targetPhrases().size(), 1u);
    // Phrase 2 exists in both lists, and its text tells that the live one is meant.
    EXPECT_EQ(view->targetPhrases()[0]->text, QStringLiteral("живая 2"));
    ASSERT_TRUE(waitUntil([&] { return !player.seeks.empty(); }));

    // Read-only: no editing.
    doubleClick(2, 600);
    // An editor opened by a queued event would show up here, before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isEditing());

    // The run ends: the project's list and selection are back as they were.
    view->setLivePhrases(std::nullopt);
    EXPECT_EQ(view->liveFocusedId(), std::nullopt);
    EXPECT_EQ(selected(), (Ids{4}));
    EXPECT_EQ(view->visiblePhrases().size(), 5u);
}
