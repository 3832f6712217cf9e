/*
 * Checks what the foundation writes to the log: the choice of the application root, strays in the
 * support folder, trouble with the device settings file, an opener that cannot start and the
 * chosen work folder. The tests set up files in temporary folders, run the real call under a
 * LogCapture and compare level, message and data. The root tests share an environment that must be
 * passed to initAppRoot before the root is used; the settings tests install a process-wide store
 * and take it out again at the end.
 */
#include "foundation/app_root.h"
#include "foundation/choose_work_root.h"
#include "foundation/device_prefs.h"
#include "foundation/device_prefs_store.h"
#include "foundation/messages.h"
#include "foundation/preferences.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/masking.h"
#include "diagnostics/testing/log_capture.h"
#include "root_fixture.h"
#include "special_files_posix.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <fstream>
#include <limits>

using namespace vantrel::foundation;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::foundation::testing::writeFile;
using Json = nlohmann::ordered_json;

namespace {

// Json here is ordered_json, which keeps insertion order, so comparing these lists checks the
// order of the keys as well as their names.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

class RootLogTest : public vantrel::foundation::testing::RootFixture
{
protected:
    void SetUp() override
    {
        RootFixture::SetUp();
        // A fixed Latin short path, so that the record about the short name can be tested on a
        // system that has no such names.
        m_env.shortPathName = [](const QString&) { return std::optional<QString>(QStringLiteral("/tmp/SHORT~1")); };
    }

    std::vector<Json> besideRootWarnings(const LogCapture& log) const
    {
        return log.records("app.root",
                        QStringLiteral("Файлы мимо корня: в каталоге поддержки лежит то, чего наш код туда не кладёт"));
    }
};

} // namespace

TEST_F(RootLogTest, SummaryReplaysQueuedRecordsOnce)
{
    // The Cyrillic folder name brings the record about a root that is not Latin, and the marker
    // "[]" below, which holds no layout version, brings the warning and counts as v1.
    m_env.supportDir = m_tmp.filePath(QStringLiteral("Поддержка"));
    writeFile(m_env.supportDir + QStringLiteral("/vesk-root.json"), "[]");
    LogCapture log;
    AppRoot::logRootSummary(); // before init: nothing
    EXPECT_TRUE(log.records("app.root").empty());

    // The result is false when the root was set up; anything else ends the test here, before the
    // summary is asked for.
    ASSERT_FALSE(Internal::initAppRoot(m_env));
    AppRoot::logRootSummary();
    const auto records = log.records("app.root");
    // Two records queued during initAppRoot come first, in the order they arose, and the summary
    // itself is last.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["level"], "WARN");
    EXPECT_EQ(records[0]["msg"], "Признак корня без версии раскладки, считаем её первой");
    EXPECT_EQ(records[1]["level"], "INFO");
    EXPECT_EQ(records[1]["msg"], "Путь корня не латинский, база откроется через короткое имя");
    EXPECT_EQ(records[2]["msg"], "Корень приложения");
    EXPECT_EQ(keysOf(records[2]["data"]), (std::vector<std::string>{"layout", "root", "portable", "short_root", "user",
                                                                    "prefs_in_root", "instance_key"}));
    EXPECT_EQ(records[2]["data"]["layout"], "v1");
    EXPECT_EQ(records[2]["data"]["portable"], false);
    EXPECT_EQ(records[2]["data"]["prefs_in_root"], true);
    // The key is a hex digest; a run of seven digits in it is masked like any number in a
    // service value, so compare with the masked form rather than the raw text.
    const Json expectedKey = vantrel::diagnostics::maskData(Json{{"instance_key", AppRoot::instanceKey().toStdString()}});
    EXPECT_EQ(records[2]["data"]["instance_key"], expectedKey["instance_key"]);
    EXPECT_TRUE(Internal::pendingRootRecords().empty());

    AppRoot::logRootSummary();
    const auto again = log.records("app.root");
    // The capture keeps its earlier records, so 3 + 1 = 4 means that the second call added the
    // summary alone and did not replay the queue.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3]["msg"], "Корень приложения");
}

TEST_F(RootLogTest, BesideRootCountsEntriesWithTheHint)
{
    ASSERT_FALSE(Internal::initAppRoot(m_env));
    {
        // Has its own capture, so the quiet first check cannot affect the count of the second.
        LogCapture log;
        AppRoot::besideRootCheck(); // only "user" and "vesk-root.json"
        EXPECT_TRUE(besideRootWarnings(log).empty());
    }
    writeFile(m_env.supportDir + QStringLiteral("/x.txt"), "x");
    QDir().mkpath(m_env.supportDir + QStringLiteral("/old"));
    LogCapture log;
    AppRoot::besideRootCheck();
    const auto warnings = besideRootWarnings(log);
    ASSERT_EQ(warnings.size(), 1u);
    const Json& data = warnings[0]["data"];
    EXPECT_EQ(keysOf(data), (std::vector<std::string>{"dir", "count", "entries", "hint"}));
    EXPECT_EQ(data["count"], 2);
    // Folders are marked with a trailing slash and the names are sorted. The root's own "user" and
    // "vesk-root.json" are not among the two.
    EXPECT_EQ(data["entries"], Json::parse(R"(["old/", "x.txt"])"));
    EXPECT_EQ(data["hint"], "запуск без признака корня: это могут быть остатки прежней раскладки");
}

TEST_F(RootLogTest, BesideRootCountsANameInAnotherEncodingWithoutShowingIt)
{
    ASSERT_FALSE(Internal::initAppRoot(m_env));
    writeFile(m_env.supportDir + QStringLiteral("/x.txt"), "x");
    // "Привет.txt" in Windows-1251: not UTF-8, so it has no text form here.
    std::ofstream(std::filesystem::path(m_env.supportDir.toStdString()) / "\xcf\xf0\xe8\xe2\xe5\xf2.txt");
    LogCapture log;
    AppRoot::besideRootCheck();
    const auto warnings = besideRootWarnings(log);
    ASSERT_EQ(warnings.size(), 1u);
    // The unreadable name is counted but not listed, so "count" may be larger than the size of
    // "entries".
    EXPECT_EQ(warnings[0]["data"]["count"], 2);
    EXPECT_EQ(warnings[0]["data"]["entries"], Json::parse(R"(["x.txt"])"));
}

// A marker next to the executable makes the installation portable, so the root is no longer in the
// support folder. Even "user" and "vesk-root.json" are then out of place there: 33 + 2 = 35
// entries, of which the first 30 by name are listed.
TEST_F(RootLogTest, BesideRootWhenPortableReportsEverythingAndShowsThirty)
{
    writeFile(m_env.executableDir + QStringLiteral("/vesk-root.json"), R"({"layout": 1})");
    QDir().mkpath(m_env.supportDir + QStringLiteral("/user"));
    writeFile(m_env.supportDir + QStringLiteral("/vesk-root.json"), "{}");
    // Padded to two digits, so that sorting by name matches the order of the numbers and the
    // thirtieth entry is f29.
    for (int i = 0; i < 33; ++i)
        writeFile(m_env.supportDir + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')), "x");
    ASSERT_FALSE(Internal::initAppRoot(m_env));
    ASSERT_TRUE(AppRoot::portable());
    LogCapture log;
    AppRoot::besideRootCheck();
    const auto warnings = besideRootWarnings(log);
    ASSERT_EQ(warnings.size(), 1u);
    const Json& data = warnings[0]["data"];
    EXPECT_EQ(data["count"], 35);
    ASSERT_EQ(data["entries"].size(), 30u);
    EXPECT_EQ(data["entries"][0], "f00");
    EXPECT_EQ(data["entries"][29], "f29");
    EXPECT_EQ(data["hint"], "пишет один из пакетов-зависимостей");
}

TEST(StoreLog, DamagedFileFailedWriteAndRefusedValue)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("config/device-prefs.json"));
    // Valid JSON, but an array where the store expects an object, so it is treated as damaged.
    writeFile(file, "[1]");
    Preferences::installStore(std::make_shared<DevicePrefsStore>(file));
    LogCapture log;
    EXPECT_EQ(readWorkRoot(), std::nullopt);
    auto damaged = log.records("app.root", QStringLiteral("Файл настроек устройства испорчен: начинаем с чистого листа, "
                                                       "прежний сохранён рядом"));
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0]["level"], "WARN");
    EXPECT_EQ(keysOf(damaged[0]["data"]), (std::vector<std::string>{"file", "kept", "error"}));
    EXPECT_EQ(damaged[0]["data"]["error"], "ожидался объект");

    // A folder in the place of the store's temporary file makes the next write fail, and the
    // setter passes that on as false.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral(".tmp")));
    EXPECT_FALSE(saveSplitRatio(0.5));
    const auto unwritten = log.records("app.root", QStringLiteral("Настройки устройства не записаны"));
    ASSERT_EQ(unwritten.size(), 1u);
    EXPECT_EQ(keysOf(unwritten[0]["data"]), (std::vector<std::string>{"file", "error"}));

    // JSON has no NaN. The folder above still blocks writing, yet the record is a different one:
    // the value is refused before any write is tried.
    EXPECT_FALSE(saveSplitRatio(std::numeric_limits<double>::quiet_NaN()));
    const auto refused = log.records("app.root", QStringLiteral("Настройки устройства не сериализуются"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["level"], "ERROR");

    // The store is shared by the whole process; left installed, it would point later tests at a
    // temporary folder that is gone.
    Preferences::installStore(nullptr);
}

// A pipe in the file's place would hold the start for ever, a device or a huge file would be read
// without end: each is set aside unread, as a damaged file is.
TEST(StoreLog, WhatIsNoFileOrTooLargeIsSetAsideLikeADamagedFile)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const vantrel::testing::Fifo fifo(vantrel::diagnostics::toFsPath(dir + QStringLiteral("/fifo.json")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + QStringLiteral("/zero.json")));
    // A well-formed object, larger than any the program writes.
    writeFile(dir + QStringLiteral("/large.json"),
              R"({"devpref.vantrel.work_root": "/w", "x": ")" + QByteArray(5 << 20, 'a') + R"("})");
    // The limit is 4 << 20 = 4194304 bytes, and the large file's filler alone is 5 << 20 =
    // 5242880. That file also holds a proper work_root, so getting no value below shows that its
    // content was not used.
    const std::pair<const char*, const char*> cases[] = {
        {"fifo.json", "not a regular file"},
        {"zero.json", "not a regular file"},
        {"large.json", "larger than 4194304 bytes"},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        const QString file = dir + QLatin1Char('/') + QLatin1String(name);
        Preferences::installStore(std::make_shared<DevicePrefsStore>(file));
        LogCapture log;
        // Off this thread, so that a read that blocks fails the test instead of holding it.
        EXPECT_EQ(vantrel::testing::awaitResult(QtConcurrent::run([] { return readWorkRoot(); })), std::nullopt);
        const auto damaged = log.records(
            "app.root", QStringLiteral("Файл настроек устройства испорчен: начинаем с чистого листа, прежний сохранён рядом"));
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_EQ(damaged[0]["level"], "WARN");
        EXPECT_EQ(damaged[0]["data"]["error"], error);
        const QString kept = QString::fromStdString(damaged[0]["data"]["kept"].get<std::string>());
        EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QLatin1String(name) + QStringLiteral(".bad-")));
        // exists() follows links, so a link whose target is missing would pass for nothing at all;
        // isSymLink() looks at the link itself.
        EXPECT_FALSE(QFileInfo(file).exists() || QFileInfo(file).isSymLink());
        EXPECT_TRUE(QFileInfo(kept).exists() || QFileInfo(kept).isSymLink());
        // The next set writes a file of the program's own in its place.
        ASSERT_TRUE(saveSplitRatio(0.5));
        // isFile() also follows links, hence the second condition: the new file must not be a link
        // to something else.
        EXPECT_TRUE(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
    }
    Preferences::installStore(nullptr);
}

// A value of the wrong type counts as missing and leaves a warning: the reader expects a Double
// and finds the text "wide".
TEST(StoreLog, WrongTypeWarnsWithTheKey)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("device-prefs.json"));
    writeFile(file, R"({"devpref.vantrel.split_ratio": "wide"})");
    Preferences::installStore(std::make_shared<DevicePrefsStore>(file));
    LogCapture log;
    EXPECT_EQ(readSplitRatio(), std::nullopt);
    const auto warnings = log.records("app.root", QStringLiteral("Настройка хранит значение другого типа, считаем её отсутствующей"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["data"]["expected"], "Double");
    Preferences::installStore(nullptr);
}

// The path leads to no program, so the start itself fails and there is no exit code to judge by.
// The warning must carry some error text, whose wording is left open.
TEST(OpenFolderLog, FailedStartIsLogged)
{
    LogCapture log;
    Internal::startDetachedOrWarn(QStringLiteral("/no/such/file-manager"), {QStringLiteral("/tmp")});
    const auto warnings = log.records("tools.run", QStringLiteral("Папку не открыть"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["level"], "WARN");
    EXPECT_FALSE(warnings[0]["data"].value("error", "").empty());
}

namespace {
// Goes straight on with the given folder.
class ChooseFolderDialogs : public WorkRootDialogs
{
public:
    explicit ChooseFolderDialogs(QString folder) : m_folder(std::move(folder)) {}
    // The dialogs here call done before they return, so chooseWorkRoot has to cope with answers
    // that arrive inside its own call.
    void explain(QWidget*, const QString&, std::function<void(bool)> done) override { done(true); }
    void pickFolder(QWidget*, const QString&, std::function<void(std::optional<QString>)> done) override { done(m_folder); }
    void showMessage(QWidget*, const QString&, const QString&, std::function<void()> done) override { done(); }

private:
    QString m_folder;
};
} // namespace

TEST(ChooseWorkRootLog, ChosenFolderIsLoggedWithTheFlag)
{
    QTemporaryDir tmp;
    Preferences::installStore(std::make_shared<DevicePrefsStore>(tmp.filePath(QStringLiteral("prefs.json"))));
    LogCapture log;
    // The flag true comes back as "first" in the record. There is no parent widget, which the stub
    // dialogs ignore.
    auto future = chooseWorkRoot(nullptr, true, std::make_shared<ChooseFolderDialogs>(tmp.filePath(QStringLiteral("w"))));
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return future.isFinished(); }));
    const auto records = log.records("project.create", QStringLiteral("Рабочий каталог выбран"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "INFO");
    // Compares the whole data object, so adding the folder's path or any other key to the record
    // would fail the test.
    EXPECT_EQ(records[0]["data"], Json::parse(R"({"first": true})"));
    Preferences::installStore(nullptr);
}
