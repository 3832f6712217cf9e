#include "foundation/messages.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

using namespace vantrel::foundation;
using vantrel::testing::waitUntil;

namespace {

QDialog* openDialog(const QString& objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->objectName() == objectName && dialog->isVisible())
            return dialog;
    return nullptr;
}

QStringList visibleSnacks(QWidget* window)
{
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("vantrelSnack")))
        if (label->isVisible())
            texts.append(label->text());
    return texts;
}

} // namespace

TEST(MessageDialog, ShowsSelectableMessageAndFinishesWhenClosed)
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    QFuture<void> future = showMessageDialog(&screen, QStringLiteral("Сюда не записать"), QStringLiteral("Причина"));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(QStringLiteral("vantrelMessageDialog"))) != nullptr; }));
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
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    EXPECT_FALSE(future.isCanceled());
}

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
    Internal::setSnackDurationMs(150);
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto* screen = new QWidget(&window);
    showSnack(screen, QStringLiteral("первое"));
    showSnack(screen, QStringLiteral("второе"));
    EXPECT_EQ(visibleSnacks(&window), QStringList{QStringLiteral("первое")});
    auto* bar = window.findChild<QLabel*>(QStringLiteral("vantrelSnack"));
    ASSERT_TRUE(bar);
    EXPECT_GT(bar->geometry().top(), window.height() / 2);
    EXPECT_LE(bar->geometry().bottom(), window.height());
    EXPECT_TRUE(waitUntil([&] { return visibleSnacks(&window) == QStringList{QStringLiteral("второе")}; }));
    EXPECT_TRUE(waitUntil([&] { return visibleSnacks(&window).isEmpty(); }));
    Internal::setSnackDurationMs(4000);
}

TEST(OpenFolder, StartFailureIsNotAnError)
{
    EXPECT_FALSE(Internal::startDetachedOrWarn(QStringLiteral("/no/such/file-manager"), {QStringLiteral("/tmp")}));
    EXPECT_TRUE(Internal::startDetachedOrWarn(QStringLiteral("true"), {QStringLiteral("/tmp")}));
}
