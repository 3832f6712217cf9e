#include "diag_test_support.h"
#include "diagnostics/atomic_file_qt.h"
#include "special_files_posix.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDiagnostics();
        ASSERT_TRUE(m_tmp.isValid());
        setDiagFolders(DiagFolders::under(m_tmp.path()));
    }
    void TearDown() override { resetDiagnostics(); }

    QTemporaryDir m_tmp;
    FakeClock m_clock{utcMicros(2026, 12, 14, 12, 0, 0), 0};
};

} // namespace

TEST_F(SettingsTest, ReadingFallsBackToDefaults)
{
    EXPECT_EQ(diagSettingsFile(), m_tmp.path() + "/settings.json");
    const struct {
        const char* name;
        QByteArray file; // empty: no file
        LogLevel level;
        QStringList verbose;
    } cases[] = {
        {"missing", {}, LogLevel::info, {}},
        {"stored", R"({"min_level":"DEBUG","verbose":["media","player"]})", LogLevel::debug, {"media", "player"}},
        {"lower case", R"({"min_level":"debug"})", LogLevel::debug, {}},
        {"unknown name", R"({"min_level":"LOUD","verbose":["media"]})", LogLevel::info, {"media"}},
        {"duplicates", R"({"verbose":["media","media"]})", LogLevel::info, {"media"}},
        {"level is a number", R"({"min_level":1,"verbose":["media"]})", LogLevel::info, {}},
        {"verbose holds a number", R"({"min_level":"TRACE","verbose":["media",2]})", LogLevel::info, {}},
        {"verbose is a text", R"({"min_level":"TRACE","verbose":"media"})", LogLevel::info, {}},
        {"not an object", R"(["TRACE"])", LogLevel::info, {}},
        {"broken JSON", R"({"min_level":)", LogLevel::info, {}},
        {"nested too deep",
         "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"min_level\":\"TRACE\"}",
         LogLevel::info, {}},
        {"not UTF-8", "{\"min_level\":\"TRACE\",\"verbose\":[\"\xff\"]}", LogLevel::info, {}},
    };
    for (const auto& c : cases) {
        QFile::remove(diagSettingsFile());
        if (!c.file.isEmpty())
            writeFile(diagSettingsFile(), c.file);
        const LogSettings s = readLogSettings();
        EXPECT_EQ(s.minLevel, c.level) << c.name;
        EXPECT_EQ(s.verbose, c.verbose) << c.name;
    }
}

// A pipe would hold the start for ever, a device or a huge file would be read without end.
TEST_F(SettingsTest, WhatIsNoFileOrTooLargeGivesTheDefaultsUnread)
{
    const QString dir = m_tmp.path();
    const vantrel::testing::Fifo fifo(toFsPath(dir + "/fifo.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + "/zero.json"));
    writeFile(dir + "/large.json", R"({"min_level":"TRACE","verbose":[")" + QByteArray(2 << 20, 'a') + R"("]})");
    for (const char* name : {"fifo.json", "zero.json", "large.json"}) {
        SCOPED_TRACE(name);
        QFile::remove(diagSettingsFile());
        ASSERT_TRUE(QFile::link(dir + "/" + name, diagSettingsFile()));
        // Off this thread, so that a read that blocks fails the test instead of holding it.
        const LogSettings s = vantrel::testing::awaitResult(QtConcurrent::run([] { return readLogSettings(); }));
        EXPECT_EQ(s.minLevel, LogLevel::info);
        EXPECT_TRUE(s.verbose.isEmpty());
    }
}

TEST_F(SettingsTest, StoredSettingsAreAppliedAtStart)
{
    const struct {
        const char* name;
        QByteArray file; // empty: no file
        bool debugPlayer;
        bool debugMedia;
        bool tracePlayer;
    } cases[] = {
        {"missing", {}, false, false, false},
        {"info", R"({"min_level":"INFO","verbose":[]})", false, false, false},
        {"info with a tag", R"({"min_level":"INFO","verbose":["media"]})", false, true, false},
        {"debug", R"({"min_level":"DEBUG","verbose":[]})", true, true, false},
        {"trace", R"({"min_level":"TRACE","verbose":[]})", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetDiagnostics();
        Internal::setDeviceInfoQuery([] { return LogData::object(); });
        QDir(m_tmp.path()).removeRecursively();
        const DiagFolders folders = DiagFolders::under(m_tmp.path());
        QDir().mkpath(folders.diagnosticsDir);
        if (!c.file.isEmpty())
            writeFile(folders.diagnosticsDir + "/settings.json", c.file);
        declareAppSubsystems();
        bootDiagnostics(folders);
        EXPECT_EQ(checkSubsystem(LogLevel::debug, "player.open"), c.debugPlayer);
        EXPECT_EQ(checkSubsystem(LogLevel::debug, "media.probe"), c.debugMedia);
        EXPECT_EQ(checkSubsystem(LogLevel::trace, "player.open"), c.tracePlayer);
        EXPECT_TRUE(checkSubsystem(LogLevel::info, "player.open"));

        // The start record reports what is applied, and no change record follows it.
        flushLog();
        const auto records = readRecords(listLogFiles().value(0));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].at("op"), "app.start");
        EXPECT_EQ(records[0].at("data").at("settings"), logSettingsToMap(currentLogSettings()));
    }
}

TEST_F(SettingsTest, SetVerbosityAppliesAndSaves)
{
    declareAppSubsystems();
    ASSERT_TRUE(startLogWriter(m_tmp.path() + "/logs", "s", declaredSubsystemNames()));
    setVerbosity(LogLevel::info, {"media"});
    EXPECT_FALSE(checkSubsystem(LogLevel::debug, "player.open"));
    EXPECT_TRUE(checkSubsystem(LogLevel::debug, "media.probe"));
    EXPECT_EQ(readAll(diagSettingsFile()), R"({"min_level":"INFO","verbose":["media"]})");

    setVerbosity(LogLevel::trace, {});
    EXPECT_TRUE(checkSubsystem(LogLevel::trace, "player.open"));
    EXPECT_EQ(readAll(diagSettingsFile()), R"({"min_level":"TRACE","verbose":[]})");
    EXPECT_FALSE(QFileInfo::exists(diagSettingsFile() + ".tmp"));

    flushLog();
    const auto records = readRecords(listLogFiles().value(0));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].at("op"), "diag.verbosity");
    EXPECT_EQ(records[1].at("data").dump(), R"({"min_level":"TRACE","subsystems":[]})");
}

TEST_F(SettingsTest, FailedSaveKeepsTheNewValues)
{
    QDir().mkpath(diagSettingsFile()); // a folder where the file goes
    setVerbosity(LogLevel::debug, {"tools"});
    EXPECT_EQ(currentLogSettings().minLevel, LogLevel::debug);
    EXPECT_EQ(diagLogState().threshold, LogLevel::debug);
}
