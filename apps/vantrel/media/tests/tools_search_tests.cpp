/*
 * Tests the search for ffmpeg and ffprobe from the parsing helpers up to the full search, with
 * shell scripts standing in for the programs in temporary folders. The folder lists (PATH, own
 * folders, winget) are checked first, then probeToolDirs, which visits the user's folder, PATH,
 * the own folders and winget in turn and answers with found tools or a failure message. The flow
 * tests add the notifier and the stored preference, where the search started last decides the
 * shared value. The runTool and killIfRunning tests cover the processes underneath: time limits,
 * output limits and the end of whatever a program started.
 */
#include "foundation/child_processes.h"
#include "media/tools/kill_if_running.h"
#include "media/tools/tool_run.h"
#include "media/tools/tools_notifier.h"
#include "media/tools/tools_search.h"

#include "fake_tools.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::fakeFfmpegBody;
using testing::writeFakeTools;
using testing::writeScript;

// Joins the folders of a table row into one PATH value, with the separator that POSIX systems use.
const QString kSep = QStringLiteral(":");

// The full message for a search in which no folder qualified. It is a copy of the text, so a
// change of the wording has to be made here too.
QString hint()
{
    return QStringLiteral("ffmpeg не найден. Поставьте его (на Linux: apt install ffmpeg) или укажите папку, "
                          "где лежат ffmpeg и ffprobe.");
}

// Gives each test a temporary folder of its own. The members are public because the table rows'
// functions call dir() through a plain ToolsSearch reference, where protected access from the
// derived test class would not compile.
class ToolsSearch : public ::testing::Test
{
public:
    // Makes the folder with any missing parents and returns its absolute path. Asking for an
    // existing folder is harmless, so rows call it repeatedly for the same name.
    QString dir(const QString& name) const
    {
        const QString path = m_temp.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Searches PATH alone: no user's folder, no own folders, no winget. The limit is shortened
    // only by tests of hanging programs.
    ToolsLookup probePath(const QString& pathValue, std::chrono::milliseconds limit = kToolRunLimit)
    {
        return await(probeToolDirs(std::nullopt, pathValue, {}, {}, limit));
    }

    QTemporaryDir m_temp;
};

TEST(ParseH264Encoders, KeepsKnownNamesOfTheSecondColumnInTheOrderMet)
{
    // The text mixes all three line ends. "libx264rgb" must not count as libx264, a name alone on
    // its line has no second column, "h264_vaapi" counts without a description, and the second
    // libx264 is dropped.
    const QString text = QStringLiteral("Encoders:\r\n V..... = Video\r\n ------\r\n"
                                        " V....D libopenh264          OpenH264\r"
                                        " V....D libx264rgb           RGB\n"
                                        "   V....D   libx264   libx264 H.264\n"
                                        "libx264\n"
                                        " V....D h264_vaapi\n"
                                        " V....D libx264 again\n"
                                        " A....D aac AAC\n");
    EXPECT_EQ(parseH264Encoders(text),
              (QStringList{QStringLiteral("libopenh264"), QStringLiteral("libx264"), QStringLiteral("h264_vaapi")}));
    EXPECT_TRUE(parseH264Encoders(QString()).isEmpty());
}

TEST(MediaToolsEncoder, PrefersTheEarliestKnownName)
{
    MediaTools tools;
    // The program lists libopenh264 first, yet libx264 is chosen: the order of preference is the
    // code's own, not that of the list.
    tools.encoders = {QStringLiteral("libopenh264"), QStringLiteral("libx264")};
    EXPECT_EQ(tools.h264Encoder(), QStringLiteral("libx264"));
    tools.encoders = {QStringLiteral("libopenh264"), QStringLiteral("h264_vaapi")};
    EXPECT_EQ(tools.h264Encoder(), QStringLiteral("h264_vaapi"));
    tools.encoders = {};
    EXPECT_EQ(tools.h264Encoder(), std::nullopt);
}

TEST(PathDirs, DropsEmptyAndRelativePiecesAndQuotes)
{
    // Of the eight pieces three remain. Empty and blank ones go, "rel/dir" and "./x" are relative,
    // and the pair of quotes holds nothing; "/q d" loses its quotes but keeps the inner space, and
    // "/b " loses its trailing one.
    const QString value = QStringLiteral("/a::  :\"/q d\": rel/dir :/b :\"\":./x");
    EXPECT_EQ(pathDirs(value), (QStringList{QStringLiteral("/a"), QStringLiteral("/q d"), QStringLiteral("/b")}));
    EXPECT_TRUE(pathDirs(QString()).isEmpty());

    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", "/from/env:/too");
    const QStringList fromEnv = pathDirs();
    // Put back before the check, because later tests start programs by name and need the real
    // PATH.
    qputenv("PATH", saved);
    EXPECT_EQ(fromEnv, (QStringList{QStringLiteral("/from/env"), QStringLiteral("/too")}));
}

TEST_F(ToolsSearch, OwnFoldersAreFfmpegSubfoldersInDescendingOrder)
{
    const QString tools = dir(QStringLiteral("tools"));
    dir(QStringLiteral("tools/ffmpeg-10.1"));
    dir(QStringLiteral("tools/ffmpeg-9.0.2"));
    dir(QStringLiteral("tools/FFmpeg-11"));
    dir(QStringLiteral("tools/other"));
    writeScript(tools, QStringLiteral("ffmpeg-file"), QString());
    // The names are compared as text, not as versions: "9" is above "1", so 9.0.2 comes before
    // 10.1. "FFmpeg-11" fails on its capitals, and "ffmpeg-file" is a file.
    EXPECT_EQ(ownToolDirs(tools), (QStringList{tools + QStringLiteral("/ffmpeg-9.0.2"), tools + QStringLiteral("/ffmpeg-10.1")}));
    EXPECT_TRUE(ownToolDirs(m_temp.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST_F(ToolsSearch, WingetFoldersFollowTheLayoutOfEachRoot)
{
    const QString local = dir(QStringLiteral("local"));
    const QString packages = QStringLiteral("local/Microsoft/WinGet/Packages/");
    dir(packages + QStringLiteral("Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/ffmpeg-6.1-full_build/bin"));
    dir(packages + QStringLiteral("Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/ffmpeg-7.0-full_build/bin"));
    // A build without a bin folder adds nothing. Among the packages below, the one in lower case
    // and the one of another name are left out, while the Shared package counts.
    dir(packages + QStringLiteral("Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/ffmpeg-5-nobin"));
    dir(packages + QStringLiteral("Gyan.FFmpeg.Shared_x/ffmpeg-8/bin"));
    dir(packages + QStringLiteral("gyan.ffmpeg_lower/ffmpeg-9/bin"));
    dir(packages + QStringLiteral("Other.Tool_x/ffmpeg-9/bin"));
    // Names in another encoding (Windows-1251 bytes, not UTF-8) beside the packages and their builds.
    for (const char* raw : {"\xcf\xf0\xe8\xe2\xe5\xf2",
                            "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/\xcf\xf0\xe8\xe2\xe5\xf2"})
        std::filesystem::create_directories(std::filesystem::path(dir(packages).toStdString()) / raw / "bin");
    const QString program = dir(QStringLiteral("program"));

    const QString root = local + QStringLiteral("/Microsoft/WinGet");
    const QString pkg = root + QStringLiteral("/Packages/Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe");
    // Packages in descending order: "Gyan.FFmpeg_" (0x5f) before "Gyan.FFmpeg." (0x2e), newer builds first.
    const QStringList want{root + QStringLiteral("/Links"),
                           pkg + QStringLiteral("/ffmpeg-7.0-full_build/bin"),
                           pkg + QStringLiteral("/ffmpeg-6.1-full_build/bin"),
                           root + QStringLiteral("/Packages/Gyan.FFmpeg.Shared_x/ffmpeg-8/bin"),
                           program + QStringLiteral("/WinGet/Links")};
    // Neither Links folder has been created, so Links is listed without a look at the disk, unlike
    // the bin folders. The second root has no "Microsoft" level in its layout.
    EXPECT_EQ(wingetToolDirs(local, program), want);
    EXPECT_TRUE(wingetToolDirs(QString(), QString()).isEmpty());

    const QByteArray savedLocal = qgetenv("LOCALAPPDATA");
    const QByteArray savedProgram = qgetenv("ProgramFiles");
    qputenv("LOCALAPPDATA", local.toUtf8());
    // Without this variable the second root drops out, which leaves the first four of the five
    // wanted folders.
    qunsetenv("ProgramFiles");
    const QStringList fromEnv = wingetToolDirs();
    qputenv("LOCALAPPDATA", savedLocal);
    if (!savedProgram.isNull())
        qputenv("ProgramFiles", savedProgram);
    EXPECT_EQ(fromEnv, want.mid(0, 4));

    // A Packages entry that cannot be listed hides only its own root's packages.
    const QString broken = dir(QStringLiteral("broken"));
    dir(QStringLiteral("broken/Microsoft/WinGet"));
    // Packages is a plain file here, so listing it fails.
    writeScript(broken + QStringLiteral("/Microsoft/WinGet"), QStringLiteral("Packages"), QString());
    // The second root ends in "/Microsoft/..", which the answer must resolve: the expected path is
    // the local folder followed by "/WinGet/Links".
    EXPECT_EQ(wingetToolDirs(broken, local + QStringLiteral("/Microsoft/..")),
              (QStringList{broken + QStringLiteral("/Microsoft/WinGet/Links"), local + QStringLiteral("/WinGet/Links")}));
}

TEST_F(ToolsSearch, FindsToolsInAQuotedPathFolder)
{
    const QString tools = dir(QStringLiteral("with space"));
    writeFakeTools(tools);
    // Empty pieces on both sides and quotes around the folder, as in a carelessly edited PATH; the
    // reported paths must come without the quotes.
    const ToolsLookup lookup = probePath(QStringLiteral("::\"") + tools + QStringLiteral("\"::"));
    // The streamed text is evaluated only when the assertion fails, so notFound() is not
    // dereferenced for a found result.
    ASSERT_TRUE(lookup.found()) << lookup.notFound()->message.toStdString();
    const MediaTools& found = *lookup.found();
    EXPECT_EQ(found.ffmpeg, tools + QStringLiteral("/ffmpeg"));
    EXPECT_EQ(found.ffprobe, tools + QStringLiteral("/ffprobe"));
    EXPECT_EQ(found.version, QStringLiteral("ffmpeg version fake-6.1 Copyright"));
    EXPECT_EQ(found.encoders, QStringList{QStringLiteral("libx264")});
    EXPECT_EQ(found.source, QStringLiteral("path"));
}

// One row: the folders set up, then what the search must answer.
struct SearchCase {
    const char* name;
    // Runs after the root has been emptied, so a row has to create everything it relies on.
    std::function<void(ToolsSearch&)> setUp;
    // nullopt means that no preference is stored, an empty string that an empty one is; neither
    // forms a candidate.
    std::optional<QString> settings;
    QStringList path;
    QStringList extra;
    // Either the folder (relative) and source of the found tools, or the failure message.
    QString foundIn;
    QString source;
    // An empty function marks a row that expects found tools. The others build the start of the
    // message from the root, which is known only at run time.
    std::function<QString(const QString& root)> message;
    // The visited folders in order, ending with the one that decided; compared in the rows that
    // expect a failure.
    QStringList searched;
};

TEST_F(ToolsSearch, DecidesAtTheRightFolder)
{
    const QString root = m_temp.path();
    auto at = [root](const char* name) { return root + QLatin1Char('/') + QString::fromUtf8(name); };
    // The rows share one pattern: a folder that lacks ffprobe is passed over in PATH but ends the
    // search when the user chose it, and an ffmpeg that is present but does not start or answers
    // with an error ends it anywhere. Rows with a working p2 behind a broken p1 show that the
    // search does not move on.
    const std::vector<SearchCase> cases{
        {"ffmpeg without ffprobe in PATH is passed over",
         [](ToolsSearch& t) {
             writeFakeTools(t.dir(QStringLiteral("p1")), fakeFfmpegBody(), false);
             writeFakeTools(t.dir(QStringLiteral("p2")));
         },
         std::nullopt, {at("p1"), at("p2")}, {}, QStringLiteral("p2"), QStringLiteral("path"), nullptr,
         {at("p1"), at("p2")}},
        {"ffmpeg without ffprobe in the user's folder ends the search",
         [](ToolsSearch& t) {
             writeFakeTools(t.dir(QStringLiteral("mine")), fakeFfmpegBody(), false);
             writeFakeTools(t.dir(QStringLiteral("p2")));
         },
         at("mine"), {at("p2")}, {}, {}, {},
         [](const QString& r) {
             return QStringLiteral("В папке ") + r + QStringLiteral("/mine есть ffmpeg, но нет ffprobe — нужны оба из одной сборки.");
         },
         {at("mine")}},
        {"the user's folder comes before PATH",
         [](ToolsSearch& t) {
             writeFakeTools(t.dir(QStringLiteral("mine")));
             writeFakeTools(t.dir(QStringLiteral("p1")));
         },
         at("mine"), {at("p1")}, {}, QStringLiteral("mine"), QStringLiteral("settings"), nullptr, {at("mine")}},
        {"an empty preference forms no candidate",
         [](ToolsSearch& t) { writeFakeTools(t.dir(QStringLiteral("p1"))); },
         QString(), {at("p1")}, {}, QStringLiteral("p1"), QStringLiteral("path"), nullptr, {at("p1")}},
        {"a start failure ends the search before a working folder",
         [](ToolsSearch& t) {
             writeScript(t.dir(QStringLiteral("p1")), QStringLiteral("ffmpeg"), fakeFfmpegBody(), false);
             writeScript(t.dir(QStringLiteral("p1")), QStringLiteral("ffprobe"), QStringLiteral("exit 0"));
             writeFakeTools(t.dir(QStringLiteral("p2")));
         },
         std::nullopt, {at("p1"), at("p2")}, {}, {}, {},
         [](const QString& r) { return QStringLiteral("ffmpeg из ") + r + QStringLiteral("/p1 не запускается: "); },
         {at("p1")}},
        {"a failing version run ends the search with its code",
         [](ToolsSearch& t) {
             writeFakeTools(t.dir(QStringLiteral("p1")), fakeFfmpegBody(QStringLiteral("broken"), 1));
             writeFakeTools(t.dir(QStringLiteral("p2")));
         },
         std::nullopt, {at("p1"), at("p2")}, {}, {}, {},
         [](const QString& r) { return QStringLiteral("ffmpeg из ") + r + QStringLiteral("/p1 ответил ошибкой 1."); },
         {at("p1")}},
        {"a failing encoder run still finds the tools",
         [](ToolsSearch& t) {
             // The version run answers with code 0 and the encoder run with 1. Only the version
             // run decides whether the folder is accepted.
             writeFakeTools(t.dir(QStringLiteral("p1")),
                            fakeFfmpegBody(QStringLiteral("ffmpeg version x"), 0, QStringLiteral(" V..... libopenh264 x"), 1));
         },
         std::nullopt, {at("p1")}, {}, QStringLiteral("p1"), QStringLiteral("path"), nullptr, {at("p1")}},
        {"own folders are tried after PATH, newest name first",
         [](ToolsSearch& t) {
             t.dir(QStringLiteral("empty"));
             // Both folders hold working tools, so the result shows the order of visits: the extra
             // list is taken as given, and the search stops at its first entry.
             writeFakeTools(t.dir(QStringLiteral("tools/ffmpeg-10.1")));
             writeFakeTools(t.dir(QStringLiteral("tools/ffmpeg-9.0.2")));
         },
         std::nullopt, {at("empty")}, {at("tools/ffmpeg-9.0.2"), at("tools/ffmpeg-10.1")}, QStringLiteral("tools/ffmpeg-9.0.2"),
         QStringLiteral("extra"), nullptr, {at("empty"), at("tools/ffmpeg-9.0.2")}},
        {"nothing qualifies",
         [](ToolsSearch& t) { writeFakeTools(t.dir(QStringLiteral("p1")), fakeFfmpegBody(), false); },
         std::nullopt, {at("p1"), at("missing")}, {at("tools/none")}, {}, {},
         [](const QString&) { return hint(); },
         {at("p1"), at("missing"), at("tools/none")}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse names such as p1 and mine, so leftovers of one row would change the
        // outcome of the next.
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        c.setUp(*this);
        const ToolsLookup lookup = await(probeToolDirs(c.settings, c.path.join(kSep), c.extra, {}));
        if (c.message) {
            ASSERT_TRUE(lookup.notFound());
            // Only the start is compared, because the row with the start failure leaves the reason
            // after the colon open.
            EXPECT_TRUE(lookup.notFound()->message.startsWith(c.message(root))) << lookup.notFound()->message.toStdString();
            EXPECT_EQ(lookup.notFound()->searched, c.searched);
        } else {
            ASSERT_TRUE(lookup.found()) << lookup.notFound()->message.toStdString();
            // The temporary byte array lives until the end of the whole expression, and at()
            // copies the name before that, so the pointer stays valid.
            EXPECT_EQ(lookup.found()->ffmpeg, at(c.foundIn.toUtf8().constData()) + QStringLiteral("/ffmpeg"));
            EXPECT_EQ(lookup.found()->source, c.source);
        }
    }
}

TEST_F(ToolsSearch, FailureCountsVisitsPerSource)
{
    const QString local = dir(QStringLiteral("local"));
    // An empty local root still yields its Links folder, so winget contributes exactly one visit.
    const QStringList winget = wingetToolDirs(local, QString());
    const ToolsLookup lookup =
        await(probeToolDirs(QStringLiteral("/nowhere/mine"), QStringLiteral("/nowhere/a:/nowhere/b"),
                            {QStringLiteral("/nowhere/own")}, winget));
    ASSERT_TRUE(lookup.notFound());
    EXPECT_EQ(lookup.notFound()->message, hint());
    // Folders that do not exist count as visits too: 1 + 2 + 1 + 1 gives the 5 searched folders
    // checked below.
    const QMap<QString, int> counts{{QStringLiteral("settings"), 1}, {QStringLiteral("path"), 2},
                                    {QStringLiteral("extra"), 1}, {QStringLiteral("winget"), 1}};
    EXPECT_EQ(lookup.notFound()->counts, counts);
    EXPECT_EQ(lookup.notFound()->searched.size(), 5);
    // With nothing to visit the map is empty; sources without a visit get no zero entry.
    EXPECT_EQ(await(probeToolDirs(std::nullopt, QString())).notFound()->counts, (QMap<QString, int>{}));
}

TEST_F(ToolsSearch, FindsToolsInAWingetPackageFolder)
{
    const QString local = dir(QStringLiteral("local"));
    const QString bin = dir(QStringLiteral("local/Microsoft/WinGet/Packages/Gyan.FFmpeg_x/ffmpeg-7.0-full_build/bin"));
    writeFakeTools(bin);
    // The list begins with a Links folder that does not exist, so the search has to pass over it
    // to reach the package's bin folder.
    const ToolsLookup lookup = await(probeToolDirs(std::nullopt, QString(), {}, wingetToolDirs(local, QString())));
    ASSERT_TRUE(lookup.found());
    EXPECT_EQ(lookup.found()->ffmpeg, bin + QStringLiteral("/ffmpeg"));
    EXPECT_EQ(lookup.found()->source, QStringLiteral("winget"));
}

TEST_F(ToolsSearch, AHungVersionRunIsKilledAtTheLimit)
{
    const QString hung = dir(QStringLiteral("hung"));
    // exec replaces the shell, so the sleep is the very process that the search started and has to
    // kill.
    writeFakeTools(hung, QStringLiteral("exec sleep 30"));
    QElapsedTimer timer;
    timer.start();
    const ToolsLookup lookup = probePath(hung, 1000ms);
    ASSERT_TRUE(lookup.notFound());
    EXPECT_EQ(lookup.notFound()->message, QStringLiteral("ffmpeg из ") + hung + QStringLiteral(" не запускается: нет ответа за 1 с"));
    // Far above the limit of one second, to allow for a busy machine, yet well below the 30
    // seconds of the sleep.
    EXPECT_LT(timer.elapsed(), 10000);
}

// What the program started ends with it, and it is read no further than its answer may go.
TEST_F(ToolsSearch, AVersionRunEndsWhatItStartedAndStopsAnAnswerWithoutEnd)
{
    // The script writes the id of its background child here, outside the tool folders, so that the
    // test can look for that process afterwards.
    const QString pidFile = dir(QStringLiteral("pid")) + QStringLiteral("/child");
    struct Case {
        const char* name;
        QString ffmpeg;
        std::chrono::milliseconds limit;
        QString failure;
    };
    // The wait keeps the first script alive until the limit strikes while its child sleeps on. The
    // second row has a whole minute, so its failure has to come from the length of the answer and
    // not from the time.
    const Case cases[] = {
        {"a child that sleeps", QStringLiteral("sleep 300 & echo $! > '%1'; wait").arg(pidFile), 1000ms,
         QStringLiteral("нет ответа за 1 с")},
        {"an answer without end", QStringLiteral("exec yes"), 60000ms, QStringLiteral("ответ длиннее 64 КБ")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir(QStringLiteral("f%1").arg(++n));
        writeFakeTools(folder, c.ffmpeg);
        const ToolsLookup lookup = probePath(folder, c.limit);
        ASSERT_TRUE(lookup.notFound());
        EXPECT_EQ(lookup.notFound()->message, QStringLiteral("ffmpeg из ") + folder + QStringLiteral(" не запускается: ") + c.failure);
    }
    // The child may end a little after the answer has arrived, so its end is polled for. It would
    // sleep 300 seconds, so it cannot have ended by itself.
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return testing::processGone(pidFile); }));
}

TEST(ToolRun, AProgramThatEndsTakesWhatItLeftRunningAlong)
{
    QTemporaryDir temp;
    const QString pidFile = temp.filePath(QStringLiteral("pid"));
    QObject context;
    std::optional<Internal::ToolRunResult> result;
    // The sleeper's output goes to /dev/null, so it does not hold the pipes of the run open. The
    // shell ends at once with code 0, and the sleeper it leaves behind must be ended without any
    // time limit being reached.
    Internal::runTool(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("sleep 300 >/dev/null 2>&1 & echo $! > '%1'; echo done").arg(pidFile)},
                      10000ms, &context, [&](const Internal::ToolRunResult& r) { result = r; });
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->out, "done\n");
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return testing::processGone(pidFile); }));
}

TEST(ToolRun, KeepsOnlyTheEndOfAnErrorOutputWithoutEnd)
{
    QObject context;
    std::optional<Internal::ToolRunResult> result;
    // Three million zero bytes come before the last line, far more than the 65536 that may be
    // kept. Finding "last" at the end shows that the oldest output is dropped, and the exit code 0
    // that the program was not stopped for it.
    Internal::runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("head -c 3000000 /dev/zero >&2; echo last >&2")},
                      20000ms, &context, [&](const Internal::ToolRunResult& r) { result = r; });
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_LE(result->err.size(), 64 * 1024);
    EXPECT_TRUE(result->err.endsWith("last\n"));
}

TEST(ToolsSearchReal, FindsDebiansFfmpegWithLibx264)
{
    // Runs the real program, so this test needs ffmpeg and ffprobe installed in /usr/bin and fails
    // where they are absent.
    const ToolsLookup lookup = await(probeToolDirs(std::nullopt, QStringLiteral("/usr/bin")));
    ASSERT_TRUE(lookup.found()) << lookup.notFound()->message.toStdString();
    EXPECT_EQ(lookup.found()->ffmpeg, QStringLiteral("/usr/bin/ffmpeg"));
    EXPECT_EQ(lookup.found()->ffprobe, QStringLiteral("/usr/bin/ffprobe"));
    EXPECT_TRUE(lookup.found()->version.startsWith(QStringLiteral("ffmpeg version "))) << lookup.found()->version.toStdString();
    EXPECT_EQ(lookup.found()->h264Encoder(), QStringLiteral("libx264"));
}

// The full search and the user's folder, against a notifier and a preference of the test's own.
class ToolsSearchFlow : public ToolsSearch
{
protected:
    // Builds a search environment that touches no real settings: the stored folder is the one
    // given, own and winget folders are empty, and PATH is passed as text. The functions and the
    // notifier pointer refer to this fixture, so a test must await each search it starts before it
    // ends.
    ToolsSearchEnv env(const QString& pathValue, std::optional<QString> stored = std::nullopt)
    {
        ToolsSearchEnv e;
        e.readToolsFolder = [stored] { return QtFuture::makeReadyFuture(stored); };
        e.storeToolsFolder = [this](const QString& folder) {
            // Only recorded, never read back by readToolsFolder, so a test can tell whether and
            // how often a folder was stored.
            m_stored.append(folder);
            return QtFuture::makeReadyFuture(true);
        };
        e.ownFolders = [] { return QStringList(); };
        e.wingetFolders = [] { return QStringList(); };
        e.pathValue = pathValue;
        e.notifier = &m_notifier;
        return e;
    }

    // Delays only the call whose second argument is -version, by 1.5 seconds, and then answers as
    // usual. Its own version text tells the slow result from the fast one.
    QString slowTools(const QString& name)
    {
        const QString folder = dir(name);
        writeFakeTools(folder, QStringLiteral("[ \"$2\" = -version ] && sleep 1.5\n") + fakeFfmpegBody(QStringLiteral("ffmpeg version slow")));
        return folder;
    }

    ToolsNotifier m_notifier;
    QStringList m_stored;
};

TEST_F(ToolsSearchFlow, FindStoresEveryResultInTheNotifier)
{
    int changes = 0;
    QObject::connect(&m_notifier, &ToolsNotifier::changed, [&] { ++changes; });
    EXPECT_FALSE(m_notifier.value());

    // A failed search counts as a result as well: the notifier goes from no value to the failure,
    // which is the first of the two changes counted below.
    const ToolsLookup missing = await(findMediaTools(env(QStringLiteral("/nowhere"), QString())));
    ASSERT_TRUE(missing.notFound());
    ASSERT_TRUE(m_notifier.value());
    EXPECT_EQ(*m_notifier.value(), missing);

    const QString tools = dir(QStringLiteral("tools"));
    writeFakeTools(tools);
    const ToolsLookup found = await(findMediaTools(env(tools)));
    ASSERT_TRUE(found.found());
    EXPECT_EQ(*m_notifier.value(), found);
    EXPECT_EQ(changes, 2);
    // The general search never writes the preference; only useToolsFolder does.
    EXPECT_TRUE(m_stored.isEmpty());
}

TEST_F(ToolsSearchFlow, ALaterSearchWinsEvenWhenAnEarlierOneEndsAfterIt)
{
    const QString slow = slowTools(QStringLiteral("slow"));
    const QString fast = dir(QStringLiteral("fast"));
    writeFakeTools(fast);

    // Both searches are under way together, and the one started first ends last because of its
    // delay.
    QFuture<ToolsLookup> early = findMediaTools(env(slow));
    QFuture<ToolsLookup> late = findMediaTools(env(fast));
    const ToolsLookup lateResult = await(late);
    // The early search must be over before the notifier is checked, or a late overwrite would go
    // unseen. Its own future still delivers its own result; only the shared value ignores it.
    const ToolsLookup earlyResult = await(early);
    ASSERT_TRUE(earlyResult.found());
    EXPECT_EQ(earlyResult.found()->version, QStringLiteral("ffmpeg version slow"));
    EXPECT_EQ(*m_notifier.value(), lateResult);

    // The user's folder counts as a search too.
    QFuture<ToolsLookup> background = findMediaTools(env(slow));
    const ToolsLookup chosen = await(useToolsFolder(fast, env(QString())));
    // Waiting for the overtaken search gives it every chance to replace the chosen value, which
    // the last check then rules out.
    await(background);
    ASSERT_TRUE(chosen.found());
    EXPECT_EQ(chosen.found()->source, QStringLiteral("settings"));
    EXPECT_EQ(*m_notifier.value(), chosen);
}

TEST_F(ToolsSearchFlow, UserFolderIsStoredOnlyWhenItQualifies)
{
    const QString empty = dir(QStringLiteral("empty"));
    const QString onPath = dir(QStringLiteral("onpath"));
    writeFakeTools(onPath);
    // Only the given folder is visited, whatever PATH holds.
    const ToolsLookup refused = await(useToolsFolder(empty, env(onPath)));
    ASSERT_TRUE(refused.notFound());
    EXPECT_EQ(refused.notFound()->message, hint());
    EXPECT_EQ(refused.notFound()->searched, QStringList{empty});
    EXPECT_TRUE(m_stored.isEmpty());
    // Unlike the general search, a refused folder leaves the notifier alone, even when it has no
    // value yet.
    EXPECT_FALSE(m_notifier.value());

    const QString mine = dir(QStringLiteral("mine"));
    writeFakeTools(mine);
    const ToolsLookup accepted = await(useToolsFolder(mine, env(QString())));
    ASSERT_TRUE(accepted.found());
    EXPECT_EQ(m_stored, QStringList{mine});
    EXPECT_EQ(*m_notifier.value(), accepted);

    // A later refusal keeps the notifier's value.
    await(useToolsFolder(empty, env(QString())));
    // The refusal must neither clear the accepted tools nor store the empty folder over "mine".
    EXPECT_EQ(*m_notifier.value(), accepted);
    EXPECT_EQ(m_stored, QStringList{mine});
}

TEST(KillIfRunning, SendsTheTerminateSignalAndReturnsAtOnce)
{
    QProcess process;
    // The shell turns the terminate signal into exit code 42. It runs the trap only between
    // commands, so the short sleeps keep the reaction within about 0.05 seconds.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("trap 'exit 42' TERM; echo ready; while :; do sleep 0.05; done")});
    ASSERT_TRUE(process.waitForStarted());
    // The trap must be in place before the terminate signal is sent.
    ASSERT_TRUE(process.waitForReadyRead(10000));
    killIfRunning(&process);
    // QProcess learns of the end only while it waits or handles events, so this state shows that
    // the call did neither.
    EXPECT_EQ(process.state(), QProcess::Running);
    ASSERT_TRUE(process.waitForFinished(10000));
    // A normal exit with 42 can come only from the trap; a process ended by the signal itself
    // would count as crashed.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 42);

    killIfRunning(&process); // ended: nothing happens
    killIfRunning(nullptr);
}

// The shutdown stops children through the program's registry: a tool run is in it while it runs.
TEST(ToolRun, IsTrackedByTheProgramWhileItRuns)
{
    QObject context;
    std::optional<Internal::ToolRunResult> result;
    // Other children may already be registered in the same test program, so the counts are
    // compared with this one instead of with zero.
    const int before = foundation::childProcesses().runningCount();
    Internal::runTool(QStringLiteral("sleep"), {QStringLiteral("30")}, std::chrono::milliseconds(100), &context,
                      [&](const Internal::ToolRunResult& r) { result = r; });
    // No events are handled between the start and this line, so the run must be registered by the
    // time runTool returns.
    EXPECT_EQ(foundation::childProcesses().runningCount(), before + 1);
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->timedOut);
    // The entry may go slightly later than the callback comes, so the count is polled for. The
    // sleep of 30 seconds is cut off after 100 ms, which timedOut confirms.
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return foundation::childProcesses().runningCount() == before; }));
}

} // namespace
} // namespace vantrel::media
