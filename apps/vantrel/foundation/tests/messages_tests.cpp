/*
 * Opens the real message, question and choice dialogs, snack bars and folder launcher, and checks
 * them through the widgets and futures they produce. The dialog tests follow one path: call the
 * function, poll until a visible dialog with the expected object name appears, inspect it, act on
 * it as a user would, then poll until the future finishes. Widgets are found by object name, so
 * those names are part of what is tested. The snack duration and PATH are process-wide, so tests
 * that change them set them again before they end.
 */
#include "foundation/messages.h"
#include "foundation/user_facing_error.h"
#include "ui/testing/screen_fit_check.h"
#include "ui/theme.h"

#include "shown_snacks.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QWidget>

using namespace vantrel::foundation;
using vantrel::foundation::testing::visibleSnacks;
using vantrel::testing::waitUntil;

namespace {

// Visibility is part of the match because a dialog that was closed can still exist as a hidden
// top-level widget. Null means not open yet, which lets callers poll this inside waitUntil.
QDialog* openDialog(const QString& objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->objectName() == objectName && dialog->isVisible())
            return dialog;
    return nullptr;
}

// With several bars on show this gives whichever findChildren lists first, so it is called only
// where a single bar is expected.
QWidget* visibleSnack(QWidget* window)
{
    for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
        if (bar->isVisible())
            return bar;
    return nullptr;
}

// Every snack bar shown, in order, however short it stays on screen.
class ShownSnacks : public QObject
{
public:
    // A filter on the application object sees the events of every object in the GUI thread, so
    // bars are caught without knowing their parent. Qt drops the filter when this object is
    // destroyed.
    ShownSnacks() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The label is read at the moment of the Show event, so a bar must have its text before it
        // is shown. A bar without a "text" label is not recorded.
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("vantrelSnack"))
            if (auto* text = watched->findChild<QLabel*>(QStringLiteral("text")))
                texts.append(text->text());
        // False lets the event go on to the bar; true would swallow it.
        return false;
    }
    QStringList texts;
};

} // namespace

TEST(MessageDialog, ShowsSelectableMessageAndFinishesWhenClosed)
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    // The call returns with the dialog still to be answered, so the test polls for the window
    // instead of expecting it at once.
    QFuture<void> future = showMessageDialog(&screen, QStringLiteral("Сюда не записать"), QStringLiteral("Причина"));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelMessageDialog"))) != nullptr; }));
    vantrel::ui::testing::expectInsideScreen(dialog);
    EXPECT_TRUE(dialog->isModal());
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Причина"));
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Сюда не записать"));
    const auto buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Понятно"));
    EXPECT_FALSE(future.isFinished());
    buttons[0]->click();
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));

    // Closed another way (Escape, the window's close button) it finishes too.
    future = showMessageDialog(&screen, QStringLiteral("T"), QStringLiteral("M"));
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelMessageDialog"))) != nullptr; }));
    // Dismissing the message counts as reading it: the future finishes normally and is not
    // cancelled, so a caller's continuation is not skipped.
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    EXPECT_FALSE(future.isCanceled());
}

// A message of any length leaves the button on the screen: a long one scrolls, a short one
// is shown whole.
TEST(MessageDialog, ALongMessageScrollsAndTheButtonStaysOnTheScreen)
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    // One message of 150 lines is built to be taller than any dialog that fits the screen.
    QStringList lines;
    for (int i = 1; i <= 150; ++i)
        lines << QStringLiteral("Строка %1 длинного сообщения об ошибке").arg(i);
    for (const QString& message : {QStringLiteral("Причина"), lines.join(u'\n')}) {
        // "Причина" has 7 characters and takes the short branch; the 150 joined lines are far
        // beyond 100 and take the long one.
        const bool isLong = message.size() > 100;
        SCOPED_TRACE(isLong ? "long" : "short");
        QFuture<void> future = showMessageDialog(&screen, QStringLiteral("Сюда не записать"), message);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelMessageDialog"))) != nullptr; }));
        vantrel::ui::testing::expectInsideScreen(dialog);
        auto* ok = dialog->findChild<QPushButton*>();
        ASSERT_TRUE(ok);
        // The button's corner is mapped to global coordinates because the available geometry is
        // that of the whole screen, not of the dialog.
        EXPECT_TRUE(dialog->screen()->availableGeometry().contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("message"));
        auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("messageScroll"));
        ASSERT_TRUE(label && scroll);
        // The label must have the full height its wrapped text needs at its width. If the layout
        // squeezed it, text would be cut off with nothing to scroll to.
        EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
        // A scroll bar's maximum is 0 when the content fits, so this demands scrolling for the
        // long text and forbids it for the short one.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, isLong);
        // Focus arrives only once the window system has activated the dialog, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return ok->hasFocus(); }));
        ok->click();
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    }
}

// The parent is on the heap so that it can be destroyed while the dialog is still open. A future
// left unfinished here would keep its caller waiting for good.
TEST(MessageDialog, FinishesWhenItsWindowGoesAway)
{
    auto* screen = new QWidget;
    screen->show();
    QFuture<void> future = showMessageDialog(screen, QStringLiteral("T"), QStringLiteral("M"));
    delete screen;
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
}

TEST(Snack, ShownAtTheBottomOneAfterAnother)
{
    // Short enough for both bars to pass quickly, but long enough for the checks below to run
    // while the first one is still up.
    Internal::setSnackDurationMs(150);
    ShownSnacks shown;
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The snacks are requested from a child widget, yet are looked for under the whole window: the
    // bar belongs to the window, not to the part that asked for it.
    auto* screen = new QWidget(&window);
    showSnack(screen, QStringLiteral("первое"));
    showSnack(screen, QStringLiteral("второе"));
    // The second request is queued, not stacked or swapped in, while the first bar is still on
    // show.
    EXPECT_EQ(visibleSnacks(&window), QStringList{QStringLiteral("первое")});
    QWidget* bar = visibleSnack(&window);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->findChild<QPushButton*>(), nullptr) << "no action";
    EXPECT_EQ(bar->findChild<QToolButton*>(), nullptr) << "no close icon";
    // In a window 600 high the bar's top must lie below 300, that is in the lower half.
    EXPECT_GT(bar->geometry().top(), window.height() / 2);
    EXPECT_LE(bar->geometry().bottom(), window.height());
    // Both conditions are needed. Without the count, a moment between the two bars when none is
    // visible would end the wait before the second had been shown.
    EXPECT_TRUE(waitUntil([&] { return shown.texts.size() == 2 && visibleSnacks(&window).isEmpty(); }));
    EXPECT_EQ(shown.texts, (QStringList{QStringLiteral("первое"), QStringLiteral("второе")}));
    Internal::setSnackDurationMs(0);
}

// "Отчёт сохранён" stays until closed; what comes after it (the log cleared on the same page)
// is seen at once above it, for its own time, and the lasting bar is still there afterwards.
TEST(Snack, APersistentSnackStaysUntilClosedOrUsedWithoutHoldingLaterOnesBack)
{
    Internal::setSnackDurationMs(200);
    ShownSnacks shown;
    QWidget window;
    window.resize(800, 600);
    window.show();
    int opened = 0;
    // The callback counts its calls, so the test can tell a bar ended by its action from one that
    // was closed or replaced.
    showPersistentSnack(&window, QStringLiteral("Отчёт сохранён: /r.zip"), QStringLiteral("Открыть папку"), [&] { ++opened; });
    showSnack(&window, QStringLiteral("Журнал очищен, освобождено 14 КБ"));
    showSnack(&window, QStringLiteral("следом"));

    // Three bars were requested but two are visible: the lasting one and the first timed one.
    // "следом" waits for the timed bar only.
    EXPECT_EQ(visibleSnacks(&window).size(), 2);
    EXPECT_TRUE(visibleSnacks(&window).contains(QStringLiteral("Отчёт сохранён: /r.zip")));
    EXPECT_TRUE(visibleSnacks(&window).contains(QStringLiteral("Журнал очищен, освобождено 14 КБ")));
    QWidget* lasting = nullptr;
    QWidget* timed = nullptr;
    // The two bars share an object name. What tells them apart is the "action" button, which the
    // timed one does not have.
    for (QWidget* bar : window.findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
        if (bar->isVisible())
            (bar->findChild<QPushButton*>(QStringLiteral("action")) ? lasting : timed) = bar;
    ASSERT_TRUE(lasting && timed);
    // The y axis points down and bottom() is top + height - 1. A timed bar at 500 that is 40 high
    // ends at 539, so a lasting bar starting at 540 passes.
    EXPECT_LE(timed->geometry().bottom(), lasting->geometry().top()) << "the timed bar stands above, not over it";
    EXPECT_LE(lasting->geometry().bottom(), window.height());

    // The timed ones still follow each other in order and end; the lasting one stays.
    ASSERT_TRUE(waitUntil([&] { return shown.texts.size() == 3 && visibleSnacks(&window).size() == 1; }));
    // Exactly three entries also prove that the lasting bar was never hidden and shown again to
    // make room, since that would have added a further Show event.
    EXPECT_EQ(shown.texts, (QStringList{QStringLiteral("Отчёт сохранён: /r.zip"),
                                        QStringLiteral("Журнал очищен, освобождено 14 КБ"), QStringLiteral("следом")}));
    EXPECT_EQ(visibleSnacks(&window), QStringList{QStringLiteral("Отчёт сохранён: /r.zip")});
    EXPECT_EQ(visibleSnack(&window)->geometry().bottom(), lasting->geometry().bottom());

    QWidget* bar = visibleSnack(&window);
    auto* action = bar->findChild<QPushButton*>(QStringLiteral("action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Открыть папку"));
    // The click runs the callback and takes the bar away before it returns; the two checks that
    // follow do not wait.
    action->click();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(visibleSnacks(&window).isEmpty());

    // Its close icon ends it without the action; a newer lasting bar takes the older one's place.
    showPersistentSnack(&window, QStringLiteral("ещё"), QStringLiteral("Открыть папку"), [&] { ++opened; });
    showPersistentSnack(&window, QStringLiteral("новый"), QStringLiteral("Открыть папку"), [&] { ++opened; });
    // Unlike timed bars, lasting ones do not queue: "ещё" is gone as soon as "новый" is requested.
    EXPECT_EQ(visibleSnacks(&window), QStringList{QStringLiteral("новый")});
    auto* close = visibleSnack(&window)->findChild<QToolButton*>(QStringLiteral("close"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Закрыть"));
    close->click();
    EXPECT_TRUE(visibleSnacks(&window).isEmpty());
    // Still 1 from the action clicked earlier: neither being replaced nor being closed by the icon
    // runs a callback.
    EXPECT_EQ(opened, 1);
    Internal::setSnackDurationMs(0);
}

// Each case gets a fresh dialog and one way of ending it, with the answer that must come out. Only
// a deliberate choice of the confirming button gives true; every other way gives false.
TEST(Question, EnterAnswersTheFocusedButtonElseCancel)
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    struct Case {
        const char* name;
        std::function<void(QDialog*)> act;
        bool expected;
    };
    // Keys are sent to the widget that holds the focus, as a real keyboard would do, and to the
    // dialog itself when nothing holds it.
    const auto focused = [](QDialog* d) { return QApplication::focusWidget() ? QApplication::focusWidget() : d; };
    // Tab from "Отмена" onto the next control, which must be the one named.
    const auto tabTo = [focused](QDialog* d, const char* name) {
        // Sending Tab, not calling setFocus, makes the tab order part of the test: a control
        // placed between the two buttons would fail the check below.
        QTest::keyClick(focused(d), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), d->findChild<QWidget*>(QLatin1String(name)));
    };
    const Case cases[] = {
        {"Enter", [focused](QDialog* d) { QTest::keyClick(focused(d), Qt::Key_Return); }, false},
        {"Tab, Enter", [focused, tabTo](QDialog* d) {
             tabTo(d, "confirm");
             QTest::keyClick(focused(d), Qt::Key_Return);
         }, true},
        {"Tab, keypad Enter", [focused, tabTo](QDialog* d) {
             tabTo(d, "confirm");
             // The keypad's Enter is a different key code and carries its own modifier, so
             // handling Key_Return alone would not cover it.
             QTest::keyClick(focused(d), Qt::Key_Enter, Qt::KeypadModifier);
         }, true},
        {"Shift+Tab back from confirm, Enter", [focused, tabTo](QDialog* d) {
             tabTo(d, "confirm");
             // Going to confirm and back shows that Enter follows the current focus and not the
             // button that was focused last.
             QTest::keyClick(focused(d), Qt::Key_Backtab, Qt::ShiftModifier);
             QTest::keyClick(focused(d), Qt::Key_Return);
         }, false},
        // Neither button holds the focus: the safe one answers.
        {"Enter on the message after confirm", [focused, tabTo](QDialog* d) {
             tabTo(d, "confirm");
             // The focus moves from confirm to the label, so confirm must give up Enter together
             // with the focus.
             d->findChild<QLabel*>(QStringLiteral("message"))->setFocus(Qt::TabFocusReason);
             QTest::keyClick(focused(d), Qt::Key_Return);
         }, false},
        {"Escape", [focused](QDialog* d) { QTest::keyClick(focused(d), Qt::Key_Escape); }, false},
        {"closed", [](QDialog* d) { d->close(); }, false},
        {"confirm", [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("confirm"))->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFuture<bool> answer = askQuestion(&screen, QStringLiteral("Заменить фразы?"),
            QStringLiteral("Отметки клипов перенесутся по времени."), QStringLiteral("Заменить"));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelQuestionDialog"))) != nullptr; }));
        vantrel::ui::testing::expectInsideScreen(dialog);
        EXPECT_TRUE(dialog->isModal());
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
        EXPECT_TRUE(cancel->isDefault());
        // The cases rely on this starting point: one Tab leads to confirm only from "Отмена", and
        // a key sent before the focus has settled could go elsewhere.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cancel; }));
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirm"));
        EXPECT_EQ(confirm->text(), QStringLiteral("Заменить"));
        // Enter starts with "Отмена", but the confirming button is the filled, stronger one.
        EXPECT_FALSE(confirm->isDefault());
        // The Active group is named so that the colour compared does not depend on whether the
        // window is active at that moment.
        EXPECT_EQ(confirm->palette().color(QPalette::Active, QPalette::Button), vantrel::ui::colors().primary);
        EXPECT_EQ(confirm->palette().color(QPalette::Active, QPalette::ButtonText), vantrel::ui::colors().onPrimary);
        EXPECT_NE(cancel->palette().color(QPalette::Active, QPalette::Button), vantrel::ui::colors().primary);
        EXPECT_FALSE(answer.isFinished()) << "the question does not block";
        c.act(dialog);
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        EXPECT_EQ(answer.result(), c.expected);
        // The old dialog has to disappear before the next case, or openDialog could return it in
        // place of the new one.
        waitUntil([&] { return openDialog(QStringLiteral("vantrelQuestionDialog")) == nullptr; });
    }
}

TEST(Question, AnswersNoWhenItsWindowGoesAway)
{
    auto* screen = new QWidget;
    screen->show();
    QFuture<bool> answer = askQuestion(screen, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Да"));
    // The question was never answered, and a bool future has to finish with something: it takes
    // the refusing value.
    delete screen;
    ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
    EXPECT_FALSE(answer.result());
}

// The answer is the position in the list of ways, and -1 stands for going back. "choice1"
// therefore belongs to ways[1] and answers 1.
TEST(Choice, EscapeClosingAndEnterOnTheRefusalGoBackAndEachWayAnswersItsIndex)
{
    QWidget screen;
    screen.show();
    const QStringList ways {QStringLiteral("Новый проект"), QStringLiteral("Открыть прошлую версию")};
    struct Case {
        const char* name;
        std::function<void(QDialog*)> act;
        int expected;
    };
    const Case cases[] = {
        {"Enter", [](QDialog* d) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Return); }, -1},
        {"Escape", [](QDialog* d) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Escape); }, -1},
        {"closed", [](QDialog* d) { d->close(); }, -1},
        {"first", [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("choice0"))->click(); }, 0},
        {"second", [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("choice1"))->click(); }, 1},
        {"Enter on the first", [](QDialog* d) {
             // The refusal stays the default button, but a focused way takes precedence: Enter on
             // "choice0" gives 0 and not -1.
             auto* first = d->findChild<QPushButton*>(QStringLiteral("choice0"));
             first->setFocus(Qt::TabFocusReason);
             QTest::keyClick(first, Qt::Key_Return);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFuture<int> answer = askChoice(&screen, QStringLiteral("Файл проекта повреждён"), QStringLiteral("Что делать?"),
            ways, QStringLiteral("Назад"));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelChoiceDialog"))) != nullptr; }));
        vantrel::ui::testing::expectInsideScreen(dialog);
        EXPECT_TRUE(dialog->isModal());
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), QStringLiteral("Назад"));
        EXPECT_TRUE(cancel->isDefault());
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cancel; }));
        auto* last = dialog->findChild<QPushButton*>(QStringLiteral("choice1"));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->text(), ways[1]);
        EXPECT_FALSE(last->isDefault());
        // The last way has the filled primary colour although it is not the default, so the look
        // and the Enter key point at different buttons.
        EXPECT_EQ(last->palette().color(QPalette::Active, QPalette::Button), vantrel::ui::colors().primary);
        EXPECT_FALSE(answer.isFinished()) << "the question does not block";
        c.act(dialog);
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        EXPECT_EQ(answer.result(), c.expected);
        waitUntil([&] { return openDialog(QStringLiteral("vantrelChoiceDialog")) == nullptr; });
    }

    auto* going = new QWidget;
    going->show();
    // The refusal's text is left to its default argument; only the result of losing the window
    // matters here.
    QFuture<int> answer = askChoice(going, QStringLiteral("T"), QStringLiteral("M"), ways);
    delete going;
    ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
    EXPECT_EQ(answer.result(), -1);
}

TEST(UserFacing, TheErrorTextIsShownUnchanged)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    const UserFacingError error(QStringLiteral("Файл субтитров не читается: нет доступа"));
    // Catching it as std::runtime_error shows that code unaware of the type still gets the full
    // text from what(), in UTF-8.
    try {
        throw error;
    } catch (const std::runtime_error& caught) {
        EXPECT_STREQ(caught.what(), "Файл субтитров не читается: нет доступа");
    }
    // Without a title the error goes to a snack bar. There is nothing to wait for, so the future
    // is already finished on return.
    EXPECT_TRUE(showUserFacingError(&window, error).isFinished());
    EXPECT_EQ(visibleSnacks(&window), QStringList{error.message()});

    // With a title the same error opens the message dialog instead, and the future stays open
    // until the user dismisses it.
    QFuture<void> shown = showUserFacingError(&window, error, QStringLiteral("Проект не открылся"));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelMessageDialog"))) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Проект не открылся"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("message"))->text(), error.message());
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return shown.isFinished(); }));
}

TEST(OpenFolder, StartFailureIsNotAnError)
{
    // A missing program is reported by the return value. The standard "true" command ignores its
    // arguments and succeeds, so it serves as the program that does start.
    EXPECT_FALSE(Internal::startDetachedOrWarn(QStringLiteral("/no/such/file-manager"), {QStringLiteral("/tmp")}));
    EXPECT_TRUE(Internal::startDetachedOrWarn(QStringLiteral("true"), {QStringLiteral("/tmp")}));
}

// The folder buttons: the file manager that starts gets the path; one that cannot start is
// named in the message bar over the screen whose button was pressed.
TEST(OpenFolder, AFileManagerThatCannotStartIsToldInTheMessageBar)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QByteArray oldPath = qgetenv("PATH");
    // Only this folder: a machine's own file manager must not be found.
    qputenv("PATH", bin.path().toLocal8Bit());
    // Asked for under the narrowed PATH, so that the name matches what openFolderInExplorer will
    // try. It is used twice: in the expected message and as the name of the script.
    const QString program = Internal::fileManagerProgram();
    const QString argsFile = bin.filePath(QStringLiteral("args"));
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto* screen = new QWidget(&window);

    // The folder on PATH is still empty, so this launch has to fail.
    openFolderInExplorer(QStringLiteral("/projects/лекция"), screen);
    EXPECT_TRUE(waitUntil([&] {
        return visibleSnacks(&window) == QStringList{QStringLiteral("Папку не открыть: %1 не запускается.").arg(program)};
    }));

    QFile script(bin.filePath(program));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The arguments go to a temporary name that is then moved into place, so once the file exists
    // it is complete. /bin/mv is given in full because PATH holds only the test folder; printf is
    // built into the shell.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp'\n/bin/mv '%1.tmp' '%1'\n")
                     .arg(argsFile).toUtf8());
    script.close();
    // Without the execute bit the script could not be started and the launch would fail as before.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    openFolderInExplorer(QStringLiteral("/projects/лекция"), screen);
    qputenv("PATH", oldPath);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(argsFile); }, 10000));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // printf writes one line per argument, so a single line also shows that the path was passed
    // whole and alone.
    EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("/projects/лекция\n"));
    // Ended with success: nothing more to tell.
    EXPECT_TRUE(waitUntil([] { return qApp->findChildren<QProcess*>().isEmpty(); }));
    EXPECT_EQ(visibleSnacks(&window).size(), 1); // the earlier one only
}
