#include "diagnostics/ui/diagnostics_screen.h"

#include "diagnostics/log_settings.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/report_archive.h"
#include "diagnostics/ui/report_dialog.h"
#include "diag_test_support.h"
#include "report_ui_fixture.h"
#include "test_event_loop.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::ui;
using vantrel::testing::awaitResult;
using vantrel::testing::waitUntil;
namespace dt = vantrel::diagnostics::testing;

namespace {

TEST(DiagnosticsScreenTexts, FormatByteSize)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 Б"}, {1023, "1023 Б"}, {1024, "1 КБ"}, {1536, "2 КБ"}, {1535, "1 КБ"},
                 {1048575, "1024 КБ"}, {1048576, "1.0 МБ"}, {5242880, "5.0 МБ"}, {1572864, "1.5 МБ"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatByteSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

class DiagnosticsScreenTest : public ui::testing::ReportUiFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ReportUiFixture::SetUp());
        declareAppSubsystems();
    }
};

TEST_F(DiagnosticsScreenTest, SwitchesFollowRecordAllAndTheChoices)
{
    const QStringList tags = declaredSubsystemNames();
    ASSERT_GE(tags.size(), 4);
    QStringList offered;
    for (const QString& tag : tags)
        if (tag != "diag" && tag != "app" && tag != "ui")
            offered << tag;
    ASSERT_GE(offered.size(), 2);

    DiagnosticsScreen screen;
    for (const char* hidden : {"diag", "app", "ui"})
        EXPECT_FALSE(screen.findChild<QCheckBox*>(QString("tag:") + hidden)) << hidden;
    EXPECT_EQ(screen.findChildren<QCheckBox*>(QRegularExpression("^tag:")).size(), offered.size());
    auto* off = child<QPushButton>(&screen, "turnAllOff");
    auto* bar = child<QWidget>(&screen, "detailedBar");
    EXPECT_FALSE(off->isEnabled());
    EXPECT_FALSE(bar->isVisibleTo(&screen));

    auto* first = child<QCheckBox>(&screen, "tag:" + offered[0]);
    auto* second = child<QCheckBox>(&screen, "tag:" + offered[1]);
    first->click();
    EXPECT_EQ(screen.chosenTags(), QStringList {offered[0]});
    EXPECT_EQ(currentLogSettings().verbose, QStringList {offered[0]});
    EXPECT_TRUE(off->isEnabled());
    EXPECT_TRUE(bar->isVisibleTo(&screen));

    child<QCheckBox>(&screen, "recordAll")->click();
    EXPECT_EQ(currentLogSettings().minLevel, LogLevel::trace);
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(second->isEnabled());
    EXPECT_FALSE(first->isEnabled());
    child<QCheckBox>(&screen, "recordAll")->click();
    EXPECT_TRUE(first->isChecked());
    EXPECT_FALSE(second->isChecked());
    EXPECT_TRUE(second->isEnabled());

    off->click();
    EXPECT_TRUE(screen.chosenTags().isEmpty());
    EXPECT_FALSE(first->isChecked());
    EXPECT_FALSE(off->isEnabled());
    EXPECT_FALSE(bar->isVisibleTo(&screen));
    EXPECT_EQ(m_host->snacks, QStringList {"Подробная запись выключена"});

    // A new page starts from what was stored.
    setVerbosity(LogLevel::trace, {offered[1]});
    DiagnosticsScreen again;
    EXPECT_TRUE(again.recordAll());
    EXPECT_EQ(again.chosenTags(), QStringList {offered[1]});
}

TEST_F(DiagnosticsScreenTest, ClearAndReportButtons)
{
    for (const QString& file : QDir(m_logs).entryList(QDir::Files))
        QFile::remove(m_logs + "/" + file);
    DiagnosticsScreen screen;
    auto* clear = child<QPushButton>(&screen, "clearLog");
    EXPECT_EQ(clear->text(), "Очистить журнал (0 Б)");
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(child<QWidget>(&screen, "shareLastReport")->isVisibleTo(&screen));

    dt::writeFile(m_logs + "/app-2000-01-01.jsonl", QByteArray(2048, 'x'));
    QDir().mkpath(m_reports);
    dt::writeFile(m_reports + "/report_U-1_2000-01-01T00-00-00.zip", "PK");
    screen.refreshLogSize();
    EXPECT_EQ(clear->text(), "Очистить журнал (2 КБ)");
    ASSERT_TRUE(clear->isEnabled());
    QFuture<void> found = screen.refreshLastReport();
    ASSERT_TRUE(waitUntil([&] { return found.isFinished(); }));
    auto* share = child<QPushButton>(&screen, "shareLastReport");
    EXPECT_TRUE(share->isVisibleTo(&screen));
    EXPECT_TRUE(share->text().startsWith("Отправить последний отчёт от ")) << share->text().toStdString();

    // Deleted outside the program: the buttons only go away.
    QFile::remove(m_reports + "/report_U-1_2000-01-01T00-00-00.zip");
    share->click();
    ASSERT_TRUE(waitUntil([&] { return !screen.lastReport(); }));
    EXPECT_FALSE(share->isVisibleTo(&screen));
    EXPECT_TRUE(m_host->revealed.isEmpty());

    m_host->answer = false;
    QFuture<void> flow = screen.clearFlow();
    ASSERT_TRUE(waitUntil([&] { return flow.isFinished(); }));
    EXPECT_TRUE(QFileInfo::exists(m_logs + "/app-2000-01-01.jsonl"));
    m_host->answer = true;
    flow = screen.clearFlow();
    ASSERT_TRUE(waitUntil([&] { return flow.isFinished(); }));
    EXPECT_FALSE(QFileInfo::exists(m_logs + "/app-2000-01-01.jsonl"));
    EXPECT_EQ(m_host->questions, (QStringList {"Очистить журнал?", "Очистить журнал?"}));
    // Today's file may have been flushed meanwhile and freed with it.
    ASSERT_EQ(m_host->snacks.size(), 1);
    EXPECT_TRUE(m_host->snacks[0].startsWith("Журнал очищен, освобождено ")) << m_host->snacks[0].toStdString();
    EXPECT_EQ(m_host->snackCloseIcons, QList<bool> {true});
    EXPECT_EQ(clear->text(), "Очистить журнал (" + formatByteSize(screen.logBytes()) + ")");
}

// After the dialog has saved a report, the page offers it and measures the cleared log without
// being opened again.
TEST_F(DiagnosticsScreenTest, ASavedReportIsOfferedAtOnceAndTheClearedLogMeasured)
{
    dt::writeFile(m_logs + "/app-2000-01-01.jsonl", QByteArray(8192, 'x'));
    DiagnosticsScreen screen;
    screen.show();
    auto* share = child<QPushButton>(&screen, "shareLastReport");
    ASSERT_TRUE(waitUntil([&] { return screen.logBytes() >= 8192; }));
    EXPECT_FALSE(share->isVisibleTo(&screen));

    child<QPushButton>(&screen, "reportProblem")->click();
    auto* dialog = screen.window()->findChild<ReportDialog*>();
    ASSERT_TRUE(dialog);
    child<QPlainTextEdit>(dialog, "description")->setPlainText("не открылось видео");
    child<QCheckBox>(dialog, "clearAfter")->click();
    child<QPushButton>(dialog, "save")->click();

    ASSERT_TRUE(waitUntil([&] { return share->isVisibleTo(&screen); }));
    const QStringList reports = QDir(m_reports).entryList({"report_*.zip"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(screen.lastReport(), QFileInfo(m_reports + "/" + reports[0]).absoluteFilePath());
    EXPECT_TRUE(share->text().startsWith("Отправить последний отчёт от ")) << share->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_logs + "/app-2000-01-01.jsonl"));
    EXPECT_LT(screen.logBytes(), 8192);
    EXPECT_EQ(child<QPushButton>(&screen, "clearLog")->text(), "Очистить журнал (" + formatByteSize(screen.logBytes()) + ")");
}

// The mail program is whatever "xdg-email" the PATH names; the test's PATH has only its own.
class ShareLastReportTest : public DiagnosticsScreenTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DiagnosticsScreenTest::SetUp());
        m_path = qgetenv("PATH");
        m_bin = m_tmp.path() + "/bin";
        ASSERT_TRUE(QDir().mkpath(m_bin));
        qputenv("PATH", m_bin.toUtf8());
        QDir().mkpath(m_reports);
        m_report = m_reports + "/report_U-1_2000-01-01T00-00-00.zip";
        dt::writeFile(m_report, "PK");
    }
    void TearDown() override
    {
        qputenv("PATH", m_path);
        DiagnosticsScreenTest::TearDown();
    }

    // A stand-in that writes its arguments one a line and exits with the code.
    void fakeXdgEmail(int exitCode)
    {
        const QString script = m_bin + "/xdg-email";
        dt::writeFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1/args'\nexit %2\n")
                                  .arg(m_tmp.path())
                                  .arg(exitCode)
                                  .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::vector<LogData> records(const std::string& op)
    {
        flushLog();
        std::vector<LogData> out;
        for (const QString& file : listLogFiles())
            for (const LogData& record : dt::readRecords(file))
                if (record.value("op", "") == op)
                    out.push_back(record);
        return out;
    }

    QByteArray m_path;
    QString m_bin, m_report;
};

TEST_F(ShareLastReportTest, TheMailProgramGetsTheReportAndItsPathIsOnTheClipboard)
{
    const struct {
        std::optional<int> exitCode; // none: no xdg-email at all
        const char* snack;
    } cases[] = {
        // A browser or webmail as the handler drops the attachment and xdg-email still exits 0.
        {0, "Письмо передано почтовой программе: путь к файлу отчёта скопирован — если отчёта нет во вложении, "
            "приложите файл к письму сами"},
        {3, "Почтовой программы не нашлось: путь к файлу отчёта скопирован — приложите файл к письму сами"},
        {4, "Почтовая программа не приняла отчёт: путь к файлу отчёта скопирован — приложите файл к письму сами"},
        {std::nullopt, "Почтовой программы не нашлось: путь к файлу отчёта скопирован — приложите файл к письму сами"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode ? std::to_string(*c.exitCode) : "none");
        QFile::remove(m_bin + "/xdg-email");
        QFile::remove(m_tmp.path() + "/args");
        if (c.exitCode)
            fakeXdgEmail(*c.exitCode);
        m_host->revealed.clear();
        m_host->snacks.clear();
        m_host->snackCloseIcons.clear();
        QApplication::clipboard()->setText("прежнее");
        const size_t shared = records("diag.report.share").size();

        DiagnosticsScreen screen;
        ASSERT_NO_THROW(awaitResult(screen.refreshLastReport()));
        ASSERT_EQ(screen.lastReport(), m_report);
        ASSERT_NO_THROW(awaitResult(screen.shareLastReport()));

        if (c.exitCode) {
            EXPECT_EQ(QString::fromUtf8(dt::readAll(m_tmp.path() + "/args")).split('\n', Qt::SkipEmptyParts),
                      (QStringList {"--utf8", "--subject", "Отчёт о проблеме", "--body", "Отчёт сформирован автоматически.",
                                    "--attach", m_report}));
        }
        // After any hand-over the path is on the clipboard and the note says what to do with it.
        EXPECT_EQ(QApplication::clipboard()->text(), m_report);
        EXPECT_EQ(m_host->snacks, QStringList {QString::fromUtf8(c.snack)});
        EXPECT_EQ(m_host->snackCloseIcons, QList<bool> {true});
        if (c.exitCode != 0) {
            EXPECT_EQ(m_host->revealed, QStringList {m_report});
            const auto warned = records("diag.report");
            ASSERT_FALSE(warned.empty());
            EXPECT_EQ(warned.back()["msg"], "Почтовая программа не приняла отчёт");
        } else {
            EXPECT_TRUE(m_host->revealed.isEmpty());
        }
        const auto share = records("diag.report.share");
        ASSERT_EQ(share.size(), shared + 1);
        EXPECT_EQ(share.back()["msg"], "Повторная отправка собранного отчёта");
        EXPECT_EQ(share.back()["data"]["path"], m_report.toStdString());
    }
}

} // namespace
