/*
 * Runs the root's start-up against temporary folders and checks which error, pending record and
 * files each starting state leaves behind. A test prepares m_env and the files on disk, calls
 * init(), then reads the outcome from the returned error, AppRoot's static getters and
 * Internal::pendingRootRecords(). That state outlives a single init(): a failed start can simply
 * be tried again, while after a success further calls keep the first root until
 * Internal::resetAppRoot(). Together the tests fix the order of the steps: marker check, write
 * check, non-Latin path check, remaining folders, then the marker file.
 */
#include "foundation/app_root.h"
#include "foundation/device_prefs.h"
#include "foundation/preferences.h"

#include "root_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace vantrel::foundation;
using Internal::AppRootEnvironment;

namespace {

using AppRootTest = vantrel::foundation::testing::RootFixture;

const char* kNewer = "Данные созданы более новой версией ВЕСК";
const char* kUnwritable = "ВЕСК не может записывать в свою папку";
const char* kNonLatin = "В пути к папке ВЕСК есть нелатинские буквы";
const char* kNoLayout = "Признак корня без версии раскладки, считаем её первой";
// MarkerCases compares this pointer itself, not just its text, so its table must use the constant
// and not repeat the literal.
const char* kUnreadable = "Признак корня не прочитан, считаем раскладку первой";

} // namespace

// Only a whole JSON number above 1 stops the start. Whole numbers of 1 or less pass silently, and
// everything else counts as layout 1 with one warning. So 2 is an error, while 2.0 is a float and
// only warns.
TEST_F(AppRootTest, MarkerCases)
{
    struct Case { QByteArray marker; const char* error; const char* warning; };
    // 18446744073709551615 is 2^64 - 1; read as a signed 64-bit number it would become -1 and pass
    // as an old layout. The last entry is well-formed JSON, but its 100000 nested arrays must end
    // as an unreadable marker and not exhaust the stack.
    const Case cases[] = {
        {R"({"layout": 2})", kNewer, nullptr},
        {R"({"layout": 18446744073709551615})", kNewer, nullptr},
        {R"({"layout": 1})", nullptr, nullptr},
        {R"({"layout": 0})", nullptr, nullptr},
        {R"({"layout": -3})", nullptr, nullptr},
        {R"({"layout": "1"})", nullptr, kNoLayout},
        {R"({"layout": 1.0})", nullptr, kNoLayout},
        {R"({"layout": 2.0})", nullptr, kNoLayout},
        {"[]", nullptr, kNoLayout},
        {"{}", nullptr, kNoLayout},
        {"layout 1", nullptr, kUnreadable},
        {"", nullptr, kUnreadable},
        {"{\"layout\": 1, \"x\": \"\xff\"}", nullptr, kUnreadable},
        {"{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"layout\":1}", nullptr, kUnreadable},
    };
    for (const Case& c : cases) {
        // Cut to 80 bytes, since the nested marker is over 200000 bytes long.
        SCOPED_TRACE(c.marker.left(80).toStdString());
        Internal::resetAppRoot();
        // An accepted marker leaves a user folder behind, which would break the check in a later
        // error case that no such folder exists.
        QDir(m_env.supportDir).removeRecursively();
        const QString marker = supportFile(QStringLiteral("vesk-root.json"));
        writeFile(marker, c.marker);
        const auto error = init();
        if (c.error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->title.toStdString(), c.error);
            EXPECT_EQ(error->path, QDir::toNativeSeparators(marker));
            EXPECT_FALSE(error->detail);
            EXPECT_FALSE(AppRoot::initDone());
            // The marker is judged before the write check, so a root with a newer layout is left
            // without new folders.
            EXPECT_FALSE(QFileInfo::exists(supportFile(QStringLiteral("user"))));
            continue;
        }
        ASSERT_FALSE(error) << error->title.toStdString();
        // An existing marker is never rewritten.
        EXPECT_EQ(readFile(marker), c.marker);
        const auto& pending = Internal::pendingRootRecords();
        if (!c.warning) {
            EXPECT_TRUE(pending.empty());
            continue;
        }
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].level, 'w');
        EXPECT_EQ(pending[0].message.toStdString(), c.warning);
        // value() with a default turns a missing key into a failed comparison instead of an
        // exception.
        EXPECT_EQ(pending[0].data.value("marker", ""), QDir::toNativeSeparators(marker).toStdString());
        // Only a marker that could not be parsed has an error to pass on; one that parsed but
        // lacks a usable layout has none.
        EXPECT_EQ(pending[0].data.contains("error"), c.warning == kUnreadable);
    }
}

// The message must carry both numbers, 7 from the marker and 1 as the highest layout understood,
// and the error stays available from lastInitError() after init() has returned.
TEST_F(AppRootTest, NewerLayoutMessageNamesTheLayout)
{
    writeFile(supportFile(QStringLiteral("vesk-root.json")), R"({"layout": 7})");
    const auto error = init();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message.toStdString(),
              "Папка ВЕСК разложена так, как умеет только более новая версия программы (раскладка 7, эта версия "
              "понимает 1). Установите более новую версию ВЕСК — данные при этом сохранятся.");
    EXPECT_EQ(AppRoot::lastInitError()->title.toStdString(), kNewer);
}

TEST_F(AppRootTest, ChecksRunInOrder)
{
    // Newer marker and no write access: the marker is reported.
    writeFile(supportFile(QStringLiteral("vesk-root.json")), R"({"layout": 2})");
    // A plain file here makes the write check fail without changing permissions, so the result
    // doesn't depend on the rights of the account that runs the tests.
    writeFile(supportFile(QStringLiteral("user")), "a file where the folder must go");
    auto error = init();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title.toStdString(), kNewer);

    // No write access: the system's reason comes as the detail.
    QFile::remove(supportFile(QStringLiteral("vesk-root.json")));
    // No reset is needed after a failure: init() looks at the marker again, finds it gone and goes
    // on to the write check.
    error = init();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title.toStdString(), kUnwritable);
    // A blocked user folder is reported as the root itself, unlike a blocked folder further down,
    // which is reported by its own path.
    EXPECT_EQ(error->path, QDir::toNativeSeparators(m_env.supportDir));
    ASSERT_TRUE(error->detail);
    EXPECT_FALSE(error->detail->isEmpty());
    EXPECT_TRUE(error->detail->startsWith(QStringLiteral("на месте папки — файл ("))) << error->detail->toStdString();
    EXPECT_TRUE(error->message.startsWith(QStringLiteral("Программа хранит данные в этой папке вашей учётной записи")));

    // A non-Latin root without write access: the write probe comes first.
    Internal::resetAppRoot();
    m_env.supportDir = m_tmp.filePath(QStringLiteral("Поддержка"));
    writeFile(supportFile(QStringLiteral("user")), "x");
    error = init();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title.toStdString(), kUnwritable);

    // Nothing of the later steps was made, and a fixed root starts on the next call.
    EXPECT_FALSE(QFileInfo::exists(supportFile(QStringLiteral("vesk-root.json"))));
    EXPECT_FALSE(Preferences::hasStore());
    EXPECT_FALSE(AppRoot::prefsInRoot());
    // The root is fixed before the checks run, so rootDir() answers even after a failed start.
    EXPECT_TRUE(AppRoot::rootSet());
    EXPECT_EQ(AppRoot::rootDir(), QDir::toNativeSeparators(m_env.supportDir));
    QFile::remove(supportFile(QStringLiteral("user")));
    // The short name makes this root acceptable; without it, removing the blocking file would only
    // lead on to the non-Latin error. The test creates nothing under that name, so init() takes it
    // as given.
    m_env.shortPathName = [](const QString&) { return std::optional<QString>(QStringLiteral("/tmp/PODDER~1")); };
    EXPECT_FALSE(init());
    EXPECT_TRUE(AppRoot::initDone());
}

TEST_F(AppRootTest, NonLatinRootNeedsAnAsciiShortName)
{
    m_env.supportDir = m_tmp.filePath(QStringLiteral("Поддержка"));
    struct Case { std::optional<QString> shortName; const char* detail; };
    const Case cases[] = {
        {std::nullopt, "Короткое имя пути недоступно"},
        {m_tmp.filePath(QStringLiteral("Поддержка")),
         "Короткое имя пути тоже не латинское: "},
        {QStringLiteral("/tmp/PODDER~1"), nullptr},
    };
    for (const Case& c : cases) {
        Internal::resetAppRoot();
        // The lambda refers to the table entry, which must outlive the init() call below.
        m_env.shortPathName = [&c](const QString&) { return c.shortName; };
        const auto error = init();
        if (c.detail) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->title.toStdString(), kNonLatin);
            // Without a short name nothing is appended; a short name that was refused is appended
            // in full, so the user sees which one it was.
            EXPECT_EQ(error->detail, QString::fromUtf8(c.detail) + c.shortName.value_or(QString()));
            EXPECT_TRUE(error->message.startsWith(QStringLiteral("База данных ВЕСК не открывается")));
            EXPECT_FALSE(AppRoot::shortRoot());
            continue;
        }
        ASSERT_FALSE(error);
        EXPECT_EQ(AppRoot::shortRoot(), c.shortName);
        const auto& pending = Internal::pendingRootRecords();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].level, 'i');
        EXPECT_EQ(pending[0].message, QStringLiteral("Путь корня не латинский, база откроется через короткое имя"));
        // Comparing the dumped text also fixes the key order, root before short, and rules out
        // extra keys.
        EXPECT_EQ(pending[0].data.dump(), nlohmann::ordered_json({{"root", AppRoot::rootDir().toStdString()},
                                                                  {"short", "/tmp/PODDER~1"}})
                                              .dump());
    }
}

// With no marker beside the program, the root and the support folder are the same.
TEST_F(AppRootTest, FoldersMarkerAndStore)
{
    ASSERT_FALSE(init());
    const QString root = QDir::toNativeSeparators(m_env.supportDir);
    EXPECT_EQ(AppRoot::rootDir(), root);
    EXPECT_EQ(AppRoot::supportDir(), root);
    EXPECT_FALSE(AppRoot::portable());
    EXPECT_EQ(AppRoot::layout(), AppRootLayout::v1);
    const std::pair<QString, const char*> folders[] = {
        {AppRoot::userDir(), "user"},
        {AppRoot::configDir(), "user/config"},
        {AppRoot::extensionsDir(), "user/extensions"},
        {AppRoot::diagnosticsDir(), "user/diagnostics"},
        {AppRoot::intakeDir(), "user/diagnostics/intake"},
        {AppRoot::outboxDir(), "user/outbox"},
        {AppRoot::systemDir(), "user/system"},
        {AppRoot::workspacesDir(), "user/workspaces"},
    };
    for (const auto& [path, relative] : folders) {
        EXPECT_EQ(path, QDir::toNativeSeparators(m_env.supportDir + QLatin1Char('/') + QLatin1String(relative)));
        EXPECT_TRUE(QFileInfo(path).isDir()) << relative;
    }
    EXPECT_FALSE(QFileInfo::exists(AppRoot::userDir() + QStringLiteral("/.write-probe")));
    // Byte for byte: two spaces of indentation and no line break at the end.
    EXPECT_EQ(readFile(supportFile(QStringLiteral("vesk-root.json"))).toStdString(), "{\n  \"layout\": 1\n}");

    EXPECT_TRUE(AppRoot::prefsInRoot());
    EXPECT_EQ(AppRoot::prefsFile(), QDir::toNativeSeparators(AppRoot::configDir() + QStringLiteral("/device-prefs.json")));
    // Saving a real preference shows that the store is connected to prefsFile() and not merely
    // that the path is right.
    ASSERT_TRUE(saveSplitRatio(0.6));
    EXPECT_TRUE(QFileInfo(AppRoot::prefsFile()).isFile());

    // Once done, init changes nothing.
    m_env.supportDir = m_tmp.filePath(QStringLiteral("elsewhere"));
    EXPECT_FALSE(init());
    EXPECT_EQ(AppRoot::rootDir(), root);
    // The store stays with the first root as well: the 0.6 saved above is read back, although
    // m_env now names another folder.
    EXPECT_EQ(readSplitRatio(), 0.6);
}

TEST_F(AppRootTest, FoldersAreCreatedInOrder)
{
    // A file in the third folder's place stops the creation there.
    writeFile(supportFile(QStringLiteral("user/diagnostics")), "x");
    const auto error = init();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title.toStdString(), kUnwritable);
    // The user folder itself could be written, so the error names the folder that failed instead
    // of the root.
    EXPECT_EQ(error->path, QDir::toNativeSeparators(supportFile(QStringLiteral("user/diagnostics"))));
    EXPECT_TRUE(QFileInfo(supportFile(QStringLiteral("user/config"))).isDir());
    EXPECT_TRUE(QFileInfo(supportFile(QStringLiteral("user/extensions"))).isDir());
    // The marker is in this list because it is written after the folders: a root that was only
    // partly made must not carry one.
    for (const char* later : {"user/outbox", "user/system", "user/workspaces", "vesk-root.json"})
        EXPECT_FALSE(QFileInfo::exists(supportFile(QString::fromLatin1(later)))) << later;
    EXPECT_FALSE(AppRoot::initDone());
}

TEST_F(AppRootTest, ASupportFolderThatCannotBeMadeEndsOnTheRootFailure)
{
    const QString file = m_tmp.filePath(QStringLiteral("a-file"));
    writeFile(file, "x");
    // The folder may be impossible because a parent is a file, because a file has its name, or
    // because there is no name at all; in the last case a dash stands in the path.
    const struct {
        const char* name;
        QString supportDir;
        QString path;
        QString detail;
    } cases[] = {
        {"under a file", file + QStringLiteral("/share/VESK"), QDir::toNativeSeparators(file + QStringLiteral("/share/VESK")),
         QStringLiteral("на месте папки — файл (")},
        {"a file in its place", file, QDir::toNativeSeparators(file), QStringLiteral("на месте папки — файл (")},
        {"named by no one", QString(), QStringLiteral("—"), QStringLiteral("система не назвала папку")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Internal::resetAppRoot();
        m_env.supportDir = c.supportDir;
        std::optional<RootInitError> error;
        // The failure must come back as a value: an exception from creating the folder would
        // bypass the error shown to the user.
        ASSERT_NO_THROW(error = init());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->title.toStdString(), kUnwritable);
        EXPECT_EQ(error->path, c.path);
        ASSERT_TRUE(error->detail);
        EXPECT_TRUE(error->detail->startsWith(c.detail)) << error->detail->toStdString();
        EXPECT_EQ(AppRoot::lastInitError()->path, c.path);
        EXPECT_FALSE(AppRoot::initDone());
    }
    // A portable root that cannot be written says where the program should go instead.
    Internal::resetAppRoot();
    m_env.supportDir = m_tmp.filePath(QStringLiteral("support"));
    // This marker moves the root beside the program, and the file named user then blocks writing
    // there, although the support folder could be written.
    writeFile(m_env.executableDir + QStringLiteral("/vesk-root.json"), R"({"layout":1})");
    writeFile(m_env.executableDir + QStringLiteral("/user"), "x");
    const auto portable = init();
    ASSERT_TRUE(portable);
    EXPECT_EQ(portable->path, QDir::toNativeSeparators(m_env.executableDir));
    EXPECT_TRUE(portable->message.startsWith(QStringLiteral("Программа хранит данные рядом с собой")));
}

TEST_F(AppRootTest, PortableWhenTheMarkerLiesBesideTheProgram)
{
    writeFile(m_env.executableDir + QStringLiteral("/vesk-root.json"), R"({"layout":1})");
    ASSERT_FALSE(init());
    EXPECT_TRUE(AppRoot::portable());
    EXPECT_EQ(AppRoot::rootDir(), QDir::toNativeSeparators(m_env.executableDir));
    EXPECT_EQ(AppRoot::supportDir(), QDir::toNativeSeparators(m_env.supportDir));
    // The support folder is made in portable mode too, though the root lies elsewhere.
    EXPECT_TRUE(QFileInfo(m_env.supportDir).isDir());
    EXPECT_TRUE(QFileInfo(m_env.executableDir + QStringLiteral("/user/workspaces")).isDir());
    // The compact form must survive; had init() written the marker again, it would be indented
    // over three lines.
    EXPECT_EQ(readFile(m_env.executableDir + QStringLiteral("/vesk-root.json")), QByteArray(R"({"layout":1})"));
    // The key follows the root in use, not the support folder.
    EXPECT_EQ(AppRoot::instanceKey(), instanceKeyOf(m_env.executableDir));
}

// Before a root is known, these getters throw instead of returning an empty path, which a caller
// could join with a name and so write into the current folder.
TEST_F(AppRootTest, GettersFailBeforeInit)
{
    for (auto getter : {&AppRoot::rootDir, &AppRoot::userDir, &AppRoot::configDir, &AppRoot::extensionsDir,
                        &AppRoot::diagnosticsDir, &AppRoot::intakeDir, &AppRoot::outboxDir, &AppRoot::systemDir,
                        &AppRoot::workspacesDir, &AppRoot::supportDir}) {
        try {
            getter();
            // Records the failure and lets the loop go on, so one getter that doesn't throw
            // doesn't hide the others.
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "AppRoot.init() не вызван: каталоги ещё не определены");
        }
    }
}

// Different spellings of one folder must give one key of 12 lower-case hex digits. For example,
// C:\Data\x\..\Root loses x together with the two dots and then matches C:\Data\Root.
TEST(AppRootKeys, InstanceKeyIgnoresCaseAndSeparators)
{
    const QString key = instanceKeyOf(QStringLiteral("C:\\Data\\Root"));
    EXPECT_EQ(key.size(), 12);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(key).hasMatch());
    for (const char* same : {"c:/data/root/", "C:\\Data\\.\\Root", "C:\\Data\\x\\..\\Root", "C:\\\\Data\\Root\\\\"})
        EXPECT_EQ(instanceKeyOf(QString::fromLatin1(same)), key) << same;
    EXPECT_NE(instanceKeyOf(QStringLiteral("C:\\Data\\Root2")), key);
    // Case is ignored for Cyrillic letters too, so folding ASCII alone would not be enough.
    EXPECT_EQ(instanceKeyOf(QStringLiteral("/ДАННЫЕ/Корень")), instanceKeyOf(QStringLiteral("/данные/корень/")));
}

// The limit is 0x7f inclusive, and empty text passes. The é in the last case is 0xe9, so it fails
// although it is a Latin letter.
TEST(AppRootKeys, AsciiText)
{
    EXPECT_TRUE(isAsciiText(QString()));
    EXPECT_TRUE(isAsciiText(QStringLiteral("C:\\VESK~1\\x\x7f")));
    EXPECT_FALSE(isAsciiText(QStringLiteral("C:\\Проекты")));
    EXPECT_FALSE(isAsciiText(QStringLiteral("caf\u00e9")));
}
