#include "diag_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

namespace {

class CollectorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDiagnostics();
        ASSERT_TRUE(m_tmp.isValid());
        for (const char* v : {"FIREBIRD", "FIREBIRD_HOME", "FIREBIRD_LOCK", "FIREBIRD_TMP"}) {
            m_saved.append({v, qgetenv(v), qEnvironmentVariableIsSet(v)});
            qunsetenv(v);
        }
    }
    void TearDown() override
    {
        for (const auto& s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
        resetDiagnostics();
    }

    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
    QTemporaryDir m_tmp;
};

} // namespace

TEST_F(CollectorsTest, LogTailOfAFakeServerFolder)
{
    // The cut falls inside a two-byte character: it decodes as a replacement character.
    const QByteArray last = "ПОСЛЕДНЯЯ СТРОКА\n";
    // The tail starts at the second byte of "ж".
    const QByteArray log = "начало\n\xd0\xb6" + QByteArray(kLogTailCap - 1 - last.size(), 'x') + last;
    writeFile(m_tmp.path() + "/Firebird.LOG", "other case: not the log");
    writeFile(m_tmp.path() + "/firebird.log", log);
    qputenv("FIREBIRD", m_tmp.path().toUtf8());

    const auto [name, text] = firebirdLogCollector();
    EXPECT_EQ(name, "firebird/logs.txt");
    EXPECT_TRUE(text.startsWith("=== Проверенные пути ===\n[\n  {\n    \"path\": \"" + m_tmp.path() + "/firebird.log\""));
    const QString header = "\n=== " + m_tmp.path() + "/firebird.log (последние 262144 байт) ===\n";
    const qsizetype at = text.indexOf(header);
    ASSERT_GE(at, 0);
    const QString tail = text.mid(at + header.size());
    EXPECT_TRUE(tail.startsWith(QChar(0xfffd))) << tail.left(5).toStdString();
    EXPECT_TRUE(tail.endsWith("ПОСЛЕДНЯЯ СТРОКА\n\n"));
    EXPECT_EQ(readLogTail(m_tmp.path() + "/firebird.log", kLogTailCap)->toUtf8().size(),
              kLogTailCap - 1 + 3); // the lone byte became U+FFFD
    EXPECT_EQ(firebirdLogPath(), m_tmp.path() + "/firebird.log");
    EXPECT_EQ(readLogTail(m_tmp.path() + "/none.log", 10), std::nullopt);
}

TEST_F(CollectorsTest, TailFailureTextsOfTheListingAndOfTheReportEntry)
{
    // A folder where the log should be: it exists but cannot be read as a file.
    const QString folder = m_tmp.path() + "/firebird.log";
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(m_tmp.path() + "/short.log", "коротко");
    struct Case {
        const char* what;
        std::optional<QString> (*read)(const QString&, qint64);
        const char* prefix;
    };
    for (const Case& c : {Case{"listing", &readLogTail, "не удалось прочитать: "},
                          Case{"report entry", &firebirdLogTail, "не удалось прочитать firebird.log: "}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(m_tmp.path() + "/none.log", 10), std::nullopt);
        EXPECT_EQ(c.read(m_tmp.path() + "/short.log", kLogTailCap), "коротко");
        const std::optional<QString> failed = c.read(folder, kLogTailCap);
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->startsWith(QString::fromUtf8(c.prefix))) << failed->toStdString();
        EXPECT_GT(failed->size(), QString::fromUtf8(c.prefix).size()) << "the error's own text follows";
    }
}

TEST_F(CollectorsTest, CandidatesAreListedOnceAndTheFirstSourceWins)
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    // The same folder as the executable's, however its separators are written.
    for (const QString& spelled : {exeDir + "/", exeDir + "//", exeDir + "///"}) {
        SCOPED_TRACE(spelled.toStdString());
        qputenv("FIREBIRD", spelled.toUtf8());
        const LogData candidates = searchFirebirdLogs();
        ASSERT_GE(candidates.size(), 3u);
        EXPECT_EQ(candidates[0].at("path"), (spelled + "firebird.log").toStdString());
        EXPECT_EQ(candidates[0].at("source"), "env:FIREBIRD");
        EXPECT_EQ(candidates[1].at("source"), "exeDir/fb");
        QStringList paths;
        for (const auto& c : candidates)
            paths.append(QString::fromStdString(c.at("path").get<std::string>()));
        EXPECT_EQ(paths.removeDuplicates(), 0);
    }
    // Another folder here, where names keep their letter case.
    const QString upper = exeDir.toUpper();
    ASSERT_NE(upper, exeDir);
    qputenv("FIREBIRD", upper.toUtf8());
    const LogData candidates = searchFirebirdLogs();
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].at("source"), "exeDir");
}

TEST_F(CollectorsTest, NothingFound)
{
    ASSERT_TRUE(startLogWriter(m_tmp.path() + "/logs", "s", declaredSubsystemNames()));
    const auto [name, text] = firebirdLogCollector();
    EXPECT_TRUE(text.endsWith("файла может не быть вовсе.\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nfirebird.log не найден ни по одному из путей.\n"));
    EXPECT_EQ(firebirdLogPath(), std::nullopt);
    flushLog();
    const auto r = readRecords(listLogFiles().value(0));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].at("op"), "db.fblog");
    EXPECT_EQ(r[0].at("data").at("found"), 0);
}

TEST_F(CollectorsTest, RuntimeFiles)
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString dll = exeDir + "/FBCLIENT.DLL";
    writeFile(dll, "x");
    qputenv("FIREBIRD_TMP", "C:\\Temp\\fb");
    const auto [name, text] = runtimeFilesCollector();
    QFile::remove(dll);
    EXPECT_EQ(name, "env/runtime_files.json");
    const LogData j = LogData::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"executable", "exe_size", "expected", "dir", "subdirs", "env"}));
    EXPECT_EQ(j.at("expected").dump(), R"({"fbclient.dll":true,"firebird.msg":false,"firebird.conf":false,)"
                                       R"("libfbclient.so":false,"libfbclient.dylib":false})");
    EXPECT_EQ(j.at("subdirs").at("plugins").dump(), R"({"exists":false})");
    EXPECT_EQ(j.at("env").dump(), R"({"FIREBIRD":null,"FIREBIRD_HOME":null,"FIREBIRD_LOCK":null,"FIREBIRD_TMP":"C:\\Temp\\fb"})");

    qputenv("FIREBIRD", m_tmp.path().toUtf8());
    const LogData withRoot = LogData::parse(runtimeFilesJson().toStdString());
    EXPECT_EQ(withRoot.at("firebird_root").at("path"), m_tmp.path().toStdString());
}

TEST_F(CollectorsTest, DescribeFolderAndRegistration)
{
    QDir(m_tmp.path()).mkdir("b_dir");
    writeFile(m_tmp.path() + "/a.txt", "12345");
    writeFile(m_tmp.path() + "/B.txt", "1");
    const LogData d = describeFolder(m_tmp.path());
    EXPECT_EQ(d.at("exists"), true);
    ASSERT_EQ(d.at("files").size(), 3u);
    EXPECT_EQ(d.at("files")[0].at("name"), "B.txt");
    EXPECT_EQ(d.at("files")[1].at("name"), "a.txt");
    EXPECT_EQ(d.at("files")[1].at("size"), 5);
    EXPECT_EQ(d.at("files")[1].at("type"), "file");
    EXPECT_EQ(d.at("files")[2].at("type"), "directory");
    EXPECT_EQ(describeFolder(m_tmp.path() + "/missing").dump(), R"({"exists":false})");

    registerFirebirdLogCollector();
    registerRuntimeFilesCollector();
    registerFirebirdLogCollector();
    const auto list = reportCollectors();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]()->first, "firebird/logs.txt");
    EXPECT_EQ(list[1]()->first, "env/runtime_files.json");
}
