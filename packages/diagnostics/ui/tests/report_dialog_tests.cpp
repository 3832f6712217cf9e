#include "diagnostics/ui/report_dialog.h"

#include "diag_test_support.h"
#include "report_ui_fixture.h"
#include "test_event_loop.h"
#include "ui/testing/screen_fit_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::ui;
using vantrel::testing::waitUntil;
namespace dt = vantrel::diagnostics::testing;

namespace {

TEST(ReportDialogTexts, ValidatorAndDumpTitles)
{
    const struct {
        std::optional<QString> text;
        bool refused;
    } fields[] = {{std::nullopt, true}, {"", true}, {"ab", true}, {"   ", true}, {" ab  ", true}, {"abc", false}, {" да! ", false}};
    for (const auto& f : fields)
        EXPECT_EQ(requiredFieldValidator(f.text), f.refused ? std::optional<QString>("Заполните это поле") : std::nullopt)
            << f.text.value_or("<none>").toStdString();

    const struct {
        const char* name;
        const char* title;
    } dumps[] = {{"2025-03-05T14-07-09-shop-dump.json", "shop, 5 марта 14:07"},
                 {"2025-00-05T14-07-09-a-dump.json", "a, 5 января 14:07"},
                 {"2025-13-25T09-00-00-b-c-dump.json", "b-c, 25 декабря 09:00"},
                 {"2025-03-05T14-07-09-shop.json", "2025-03-05T14-07-09-shop.json"},
                 {"x-dump.json", "x-dump.json"}};
    for (const auto& d : dumps)
        EXPECT_EQ(dumpTitle(QString::fromUtf8(d.name)), QString::fromUtf8(d.title)) << d.name;
}

TEST(ReportDialogTexts, ContentsListNotesLostRecordsOnlyAfterALoss)
{
    dt::resetDiagnostics();
    const QStringList lines = reportContentsList();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], "Журнал работы программы за последние 7 дн.");
    EXPECT_FALSE(lines.join('\n').contains("базой"));
    // Records lost while no writer runs: the buffer is capped.
    for (int i = 0; i < kBufferCapLines + 10; ++i)
        logInfo("app.tick", "строка");
    EXPECT_EQ(reportContentsList()[2], "Журнал работы программы за последние 7 дн. (неполный: часть записей потеряна)");
    dt::resetDiagnostics();
}

class ReportDialogTest : public ui::testing::ReportUiFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ReportUiFixture::SetUp());
        m_screen.show();
    }

    ReportDialog* open()
    {
        m_closed = openReportDialog(&m_screen);
        auto* dialog = m_screen.window()->findChild<ReportDialog*>();
        EXPECT_TRUE(dialog && waitUntil([&] { return dialog->isVisible(); }));
        if (dialog)
            vantrel::ui::testing::expectInsideScreen(dialog);
        return dialog;
    }

    QWidget m_screen;
    QFuture<void> m_closed;
};

TEST_F(ReportDialogTest, ShortDescriptionRefusedThenSavedClearedAndOffered)
{
    dt::writeFile(m_tmp.path() + "/diag/logs/app-2000-01-01.jsonl", "{\"op\":\"old\"}\n");
    ReportDialog* dialog = open();
    ASSERT_TRUE(dialog);
    child<QPlainTextEdit>(dialog, "description")->setPlainText("  ab ");
    child<QPushButton>(dialog, "save")->click();
    EXPECT_TRUE(child<QLabel>(dialog, "descriptionError")->isVisibleTo(dialog));
    EXPECT_EQ(child<QLabel>(dialog, "descriptionError")->text(), "Заполните это поле");
    EXPECT_FALSE(dialog->saving());
    EXPECT_FALSE(QDir(m_reports).exists());

    child<QPlainTextEdit>(dialog, "description")->setPlainText("  не открылось видео  ");
    child<QCheckBox>(dialog, "clearAfter")->click();
    child<QPushButton>(dialog, "save")->click();
    // While the worker builds: everything but the description is disabled.
    EXPECT_TRUE(dialog->saving());
    EXPECT_FALSE(child<QPushButton>(dialog, "save")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, "cancel")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "clearAfter")->isEnabled());
    EXPECT_TRUE(child<QPlainTextEdit>(dialog, "description")->isEnabled());

    ASSERT_TRUE(waitUntil([&] { return m_closed.isFinished(); }));
    ASSERT_EQ(m_host->persistent.size(), 1u);
    const QStringList reports = QDir(m_reports).entryList({"report_*.zip"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    const QString path = m_reports + "/" + reports[0];
    EXPECT_EQ(m_host->persistent[0].text, "Отчёт сохранён: " + path);
    EXPECT_EQ(m_host->persistent[0].actionLabel, "Открыть папку");
    m_host->persistent[0].action();
    EXPECT_EQ(m_host->revealed, QStringList {path});
    EXPECT_FALSE(QFileInfo::exists(m_tmp.path() + "/diag/logs/app-2000-01-01.jsonl"));
    EXPECT_TRUE(m_host->snacks.isEmpty());
}

// Enter presses the focused button; in the description it is a new line and presses nothing.
TEST_F(ReportDialogTest, EnterPressesTheFocusedButtonAndWritesANewLineInTheDescription)
{
    ReportDialog* dialog = open();
    ASSERT_TRUE(dialog);
    dialog->activateWindow();
    const auto focus = [&](const char* name) {
        auto* widget = child<QWidget>(dialog, name);
        widget->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == widget; })) << name;
        return widget;
    };
    auto* description = child<QPlainTextEdit>(dialog, "description");
    description->setPlainText("ab");
    description->moveCursor(QTextCursor::End);
    QTest::keyClick(focus("description"), Qt::Key_Return);
    EXPECT_EQ(description->toPlainText(), "ab\n");
    EXPECT_FALSE(child<QLabel>(dialog, "descriptionError")->isVisibleTo(dialog));

    // Too short a description: the pressed "Сохранить отчёт" says so.
    QTest::keyClick(focus("save"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(child<QLabel>(dialog, "descriptionError")->isVisibleTo(dialog));
    EXPECT_FALSE(m_closed.isFinished());

    QTest::keyClick(focus("cancel"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_closed.isFinished(); }));
    EXPECT_FALSE(QDir(m_reports).exists());
}

TEST_F(ReportDialogTest, FailedSaveKeepsTheDialogAndNamesTheRecord)
{
    dt::writeFile(m_tmp.path() + "/blocked", "");
    Internal::setReportsDir(m_tmp.path() + "/blocked/reports");
    ReportDialog* dialog = open();
    ASSERT_TRUE(dialog);
    child<QPlainTextEdit>(dialog, "description")->setPlainText("что-то сломалось");
    child<QPushButton>(dialog, "save")->click();
    ASSERT_TRUE(waitUntil([&] { return !m_host->snacks.isEmpty(); }));
    EXPECT_TRUE(m_host->snacks[0].startsWith("Не удалось сформировать отчёт (E-")) << m_host->snacks[0].toStdString();
    EXPECT_FALSE(m_closed.isFinished());
    EXPECT_FALSE(dialog->saving());
    EXPECT_TRUE(child<QPushButton>(dialog, "save")->isEnabled());
    EXPECT_TRUE(m_host->persistent.empty());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return m_closed.isFinished(); }));
}

TEST_F(ReportDialogTest, DeferredAnalysesCardFollowsTheIntakeFolder)
{
    ReportDialog* dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(child<QWidget>(dialog, "dumpsCard")->isVisibleTo(dialog));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return m_closed.isFinished(); }));

    const QString intake = m_tmp.path() + "/diag/intake";
    dt::writeFile(intake + "/2025-03-05T14-07-09-shop-dump.json", "{}");
    dt::writeFile(intake + "/2025-03-05T14-07-09-shop.items.json", "{}");
    dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(child<QWidget>(dialog, "dumpsCard")->isVisibleTo(dialog));
    auto* tick = child<QCheckBox>(dialog, "dump:2025-03-05T14-07-09-shop-dump.json");
    EXPECT_EQ(tick->text(), "shop, 5 марта 14:07");
    tick->click();
    EXPECT_EQ(markedDumps(), QSet<QString> {"2025-03-05T14-07-09-shop-dump.json"});
    child<QToolButton>(dialog, "deleteDump:2025-03-05T14-07-09-shop-dump.json")->click();
    EXPECT_FALSE(child<QWidget>(dialog, "dumpsCard")->isVisibleTo(dialog));
    EXPECT_TRUE(QDir(intake).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(markedDumps().isEmpty());
    dialog->reject();
}

} // namespace
