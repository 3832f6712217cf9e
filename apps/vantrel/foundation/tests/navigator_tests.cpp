/*
 * Drives a stack of pages inside a real window: opening, closing from the back arrow or from code,
 * and losing pages, callers or the stack itself at awkward moments. Opening a page yields a future
 * that finishes when the page is gone, whatever the cause, and the tests watch it together with
 * the current page and the depth. The root navigator key is shared by the whole process, so the
 * fixture attaches its own stack before each of its tests. The last test sends Enter to different
 * controls and counts what reacts.
 */
#include "foundation/navigator.h"

#include "ui/app_bar.h"
#include "ui/page.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vantrel::foundation;
using vantrel::testing::waitUntil;

namespace {

// Deletion by deleteLater() waits for the event loop, so pending deletions are carried out first.
// The QPointer turns null only once the widget is really destroyed.
bool gone(const QPointer<QWidget>& widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
}

// Every test starts with an active window and a stack of depth 1 whose first page holds a text
// field.
struct PageStackFixture : ::testing::Test {
    PageStackFixture()
    {
        home = new vantrel::ui::Page(QStringLiteral("Главная"));
        auto* body = new QWidget;
        homeField = new QLineEdit(body);
        // A layout constructed with a widget installs itself there, which is why body->layout()
        // works on the next line.
        new QVBoxLayout(body);
        body->layout()->addWidget(homeField);
        home->setBody(body);
        pages = new PageStack(home);
        window.setCentralWidget(pages);
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active, and several tests depend on it.
        waitUntil([&] { return window.isActiveWindow(); });
        rootNavigatorKey().attach(pages);
    }

    // Works for ui::Page only: a plain QWidget used as a page has no such button and gives null.
    static QToolButton* backArrow(QWidget* page) { return page->findChild<QToolButton*>(QStringLiteral("back")); }

    QMainWindow window;
    QPointer<vantrel::ui::Page> home;
    QLineEdit* homeField = nullptr;
    PageStack* pages = nullptr;
};

} // namespace

TEST_F(PageStackFixture, PushShowsThePageAndItsBackArrowClosesIt)
{
    EXPECT_FALSE(backArrow(home)->isVisibleTo(home)) << "the first page has no way back";
    // The field must really hold the focus before the push; otherwise the last check would have
    // nothing to see restored.
    homeField->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == homeField; }));

    QPointer<QWidget> setup = new vantrel::ui::Page(QStringLiteral("Подготовка"));
    QFuture<void> closed = pushPage(home, setup);
    EXPECT_EQ(pages->currentPage(), setup);
    EXPECT_EQ(rootNavigatorKey().currentPage(), setup);
    EXPECT_EQ(pages->depth(), 2);
    ASSERT_TRUE(backArrow(setup)->isVisibleTo(setup));
    EXPECT_FALSE(closed.isFinished());

    bool continued = false;
    closed.then(home, [&] { continued = true; });
    backArrow(setup)->click();
    EXPECT_TRUE(waitUntil([&] { return continued; }));
    EXPECT_TRUE(waitUntil([&] { return gone(setup); })) << "a closed page is deleted";
    EXPECT_EQ(pages->currentPage(), home);
    EXPECT_EQ(rootNavigatorKey().currentPage(), home);
    EXPECT_EQ(QApplication::focusWidget(), homeField) << "the page beneath gets its focus back";
}

TEST_F(PageStackFixture, ClosingAPageClosesThoseAboveItTopFirst)
{
    auto* project = new QWidget; // any widget can be a page
    auto* setup = new vantrel::ui::Page(QStringLiteral("Подготовка"));
    // Each continuation adds its name when its page's future finishes, so the vector records the
    // closing order.
    std::vector<std::string> order;
    pushPage(home, project).then(pages, [&] { order.push_back("project"); });
    pushPage(project, setup).then(pages, [&] { order.push_back("setup"); });
    EXPECT_EQ(rootNavigatorKey().currentPage(), setup);

    // The bottom page cannot be closed: the call is refused with false and the stack stays as it
    // is.
    EXPECT_FALSE(pages->close(home)) << "the first page stays";
    closePage(project);
    EXPECT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"setup", "project"}));
    EXPECT_EQ(pages->currentPage(), home);
    EXPECT_EQ(pages->depth(), 1);
}

// A page releases what it holds when it is closed, not when the window takes it along.
TEST_F(PageStackFixture, APageHearsThatItWasClosedButNotThatItsWindowWentAway)
{
    int projectClosed = 0;
    int setupClosed = 0;
    auto* project = new vantrel::ui::Page(QStringLiteral("Проект"));
    auto* setup = new vantrel::ui::Page(QStringLiteral("Подготовка"));
    QObject::connect(project, &vantrel::ui::Page::closed, [&] { ++projectClosed; });
    QObject::connect(setup, &vantrel::ui::Page::closed, [&] { ++setupClosed; });
    pushPage(home, project);
    pushPage(project, setup);
    // One call for the lower page closes both, and each must report it exactly once.
    closePage(project);
    EXPECT_EQ(setupClosed, 1);
    EXPECT_EQ(projectClosed, 1);

    auto* open = new vantrel::ui::Page(QStringLiteral("Проект"));
    int openClosed = 0;
    QObject::connect(open, &vantrel::ui::Page::closed, [&] { ++openClosed; });
    pushPage(home, open);
    // takeCentralWidget() hands the stack over to the caller, so this delete destroys it with the
    // page still open, as happens when a window is torn down.
    delete window.takeCentralWidget();
    EXPECT_EQ(openClosed, 0);
}

TEST_F(PageStackFixture, TheCallerGoneFirstHearsNothing)
{
    auto* caller = new vantrel::ui::Page(QStringLiteral("Проект"));
    pushPage(home, caller);
    auto* page = new vantrel::ui::Page(QStringLiteral("Подготовка"));
    bool callerContinued = false;
    bool anyoneContinued = false;
    QFuture<void> closed = pushPage(caller, page);
    closed.then(caller, [&] { callerContinued = true; });
    closed.then(pages, [&] { anyoneContinued = true; });

    delete caller; // gone from under the page it opened
    // Losing a page from the middle leaves the one on top current. Its back arrow then leads to
    // home, the nearest page still there.
    EXPECT_EQ(pages->currentPage(), page);
    backArrow(page)->click();
    EXPECT_TRUE(waitUntil([&] { return anyoneContinued; }));
    EXPECT_EQ(pages->currentPage(), home);
    EXPECT_FALSE(callerContinued);
    EXPECT_TRUE(closed.isFinished());
}

TEST_F(PageStackFixture, APageDeletedElsewhereCountsAsClosed)
{
    auto* page = new QWidget;
    QFuture<void> closed = pushPage(home, page);
    delete page;
    // Nothing is waited for: the future finishes and the stack shrinks within the delete itself.
    EXPECT_TRUE(closed.isFinished());
    EXPECT_EQ(pages->currentPage(), home);
    EXPECT_EQ(pages->depth(), 1);
}

TEST(PageStack, WithoutAnyStackThePageIsDroppedAndTheCallerGoesOn)
{
    // The key may still refer to a stack from an earlier test, so it is cleared explicitly.
    rootNavigatorKey().attach(nullptr);
    QPointer<QWidget> page = new QWidget;
    QFuture<void> closed = pushPage(nullptr, page);
    EXPECT_TRUE(closed.isFinished());
    // pushPage owns the page even when it cannot show it, and deletes it before returning. A
    // caller must not use the pointer afterwards.
    EXPECT_FALSE(page);
    EXPECT_EQ(rootNavigatorKey().currentPage(), nullptr);
}

TEST(PageStack, ADestroyedStackFinishesItsWaitingPages)
{
    auto* stack = new PageStack(new QWidget);
    // Pushed on the stack directly, so the result does not depend on the shared key.
    QFuture<void> closed = stack->push(new QWidget);
    delete stack;
    EXPECT_TRUE(closed.isFinished());
}

// A widget that takes Enter itself, as a list or an area with a key map does.
class EnterKeeper : public QWidget
{
public:
    int enters = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            ++enters;
            // Accepting the event stops it from travelling further up to the parents, so nothing
            // above this widget acts on the same Enter.
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

// On any page, not only where a key map says so, Enter presses the focused button as Space
// does, and leaves alone what has a use of its own for it.
TEST_F(PageStackFixture, EnterPressesTheFocusedButtonOnEveryPage)
{
    auto* page = new vantrel::ui::Page(QStringLiteral("Страница"));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    auto* push = new QPushButton(QStringLiteral("Кнопка"));
    auto* tool = new QToolButton;
    tool->setFocusPolicy(Qt::StrongFocus);
    auto* box = new QCheckBox(QStringLiteral("Переключатель"));
    auto* field = new QLineEdit;
    auto* keeper = new EnterKeeper;
    // The button sits inside the keeper, so an Enter it does not use itself climbs to the keeper.
    auto* kept = new QPushButton(QStringLiteral("В своей области"), keeper);
    new QVBoxLayout(keeper);
    keeper->layout()->addWidget(kept);
    for (QWidget* w : {static_cast<QWidget*>(push), static_cast<QWidget*>(tool), static_cast<QWidget*>(box),
                       static_cast<QWidget*>(field), static_cast<QWidget*>(keeper)})
        layout->addWidget(w);
    page->setBody(body);
    pushPage(home, page);

    int pushes = 0, tools = 0, toggles = 0, kepts = 0, returns = 0;
    QObject::connect(push, &QPushButton::clicked, [&] { ++pushes; });
    QObject::connect(tool, &QToolButton::clicked, [&] { ++tools; });
    QObject::connect(box, &QCheckBox::clicked, [&] { ++toggles; });
    QObject::connect(kept, &QPushButton::clicked, [&] { ++kepts; });
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++returns; });

    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        std::vector<int> expected; // pushes, tools, toggles, kept, returns, keeper's enters
    };
    // Only a plain or keypad Enter on a button counts as a press. A held key must not click again
    // and again, and Ctrl+Enter is left alone. In the last row the focus is on a button, yet the
    // keeper gets 1 and the button 0.
    const Case cases[] = {
        {"Enter on a button", push, Qt::Key_Return, Qt::NoModifier, false, {1, 0, 0, 0, 0, 0}},
        {"keypad Enter on a button", push, Qt::Key_Enter, Qt::KeypadModifier, false, {1, 0, 0, 0, 0, 0}},
        {"Enter on a tool button", tool, Qt::Key_Return, Qt::NoModifier, false, {0, 1, 0, 0, 0, 0}},
        {"Enter on a switch", box, Qt::Key_Return, Qt::NoModifier, false, {0, 0, 1, 0, 0, 0}},
        {"Ctrl+Enter", push, Qt::Key_Return, Qt::ControlModifier, false, {0, 0, 0, 0, 0, 0}},
        {"held down", push, Qt::Key_Return, Qt::NoModifier, true, {0, 0, 0, 0, 0, 0}},
        {"a field", field, Qt::Key_Return, Qt::NoModifier, false, {0, 0, 0, 0, 1, 0}},
        {"an area with its own Enter", kept, Qt::Key_Return, Qt::NoModifier, false, {0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected numbers are totals for a single case, so all six counters start again from
        // zero.
        pushes = tools = toggles = kepts = returns = keeper->enters = 0;
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == c.focus; }));
        // The event is built by hand to set the auto-repeat flag. Only a press is sent, without a
        // release, so the click has to come from the press alone.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        QApplication::sendEvent(c.focus, &press);
        EXPECT_EQ((std::vector<int> {pushes, tools, toggles, kepts, returns, keeper->enters}), c.expected);
    }

    // Tab from the page's first control to the second, then Enter.
    push->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == push; }));
    pushes = tools = 0;
    QTest::keyClick(push, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tool);
    QTest::keyClick(tool, Qt::Key_Enter, Qt::KeypadModifier);
    // keyClick sends a press and a release; together they must still make one click.
    EXPECT_EQ(tools, 1);
    EXPECT_EQ(pushes, 0);
}
