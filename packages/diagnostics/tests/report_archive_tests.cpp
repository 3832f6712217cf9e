#include "diagnostics/report_archive.h"
#include "diagnostics/report_collectors.h"
#include "diagnostics/report_masking.h"
#include "diagnostics/scrub.h"

#include "diag_test_support.h"
#include "zip_entries.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

namespace {

using vantrel::testing::readZipEntries;

std::vector<std::string> keysOf(const LogData& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

class ReportArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDiagnostics();
        ASSERT_TRUE(m_tmp.isValid());
        const DiagFolders folders = DiagFolders::under(m_tmp.path() + "/diag");
        setDiagFolders(folders);
        ASSERT_TRUE(startLogWriter(folders.logsDir, "sess-1", {}));
        m_logs = folders.logsDir;
        m_reports = m_tmp.path() + "/reports";
    }
    void TearDown() override
    {
        Internal::setAccountUserNameForTests(std::nullopt);
        Internal::setHomeFoldersForTests(std::nullopt);
        resetDiagnostics();
    }

    FakeClock m_clock {utcMicros(2026, 12, 14, 12, 18, 20), 3 * 3600};
    QTemporaryDir m_tmp;
    QString m_logs, m_reports;
};

TEST_F(ReportArchiveTest, EntriesInOrderWithRawBadLogAndOneCollectorErrorsEntry)
{
    writeFile(m_logs + "/app-2026-12-13.jsonl", "{\"op\":\"old\"}\n");
    writeFile(m_logs + "/app-2026-12-12.jsonl", "not \xff utf-8\n");
    QDir().mkpath(m_tmp.path() + "/diag/crashed");
    writeFile(m_tmp.path() + "/diag/crashed/s1.json", "{\"session\":1}");
    Internal::setAccountUserNameForTests(QStringLiteral("Marfa"));
    Internal::addReportCollector([] { return std::optional<ReportEntry>({"one.txt", "C:/Users/Marfa/x"}); });
    Internal::addReportCollector([]() -> std::optional<ReportEntry> { throw std::runtime_error("first"); });
    Internal::addReportCollector([]() -> std::optional<ReportEntry> { return std::nullopt; });
    Internal::addReportCollector([] { return std::optional<ReportEntry>({"two.txt", "2"}); });
    Internal::addReportCollector([]() -> std::optional<ReportEntry> { throw std::runtime_error("second by Marfa"); });
    logInfo("app.start", "старт");

    const ReportBuild build = buildReportZip({"видео не открылось", "", ""}, m_reports);
    const QString today = m_logs + "/app-2026-12-14.jsonl";
    EXPECT_EQ(build.archivedLogs, (QStringList {m_logs + "/app-2026-12-12.jsonl", m_logs + "/app-2026-12-13.jsonl", today}));
    const QString name = QFileInfo(build.path).fileName();
    EXPECT_TRUE(name.startsWith("report_U-261214-")) << name.toStdString();
    EXPECT_TRUE(name.endsWith("_2026-12-14T15-18-20.zip")) << name.toStdString();
    EXPECT_TRUE(QDir(m_reports).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());

    const auto entries = readZipEntries(build.path);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string> {"complaint.json", "meta.json", "logs/app-2026-12-12.jsonl",
                                                "logs/app-2026-12-13.jsonl", "logs/app-2026-12-14.jsonl",
                                                "mask_check.json", "crashed/s1.json", "one.txt",
                                                "collector_errors.txt", "two.txt"}));
    ASSERT_EQ(entries.size(), 10u);
    const LogData complaint = LogData::parse(entries[0].data.toStdString());
    EXPECT_EQ(keysOf(complaint), (std::vector<std::string> {"incident", "created_at", "what_did", "what_expected", "what_got"}));
    EXPECT_EQ(complaint["created_at"], "2026-12-14T15:18:20.000");
    EXPECT_EQ(complaint["what_did"], "видео не открылось");
    EXPECT_TRUE(name.contains(QString::fromStdString(complaint["incident"].get<std::string>())));
    const LogData meta = LogData::parse(entries[1].data.toStdString());
    EXPECT_EQ(keysOf(meta), (std::vector<std::string> {"incident", "session_id", "build", "env", "log", "previous_crash", "previous_exit"}));
    EXPECT_EQ(keysOf(meta["log"]), (std::vector<std::string> {"min_level", "verbose_subsystems", "degraded", "dropped", "mask_unknown_keys"}));
    EXPECT_EQ(entries[2].data, QByteArray("not \xff utf-8\n"));
    EXPECT_EQ(entries[3].data, QByteArray("{\"op\":\"old\"}\n"));
    EXPECT_TRUE(entries[4].data.contains("\"app.start\""));
    const LogData check = LogData::parse(entries[5].data.toStdString());
    EXPECT_EQ(keysOf(check), (std::vector<std::string> {"words", "lines", "hits", "by_place", "ms", "collect_ms", "log_bytes"}));
    // The file that is not UTF-8 counts no lines.
    EXPECT_EQ(check["lines"], 1 + entries[4].data.count('\n'));
    EXPECT_EQ(entries[7].data, QByteArray("C:/Users/<user>/x"));
    EXPECT_EQ(entries[8].data, QByteArray("collector failed: second by <user>\n"));

    flushLog();
    const auto records = readRecords(today);
    EXPECT_EQ(records.back()["op"], "diag.report");
    // The logged path is scrubbed like any text: an incident id of decimal digits alone
    // reads as a number there, so only the folder and the extension are stable.
    const QString logged = QString::fromStdString(records.back()["data"]["path"].get<std::string>());
    EXPECT_TRUE(logged.startsWith(QFileInfo(build.path).path() + "/report_U-")) << logged.toStdString();
    EXPECT_TRUE(logged.endsWith(".zip")) << logged.toStdString();
}

// Logs of this version and of older ones, a log that is not UTF-8 and a saved session, with the
// account's name in its home (which lies outside /home) and in the drives it mounted.
TEST_F(ReportArchiveTest, NoEntryCarriesTheAccountName)
{
    Internal::setAccountUserNameForTests(QStringLiteral("vasya"));
    Internal::setHomeFoldersForTests(QStringList {"/srv/vasya"});
    writeFile(m_logs + "/app-2026-12-12.jsonl",
              "{\"op\":\"media.install\",\"msg\":\"Архив /media/vasya/Vasya-model.tar.bz2 не читается\"}\n"
              "{\"op\":\"app.root\",\"data\":{\"path\":\"/srv/vasya/.local/share/VESK\"}}\n");
    writeFile(m_logs + "/app-2026-12-13.jsonl", "bad \xff /run/media/vasya/FLASH/a.mp4 от Vasya\n");
    QDir().mkpath(m_tmp.path() + "/diag/crashed");
    writeFile(m_tmp.path() + "/diag/crashed/s1.json",
              "{\"trail\":[{\"op\":\"player.open\",\"data\":{\"path\":\"/media/vasya/a.mp4\"}}]}");
    Internal::addReportCollector([] { return std::optional<ReportEntry>({"fb.txt", "/srv/vasya/Documents/firebird"}); });
    logInfo("media.probe", "Не открылся /run/media/vasya/FLASH/фильм.mkv", LogData {{"path", "/srv/vasya/Видео/a.mp4"}});
    logInfo("app.user", "Пользователь VASYA");
    // The database log search records the folders it looked in as they are.
    const QByteArray home = qgetenv("HOME");
    ASSERT_TRUE(QDir().mkpath(m_tmp.path() + "/vasya"));
    qputenv("HOME", (m_tmp.path() + "/vasya").toUtf8());
    searchFirebirdLogs();
    qputenv("HOME", home);

    const auto entries = readZipEntries(buildReportZip({"видео не открылось", "", ""}, m_reports).path);
    ASSERT_GE(entries.size(), 7u);
    for (const auto& e : entries)
        EXPECT_FALSE(e.data.toLower().contains("vasya")) << e.name << ": " << e.data.toStdString();
    const auto entry = [&](const std::string& name) {
        for (const auto& e : entries)
            if (e.name == name)
                return e.data;
        ADD_FAILURE() << name;
        return QByteArray();
    };
    EXPECT_EQ(entry("logs/app-2026-12-12.jsonl"),
              QByteArray("{\"op\":\"media.install\",\"msg\":\"Архив /media/<user>/<user>-model.tar.bz2 не читается\"}\n"
                         "{\"op\":\"app.root\",\"data\":{\"path\":\"/srv/<user>/.local/share/VESK\"}}\n"));
    // Not UTF-8 throughout: its other bytes stay as they were.
    EXPECT_EQ(entry("logs/app-2026-12-13.jsonl"), QByteArray("bad \xff /run/media/<user>/FLASH/a.mp4 от <user>\n"));
    EXPECT_EQ(entry("crashed/s1.json"), QByteArray("{\"trail\":[{\"op\":\"player.open\",\"data\":{\"path\":\"/media/<user>/a.mp4\"}}]}"));
    EXPECT_TRUE(entry("logs/app-2026-12-14.jsonl").contains("/srv/<user>/Видео/a.mp4"));
}

TEST_F(ReportArchiveTest, TwoReportsInOneSecondBothKept)
{
    const QString id = logError("app.fail", "сбой");
    const ReportBuild first = buildReportZip({"первый", "", ""}, m_reports);
    const ReportBuild second = buildReportZip({"второй", "", ""}, m_reports);
    EXPECT_EQ(QFileInfo(first.path).fileName(), "report_" + id + "_2026-12-14T15-18-20.zip");
    EXPECT_EQ(QFileInfo(second.path).fileName(), "report_" + id + "_2026-12-14T15-18-21.zip");
    EXPECT_TRUE(readZipEntries(first.path)[0].data.contains("первый"));
    EXPECT_TRUE(readZipEntries(second.path)[0].data.contains("второй"));
}

TEST_F(ReportArchiveTest, ClearAfterTouchesOnlyArchivedFilesOfANonEmptyArchive)
{
    writeFile(m_logs + "/app-2026-12-13.jsonl", "{\"op\":\"old\"}\n");
    writeFile(m_logs + "/app-2026-12-12.jsonl", "{\"op\":\"older\"}\n");
    QDir().mkpath(m_reports);
    writeFile(m_reports + "/empty.zip", "");

    clearLogsAfterReport({m_reports + "/empty.zip", {m_logs + "/app-2026-12-13.jsonl"}});
    flushLog();
    EXPECT_TRUE(QFileInfo::exists(m_logs + "/app-2026-12-13.jsonl"));
    auto records = readRecords(m_logs + "/app-2026-12-14.jsonl");
    EXPECT_EQ(records.back()["msg"], "Журнал НЕ очищен: пакет отчёта не найден на диске");
    EXPECT_EQ(records.back()["data"]["size"], 0);

    writeFile(m_reports + "/full.zip", "PK");
    clearLogsAfterReport({m_reports + "/full.zip", {m_logs + "/app-2026-12-13.jsonl", m_logs + "/gone.jsonl"}});
    flushLog();
    EXPECT_FALSE(QFileInfo::exists(m_logs + "/app-2026-12-13.jsonl"));
    EXPECT_TRUE(QFileInfo::exists(m_logs + "/app-2026-12-12.jsonl"));
    records = readRecords(m_logs + "/app-2026-12-14.jsonl");
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2]["op"], "diag.log.clear");
    EXPECT_EQ(records.back()["msg"], "Журнал очищен после сборки отчёта");
    EXPECT_EQ(records.back()["data"]["freed_bytes"], 13);
}

TEST_F(ReportArchiveTest, DatabaseLogTailOrItsOwnFailureText)
{
    // The log is found by a search, then becomes unreadable before the next report.
    const QByteArray savedFirebird = qgetenv("FIREBIRD");
    const bool firebirdWasSet = qEnvironmentVariableIsSet("FIREBIRD");
    const QString fbDir = m_tmp.path() + "/fb";
    ASSERT_TRUE(QDir().mkpath(fbDir));
    writeFile(fbDir + "/firebird.log", "ошибка у Marfa\n");
    qputenv("FIREBIRD", fbDir.toUtf8());
    Internal::setAccountUserNameForTests(QStringLiteral("Marfa"));
    searchFirebirdLogs();
    if (firebirdWasSet)
        qputenv("FIREBIRD", savedFirebird);
    else
        qunsetenv("FIREBIRD");
    ASSERT_EQ(firebirdLogPath(), fbDir + "/firebird.log");

    const auto tailOf = [&](const QString& zip) -> std::optional<QByteArray> {
        for (const auto& e : readZipEntries(zip))
            if (e.name == "firebird.log.tail")
                return e.data;
        return std::nullopt;
    };
    EXPECT_EQ(tailOf(buildReportZip({"первый", "", ""}, m_reports).path), QByteArray("ошибка у <user>\n"));

    ASSERT_TRUE(QFile::remove(fbDir + "/firebird.log"));
    ASSERT_TRUE(QDir().mkpath(fbDir + "/firebird.log"));
    const std::optional<QByteArray> failed = tailOf(buildReportZip({"второй", "", ""}, m_reports).path);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->startsWith("не удалось прочитать firebird.log: ")) << failed->toStdString();
    EXPECT_GT(failed->size(), QByteArray("не удалось прочитать firebird.log: ").size());
}

TEST_F(ReportArchiveTest, DeferredDumpsListAndDelete)
{
    const QString intake = m_tmp.path() + "/diag/intake";
    QDir().mkpath(intake + "/sub-dump.json");
    for (const char* f : {"b-dump.json", "b.items.json", "a-dump.json", "x.items.json", "x-dump.json", "note.txt"})
        writeFile(intake + "/" + f, "{}");
    EXPECT_EQ(listDeferredDumps(), (QStringList {"a-dump.json", "b-dump.json", "x-dump.json"}));
    setDumpMarked("b-dump.json", true);
    deleteDeferredDump("b-dump.json");
    deleteDeferredDump("x");
    EXPECT_EQ(listDeferredDumps(), QStringList {"a-dump.json"});
    EXPECT_FALSE(QFileInfo::exists(intake + "/b.items.json"));
    EXPECT_FALSE(QFileInfo::exists(intake + "/x.items.json"));
    EXPECT_TRUE(markedDumps().isEmpty());

    // An intake folder that cannot be made lists nothing.
    Internal::resetDiagFolders();
    writeFile(m_tmp.path() + "/blocked", "");
    setDiagFolders({m_tmp.path(), m_logs, {}, m_tmp.path() + "/blocked/intake"});
    EXPECT_TRUE(listDeferredDumps().isEmpty());
}

} // namespace
