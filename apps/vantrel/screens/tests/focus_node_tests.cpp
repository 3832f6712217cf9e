/*
 * Checks how a key press travels through nested FocusNode areas: it is offered to the area that
 * holds the focus, then to the enclosing one, until something takes it. The fixture builds a real
 * window with a search area inside a panel area, and both handlers log what they are offered into
 * one shared list. Comparing that list shows the route a key took, which the accepted flag from
 * sendKey alone would not. Focus depends on an active window, so the fixture activates its window
 * before a test sends keys.
 */
#include "screens/keys/focus_node.h"

#include "screens/testing/key_events.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QVBoxLayout>

using namespace vantrel::screens;
using vantrel::screens::testing::sendKey;
using vantrel::screens::testing::sendKeyAt;
using vantrel::testing::waitUntil;

namespace {

// phrases ⊃ { search field, edit field }, like the phrase panel.
struct Areas : ::testing::Test {
    Areas()
    {
        auto* panel = new QWidget(&window);
        auto* layout = new QVBoxLayout(panel);
        search = new QLineEdit;
        list = new QWidget;
        list->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(search);
        layout->addWidget(list);
        new QVBoxLayout(&window);
        window.layout()->addWidget(panel);

        // Returning true takes the key. The key is logged before that decision, so a refused key
        // leaves its entry too.
        phrases = new FocusNode(panel, QStringLiteral("phrases"), [this](QKeyEvent* e) {
            seen.push_back("phrases " + QString::number(e->key(), 16).toStdString());
            return e->key() == Qt::Key_Down || e->key() == Qt::Key_Escape;
        });
        // Both areas take Escape, so the log tells which one got it; Down is refused here and has
        // to reach the panel.
        searchNode = new FocusNode(search, QStringLiteral("phrase-search"), [this](QKeyEvent* e) {
            seen.push_back("search " + QString::number(e->key(), 16).toStdString());
            return e->key() == Qt::Key_Escape;
        });
        window.show();
        window.activateWindow();
        waitUntil([&] { return window.isActiveWindow(); });
    }

    QWidget window;
    QLineEdit* search = nullptr;
    QWidget* list = nullptr;
    FocusNode* phrases = nullptr;
    FocusNode* searchNode = nullptr;
    std::vector<std::string> seen;
};

} // namespace

TEST_F(Areas, AKeyGoesToTheFocusedAreaThenOutward)
{
    searchNode->requestFocus();
    ASSERT_TRUE(waitUntil([&] { return searchNode->hasFocus(); }));
    EXPECT_EQ(FocusNode::focused(), searchNode);
    EXPECT_EQ(searchNode->enclosing(), phrases);
    EXPECT_TRUE(phrases->hasFocus()) << "the enclosing area holds the focus too";
    EXPECT_EQ(phrases->enclosing(), nullptr);

    // Handled by the focused area: the enclosing one never sees it.
    EXPECT_TRUE(sendKey(Qt::Key_Escape, {}, 9));
    // Not handled by the search area, nor used by the field: the panel's.
    EXPECT_TRUE(sendKey(Qt::Key_Down, {}, 116));
    // Typed text stays in the field (it accepts it).
    EXPECT_TRUE(sendKeyAt(KeyPosition::KeyX, 0x0427, {}, QStringLiteral("ч")));
    EXPECT_EQ(search->text(), QStringLiteral("ч"));
    // Nobody's: it stays unaccepted.
    EXPECT_FALSE(sendKey(Qt::Key_F5, {}, 71));
    // Escape (1000000) has one entry because the search area took it. Down (1000015) and F5
    // (1000034) were refused there and went on to the panel. The letter (427) was refused by the
    // search handler too, but the field accepted it, so the panel has no entry.
    const std::vector<std::string> expected{"search 1000000", "search 1000015", "phrases 1000015", "search 427",
        "search 1000034", "phrases 1000034"};
    EXPECT_EQ(seen, expected);
}

TEST_F(Areas, AWidgetInsideTheAreaThatIgnoresAKeyPassesItUp)
{
    list->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    EXPECT_EQ(FocusNode::focused(), phrases);
    EXPECT_TRUE(sendKey(Qt::Key_Down, {}, 116, {}, nullptr, true)) << "repeats reach the handler too";
    EXPECT_FALSE(sendKey(Qt::Key_Up, {}, 111));
    const std::vector<std::string> expected{"phrases 1000015", "phrases 1000013"};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(searchNode->hasFocus());
}

TEST_F(Areas, AnAreaWithoutHandlerAndAGoneAreaPassEverything)
{
    searchNode->setHandler({});
    searchNode->requestFocus();
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));
    EXPECT_TRUE(sendKey(Qt::Key_Escape, {}, 9));
    // Deletes the outer node while its panel widget lives on, so the search node must stop finding
    // it.
    delete phrases;
    EXPECT_EQ(searchNode->enclosing(), nullptr);
    EXPECT_FALSE(sendKey(Qt::Key_Down, {}, 116));
    // The one entry is the Escape sent before the deletion; Down found no handler at all.
    EXPECT_EQ(seen, std::vector<std::string>{"phrases 1000000"});
}
