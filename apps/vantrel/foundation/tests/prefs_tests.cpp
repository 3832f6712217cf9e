#include "foundation/device_prefs.h"
#include "foundation/device_prefs_store.h"
#include "foundation/preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <limits>

using namespace vantrel::foundation;

namespace {

class PrefsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("config/device-prefs.json"));
        install();
    }
    void TearDown() override { Preferences::installStore(nullptr); }

    // A fresh process: the store reads the file again at its first use.
    void install() { Preferences::installStore(std::make_shared<DevicePrefsStore>(m_file)); }

    void writeFile(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(m_file).path());
        QFile f(m_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QByteArray fileBytes() const
    {
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList configEntries() const
    {
        return QDir(QFileInfo(m_file).path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static Preferences& prefs() { return Preferences::instance(); }

    QTemporaryDir m_dir;
    QString m_file;
};

} // namespace

TEST_F(PrefsTest, FileBytesKeepPrefixIndentOrderAndHaveNoFinalLineBreak)
{
    writeFile(R"({"other.key": {"nested": [1, 2]}, "devpref.vantrel.split_ratio": 0.5, "flag": true})");
    install();
    ASSERT_TRUE(prefs().setString(QStringLiteral("vantrel.work_root"), QStringLiteral("/видео/работа")));
    ASSERT_TRUE(prefs().setStringList(QStringLiteral("vantrel.recent_projects"), {QStringLiteral("/a.vantrel")}));
    ASSERT_TRUE(saveSplitRatio(2));
    const QByteArray expected = "{\n"
                                "  \"other.key\": {\n"
                                "    \"nested\": [\n"
                                "      1,\n"
                                "      2\n"
                                "    ]\n"
                                "  },\n"
                                "  \"devpref.vantrel.split_ratio\": 2.0,\n"
                                "  \"flag\": true,\n"
                                "  \"devpref.vantrel.work_root\": \"/видео/работа\",\n"
                                "  \"devpref.vantrel.recent_projects\": [\n"
                                "    \"/a.vantrel\"\n"
                                "  ]\n"
                                "}";
    EXPECT_EQ(fileBytes().toStdString(), expected.toStdString());
    EXPECT_EQ(configEntries(), QStringList{QStringLiteral("device-prefs.json")});

    // A new process reads back what the last call wrote.
    install();
    EXPECT_EQ(readSplitRatio(), 2.0);
    EXPECT_EQ(readWorkRoot(), QStringLiteral("/видео/работа"));
}

TEST_F(PrefsTest, NullDroppedAndArrayElementsBecomeTexts)
{
    writeFile(R"({"devpref.vantrel.ffmpeg_dir": null, "devpref.vantrel.recent_projects": [1, 2.5, "x", true, null]})");
    install();
    EXPECT_EQ(prefs().getString(QString::fromLatin1(kFfmpegDirKey)), std::nullopt);
    EXPECT_EQ(prefs().getStringList(QString::fromLatin1(kRecentProjectsKey)),
              QStringList({"1", "2.5", "x", "true", "null"}));
    ASSERT_TRUE(saveSplitRatio(0.68));
    EXPECT_EQ(fileBytes().toStdString(), "{\n"
                                         "  \"devpref.vantrel.recent_projects\": [\n"
                                         "    \"1\",\n"
                                         "    \"2.5\",\n"
                                         "    \"x\",\n"
                                         "    \"true\",\n"
                                         "    \"null\"\n"
                                         "  ],\n"
                                         "  \"devpref.vantrel.split_ratio\": 0.68\n"
                                         "}");
}

TEST_F(PrefsTest, UnreadableFileIsMovedAsideAndSettingsStartEmpty)
{
    const QByteArray bad[] = {"[1, 2]", "", "{not json", "{\"devpref.vantrel.work_root\": \"\xff\xfe\"}", "\"text\"",
                              "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"devpref.vantrel.split_ratio\":0.5}"};
    for (const QByteArray& bytes : bad) {
        for (const QString& name : configEntries())
            QFile::remove(QFileInfo(m_file).path() + QLatin1Char('/') + name);
        writeFile(bytes);
        install();
        EXPECT_EQ(readWorkRoot(), std::nullopt) << bytes.left(80).toStdString();
        const QStringList names = configEntries();
        ASSERT_EQ(names.size(), 1) << bytes.left(80).toStdString();
        static const QRegularExpression badName(
            QStringLiteral("^device-prefs\\.json\\.bad-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d$"));
        EXPECT_TRUE(badName.match(names.first()).hasMatch()) << names.first().toStdString();
        QFile kept(QFileInfo(m_file).path() + QLatin1Char('/') + names.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);

        // The next set writes a new file.
        ASSERT_TRUE(saveSplitRatio(0.5));
        EXPECT_EQ(fileBytes().toStdString(), "{\n  \"devpref.vantrel.split_ratio\": 0.5\n}");
    }
}

TEST_F(PrefsTest, MissingFileGivesEmptySettingsWithoutTrace)
{
    EXPECT_EQ(readWorkRoot(), std::nullopt);
    EXPECT_EQ(readSplitRatio(), std::nullopt);
    EXPECT_TRUE(readRecentProjects().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(m_file).path()));
}

TEST_F(PrefsTest, WrongTypeReadsAsAbsentAndIntegerIsANumber)
{
    writeFile(R"({"devpref.vantrel.work_root": 5, "devpref.vantrel.split_ratio": 1,
                  "devpref.vantrel.ffmpeg_dir": ["a"], "devpref.vantrel.recent_projects": "/a.vantrel",
                  "devpref.vantrel.speech_model_dir": {"a": 1}})");
    install();
    EXPECT_EQ(readWorkRoot(), std::nullopt);
    EXPECT_EQ(readSplitRatio(), 1.0);
    EXPECT_EQ(prefs().getString(QString::fromLatin1(kFfmpegDirKey)), std::nullopt);
    EXPECT_EQ(prefs().getString(QString::fromLatin1(kSpeechModelDirKey)), std::nullopt);
    EXPECT_EQ(prefs().getDouble(QString::fromLatin1(kWorkRootKey)), 5.0);
    EXPECT_TRUE(readRecentProjects().isEmpty());
    writeFile(R"({"devpref.vantrel.split_ratio": "0.5"})");
    install();
    EXPECT_EQ(readSplitRatio(), std::nullopt);
}

TEST_F(PrefsTest, KeysWithoutThePrefixAreNotSeenButKept)
{
    writeFile(R"({"vantrel.work_root": "/not/ours"})");
    install();
    EXPECT_EQ(readWorkRoot(), std::nullopt);
    ASSERT_TRUE(prefs().setString(QString::fromLatin1(kWorkRootKey), QStringLiteral("/ours")));
    EXPECT_EQ(fileBytes().toStdString(),
              "{\n  \"vantrel.work_root\": \"/not/ours\",\n  \"devpref.vantrel.work_root\": \"/ours\"\n}");
}

TEST_F(PrefsTest, EmptyWorkRootCountsAsNone)
{
    ASSERT_TRUE(prefs().setString(QString::fromLatin1(kWorkRootKey), QString()));
    EXPECT_EQ(readWorkRoot(), std::nullopt);
}

TEST_F(PrefsTest, RecentProjectsRules)
{
    QStringList paths;
    for (int i = 0; i < 11; ++i) {
        paths.append(m_dir.filePath(QStringLiteral("p%1.vantrel").arg(i)));
        QFile f(paths.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (int i = 0; i < 10; ++i)
        addRecentProject(paths[i]);
    QStringList newestFirst;
    for (int i = 9; i >= 0; --i)
        newestFirst.append(paths[i]);
    EXPECT_EQ(readRecentProjects(), newestFirst);

    // Again at the front, no duplicate; a case-different path is another path.
    addRecentProject(paths[3]);
    EXPECT_EQ(readRecentProjects().first(), paths[3]);
    EXPECT_EQ(readRecentProjects().size(), 10);
    EXPECT_EQ(readRecentProjects().count(paths[3]), 1);

    // The eleventh drops the oldest.
    addRecentProject(paths[10]);
    const QStringList stored = readRecentProjects();
    EXPECT_EQ(stored.size(), 10);
    EXPECT_EQ(stored.first(), paths[10]);
    EXPECT_FALSE(stored.contains(paths[0]));

    // A missing file is left out of the list shown but stays stored.
    QFile::rename(paths[5], paths[5] + QStringLiteral(".away"));
    EXPECT_FALSE(readRecentProjects().contains(paths[5]));
    EXPECT_EQ(readRecentProjects().size(), 9);
    QFile::rename(paths[5] + QStringLiteral(".away"), paths[5]);
    EXPECT_TRUE(readRecentProjects().contains(paths[5]));
    EXPECT_EQ(readRecentProjects().size(), 10);
}

// A list written by hand or by another tool: only its first ten entries are shown, and the next
// addition keeps ten.
TEST_F(PrefsTest, ALongRecentListIsReadToItsFirstTenEntries)
{
    QStringList stored;
    for (int i = 0; i < 10000; ++i)
        stored.append(m_dir.filePath(QStringLiteral("p%1.vantrel").arg(i)));
    for (const int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5000, 9999}) {
        QFile f(stored[i]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(prefs().setStringList(QString::fromLatin1(kRecentProjectsKey), stored));
    install();
    EXPECT_EQ(readRecentProjects(), stored.first(10));
    addRecentProject(stored[9999]);
    EXPECT_EQ(readRecentProjects(), QStringList {stored[9999]} + stored.first(9));
    EXPECT_EQ(prefs().getStringList(QString::fromLatin1(kRecentProjectsKey))->size(), 10);
}

TEST_F(PrefsTest, FailedWriteAnswersFalseAndKeepsValueInMemory)
{
    writeFile(R"({"devpref.vantrel.split_ratio": 0.5})");
    install();
    // A folder where the temporary file must go.
    ASSERT_TRUE(QDir().mkpath(m_file + QStringLiteral(".tmp")));
    EXPECT_FALSE(saveSplitRatio(0.75));
    EXPECT_EQ(readSplitRatio(), 0.75);
    EXPECT_EQ(fileBytes().toStdString(), R"({"devpref.vantrel.split_ratio": 0.5})");

    // The next write carries every entry.
    ASSERT_TRUE(QDir(m_file + QStringLiteral(".tmp")).removeRecursively());
    ASSERT_TRUE(prefs().setString(QString::fromLatin1(kFfmpegDirKey), QStringLiteral("/ff")));
    EXPECT_EQ(fileBytes().toStdString(),
              "{\n  \"devpref.vantrel.split_ratio\": 0.75,\n  \"devpref.vantrel.ffmpeg_dir\": \"/ff\"\n}");
}

TEST_F(PrefsTest, NumberJsonCannotCarryIsRefusedAndNotKept)
{
    ASSERT_TRUE(saveSplitRatio(0.5));
    EXPECT_FALSE(saveSplitRatio(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(saveSplitRatio(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(readSplitRatio(), 0.5);
    // Later writes are not blocked by the refused value.
    ASSERT_TRUE(prefs().setString(QString::fromLatin1(kFfmpegDirKey), QStringLiteral("/ff")));
    EXPECT_EQ(fileBytes().toStdString(),
              "{\n  \"devpref.vantrel.split_ratio\": 0.5,\n  \"devpref.vantrel.ffmpeg_dir\": \"/ff\"\n}");
}

TEST_F(PrefsTest, WorkRootNeedsAWritableFolder)
{
    const QString nested = m_dir.filePath(QStringLiteral("new/work"));
    EXPECT_TRUE(probeFolderWritable(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_FALSE(QFileInfo::exists(nested + QStringLiteral("/.write-test")));
    EXPECT_EQ(saveWorkRoot(nested), std::nullopt);
    EXPECT_EQ(readWorkRoot(), nested);

    // Tests run as root: a file where the folder must go makes it unwritable.
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    QFile(blocked).open(QIODevice::WriteOnly);
    EXPECT_FALSE(probeFolderWritable(blocked));
    EXPECT_FALSE(probeFolderWritable(blocked + QStringLiteral("/inner")));
    EXPECT_FALSE(probeFolderWritable(QString()));
    EXPECT_EQ(saveWorkRoot(blocked), QStringLiteral("В папку ") + blocked + QStringLiteral(" нельзя записать. Выберите другую."));
    EXPECT_EQ(readWorkRoot(), nested);
}

TEST(PreferencesWithoutStore, ThrowStateError)
{
    Preferences::installStore(nullptr);
    EXPECT_THROW(readWorkRoot(), std::logic_error);
}
