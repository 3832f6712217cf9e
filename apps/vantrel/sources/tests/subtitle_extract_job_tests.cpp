/*
 * Runs SubtitleExtractJob against a shell script that plays ffmpeg, and once against the real
 * program, and checks the cues, cache file, live values, messages and log records. The fixture
 * gives each test its own folder; fakeFfmpeg writes the script there, makeJob builds a job around
 * it, and await turns the job's future into an Outcome that the test can compare. Where the order
 * of events matters, the script stops in wait_for until the test makes a file with touch. A test
 * therefore sets the clock or checks a value first, and lets the next output go only then.
 */
#include "sources/subtitle_extract_job.h"
#include "sources/subtitle_files.h"
#include "sources/subtitle_load_error.h"

#include "diagnostics/testing/log_capture.h"
#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

using namespace vantrel::sources;
using vantrel::media::MediaTools;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::testing::waitUntil;

namespace vantrel::sources {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Cue. Outside it, a failed comparison would print the cue without readable times and text.
void PrintTo(const Cue& c, std::ostream* os)
{
    *os << "Cue(" << c.start << ", " << c.end << ", \"" << c.text.toStdString() << "\")";
}
void PrintTo(const LiveCues& l, std::ostream* os)
{
    *os << "Live(" << l.count << ", " << (l.lastText ? l.lastText->toStdString() : "none") << ")";
}
} // namespace vantrel::sources

namespace {

// What a finished run gave: the cues or the error's message; cancelled has neither.
struct Outcome {
    std::optional<CueList> cues;
    std::optional<QString> error;
    bool cancelled = false;
};

// Waits for the future and turns the two exceptions a run can end with into plain fields, so a
// test compares values and needs no try block. An exception of another type is not caught here and
// goes on to the caller.
Outcome await(QFuture<CueList> future, int timeoutMs = 20000)
{
    Outcome out;
    try {
        out.cues = vantrel::testing::awaitResult(future, timeoutMs);
    } catch (const SubtitleLoadError& e) {
        out.error = e.message();
    } catch (const SubtitleLoadCancelled&) {
        out.cancelled = true;
    }
    return out;
}

class ExtractJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on paths
        // in a folder that does not exist.
        ASSERT_TRUE(m_dir.isValid());
        // Cyrillic letters and a space in the name: a path that was split or wrongly encoded on
        // its way to the process would show in args.txt, and one wrongly built would show in the
        // cache path.
        m_video = m_dir.filePath(QStringLiteral("Фильм 1.mp4"));
        // Opening for writing creates the file, and the temporary closes it at once. It stays
        // empty, as the script never reads the video; only the test with the real ffmpeg needs a
        // true one and sets m_video anew.
        QFile(m_video).open(QIODevice::WriteOnly);
        m_cacheFolder = m_dir.filePath(QStringLiteral("project"));
        QDir().mkpath(m_cacheFolder);
    }

    // A stand-in for ffmpeg: a shell script that records its arguments and runs the body.
    MediaTools fakeFfmpeg(const QByteArray& body)
    {
        // The path is the same for each call in a test, so a later call replaces the earlier
        // script. The failure table relies on this and waits for each run to end before it writes
        // the next body.
        const QString path = m_dir.filePath(QStringLiteral("ffmpeg"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The arguments go one per line into args.txt before the body starts. The script then
        // enters the temporary folder, so bodies can use bare names such as out.srt or go1.
        // wait_for polls every 10 ms until the named file exists. The folder's path stands in
        // single quotes, so it must not hold one itself.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_dir.filePath("args.txt").toUtf8() + "'\n"
                     "cd '" + m_dir.path().toUtf8() + "'\n"
                     "wait_for() { while [ ! -e \"$1\" ]; do sleep 0.01; done; }\n" + body);
        // Closing writes out what QFile still buffers. It must also come before the run, because
        // Linux refuses to execute a file that is open for writing.
        script.close();
        // A new file has no execute permission, and without it the script could not be started.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        MediaTools tools;
        tools.ffmpeg = path;
        return tools;
    }

    // The ordinal counts subtitle tracks from 1. The codec is given as subrip whatever the track
    // holds, so the output asked for is SRT even for the ASS track of the real ffmpeg test.
    // m_video is read at the call, so a test that changes it must do so before.
    std::unique_ptr<SubtitleExtractJob> makeJob(const MediaTools& tools, int ordinal = 2)
    {
        return std::make_unique<SubtitleExtractJob>(tools, m_video, ordinal, QStringLiteral("subrip"), m_cacheFolder, 0.0);
    }

    // Lets a script go on that stands in wait_for: only the existence of the file counts, not what
    // it holds.
    void touch(const char* name) { QFile(m_dir.filePath(name)).open(QIODevice::WriteOnly); }
    QString cachePath(int ordinal = 2) const { return subtitleCachePath(m_cacheFolder, m_video, ordinal); }

    // Removed with all it holds when the fixture goes. The jobs are locals of the test bodies, so
    // they are gone before the folder is.
    QTemporaryDir m_dir;
    QString m_video;
    QString m_cacheFolder;
    LogCapture m_log;
};

Cue cue(double start, double end, const char* text)
{
    return Cue{start, end, QString::fromUtf8(text)};
}

} // namespace

TEST(SubtitleExtractNames, ArgumentsAndCachePath)
{
    // Ordinals count from 1 and ffmpeg's stream specifiers from 0, so track 3 is 0:s:2. The cues
    // go to standard output, while progress goes to standard error together with ffmpeg's own
    // messages, which is why the reader has to tell the two kinds of line apart.
    EXPECT_EQ(subtitleExtractArgs("/v/a b.mkv", 3),
              QStringList({"-nostdin", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:2", "-i",
                           "/v/a b.mkv", "-map", "0:s:2", "-flush_packets", "1", "-f", "srt", "pipe:1"}));
    EXPECT_EQ(subtitleExtractArgs("/v/a.mkv", 1)[10], "0:s:0");
    // A relative name that looks like a protocol stays a file.
    EXPECT_TRUE(QFileInfo(subtitleExtractArgs("concat:a.mkv|b.mkv", 1)[8]).isAbsolute());
    // Only the last extension goes: "Фильм.x.mkv" keeps "Фильм.x". The ordinal in the name keeps
    // the caches of two tracks of one video apart.
    EXPECT_EQ(subtitleCachePath("/p/Фильм", "/v/Фильм.x.mkv", 12), "/p/Фильм/Фильм.x.sub12.srt");

    // ASS and SSA tracks come out in their own format, whose drawings the ASS reader removes.
    EXPECT_EQ(subtitleExtractArgs("/v/a.mkv", 1, "ass")[14], "ass");
    // The codec name is matched without regard to case. Names other than ass and ssa, and a track
    // with no known codec, fall back to SRT.
    const std::pair<std::optional<QString>, const char*> formats[] = {
        {QStringLiteral("ass"), "ass"}, {QStringLiteral("ssa"), "ass"}, {QStringLiteral("ASS"), "ass"},
        {QStringLiteral("subrip"), "srt"}, {QStringLiteral("webvtt"), "srt"}, {QStringLiteral("mov_text"), "srt"},
        {std::nullopt, "srt"},
    };
    for (const auto& [codec, format] : formats)
        EXPECT_EQ(subtitleExtractFormat(codec), format) << codec.value_or("none").toStdString();
}

TEST_F(ExtractJobTest, ConvertsTrackReportsProgressAndCachesOutputByteForByte)
{
    // The cues stand out of order, the last one has no blank line after it, and the final byte is
    // the first half of a two-byte character. The parsed cues must be sorted and show U+FFFD
    // there, while the cache must keep these very bytes.
    const QByteArray srt = "2\n00:00:03,000 --> 00:00:04,000\nB\n\n1\n00:00:01,000 --> 00:00:02,000\n<i>A</i>\n\n"
                           "3\n00:00:02,500 --> 00:00:03,000\n\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82\xd0";
    {
        // The inner block closes the file before the job starts, so the script's cat finds all of
        // it on disk.
        QFile f(m_dir.filePath("out.srt"));
        f.open(QIODevice::WriteOnly);
        f.write(srt);
    }
    // N/A must be passed over, 5000000 must be read in spite of the carriage return behind it, and
    // the later 2000000 must not take the progress back. The last line has no line feed. The cues
    // end at 4 s, so a progress of 5.0 can only come from out_time_us.
    auto job = makeJob(fakeFfmpeg("printf 'out_time_us=N/A\\nprogress=continue\\n' >&2\n"
                                  "cat out.srt\n"
                                  "printf 'out_time_us=5000000\\r\\nout_time_us=2000000\\nprogress=end' >&2\n"));
    QList<double> progress;
    QObject::connect(job.get(), &SubtitleExtractJob::progressChanged, [&](double s) { progress.append(s); });

    const Outcome out = await(job->run());
    // An ASSERT, since the next line dereferences the optional; a failed run stops here and shows
    // its message.
    ASSERT_TRUE(out.cues) << (out.error ? out.error->toStdString() : "cancelled");
    EXPECT_EQ(*out.cues, CueList({cue(1, 2, "A"), cue(2.5, 3, "текст\uFFFD"), cue(3, 4, "B")}));
    EXPECT_DOUBLE_EQ(job->progress(), 5.0);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 5.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    QFile args(m_dir.filePath("args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // Read back one argument per line. The video's path with its space must come back as a single
    // entry; SkipEmptyParts drops the empty piece behind the last line feed.
    EXPECT_EQ(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts), subtitleExtractArgs(m_video, 2));

    QFile cache(cachePath());
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    EXPECT_EQ(cache.readAll(), srt);
    // No temporary file may stay beside the finished cache.
    EXPECT_FALSE(QFile::exists(cachePath() + ".tmp"));

    const auto started = m_log.records("subtitles.load", "Выгрузка субтитров из видео начата");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["data"]["kind"], "track");
    EXPECT_EQ(started[0]["data"]["ordinal"], 2);
    const auto read = m_log.records("subtitles.load", "Субтитры из видео прочитаны");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]["data"]["method"], "ffmpeg");
    EXPECT_EQ(read[0]["data"]["cues"], 3);
    EXPECT_TRUE(read[0]["data"].contains("ms"));
}

TEST_F(ExtractJobTest, FailuresCarryTheirMessages)
{
    // The progress lines around the error in the first case must not be taken for ffmpeg's
    // message. The last case exits with 0, so it is no failed run: the output was read and merely
    // held no cue.
    const struct {
        const char* name;
        QByteArray body;
        QString message;
    } cases[] = {
        // ffmpeg's English stays in the log: the message says what it means, or where to look.
        {"a line the program knows",
         "printf 'progress=continue\\n/v/film.mkv: Invalid data found when processing input\\nout_time_us=1\\n' >&2\n"
         "exit 1\n",
         QStringLiteral("Субтитры из файла не выгрузились (код 1): файл видео повреждён или это не видео.")},
        {"lines it does not know",
         "i=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 2\n",
         QStringLiteral("Субтитры из файла не выгрузились (код 2): подробности — в журнале программы.")},
        {"silent failure", "exit 1\n",
         QStringLiteral("Субтитры из файла не выгрузились (код 1): подробности — в журнале программы.")},
        {"no cue", "printf 'WEBVTT\\n\\nnothing\\n'\n", QStringLiteral("В дорожке не нашлось ни одной реплики.")},
    };
    // All four runs write to one log and aim at one cache path. The records below are therefore in
    // the order of the table, and a cache left by one run would also fail the checks of those
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(fakeFfmpeg(c.body));
        const Outcome out = await(job->run());
        // An optional without a value is unequal to any string, so a run that gave cues or was
        // cancelled fails here too.
        EXPECT_EQ(out.error, c.message);
        EXPECT_FALSE(QFile::exists(cachePath()));
    }
    const auto failed = m_log.records("subtitles.load", "Дорожка субтитров не выгружена");
    // Three records for four cases: the one without cues exits with 0 and is logged as read, with
    // a count of 0.
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0]["level"], "WARN");
    EXPECT_EQ(failed[0]["data"]["code"], 1);
    EXPECT_EQ(failed[0]["data"]["error"], "/v/film.mkv: Invalid data found when processing input");
    EXPECT_EQ(failed[1]["data"]["code"], 2);
    EXPECT_EQ(failed[1]["data"]["error"], "line 29") << "the last of the lines kept";
    // The silent script wrote nothing to standard error, so the key is left out and not logged as
    // an empty text.
    EXPECT_FALSE(failed[2]["data"].contains("error"));
    EXPECT_EQ(failed[0]["data"]["ordinal"], 2);
    EXPECT_TRUE(failed[0]["data"].contains("ms"));
    const auto empty = m_log.records("subtitles.load", "Субтитры из видео прочитаны");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0]["data"]["cues"], 0);
}

TEST_F(ExtractJobTest, FfmpegThatCannotStart)
{
    MediaTools tools;
    // Nothing creates this file, so the process fails to start, which is another path than a
    // program that starts and exits with an error code.
    tools.ffmpeg = m_dir.filePath("no-such-ffmpeg");
    auto job = makeJob(tools);
    const Outcome out = await(job->run());
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->startsWith(QStringLiteral("ffmpeg не запустился: "))) << out.error->toStdString();
    EXPECT_GT(out.error->size(), QStringLiteral("ffmpeg не запустился: ").size());
    // Russian, with the path; the system's text goes to the log.
    EXPECT_EQ(*out.error, QStringLiteral("ffmpeg не запустился: файла программы нет (%1)")
                              .arg(QDir::toNativeSeparators(tools.ffmpeg)));
    // Logged under tools.run with level ERROR, unlike a run that ends with an error code, which is
    // a WARN under subtitles.load.
    const auto records = m_log.records("tools.run", "ffmpeg не запустился");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "ERROR");
    EXPECT_TRUE(records[0]["data"].contains("error"));
}

TEST_F(ExtractJobTest, CancelStopsFfmpegAndLeavesNoCache)
{
    // exec puts sleep in the place of the shell, so the process the job started is the sleeping
    // one. As a child of the shell it could outlive it and hold the pipes open for the rest of the
    // 30 s.
    auto job = makeJob(fakeFfmpeg("printf '1\\n00:00:01,000 --> 00:00:02,000\\nA\\n\\n'\n"
                                  "printf 'out_time_us=1500000\\n' >&2\n"
                                  "exec sleep 30\n"));
    QFuture<CueList> future = job->run();
    // Waits until both pipes have been read. The script reports only 1.5 s, but its cue ends at 2
    // s, and progress takes the larger of the two; the record below therefore has 2 in done_to.
    ASSERT_TRUE(waitUntil([&] { return job->live().count == 1 && job->progress() >= 2.0; }));
    job->cancel();
    // Far less than the script's 30 s, so a cancel that merely waited for the process to end by
    // itself would not pass.
    const Outcome out = await(future, 5000);
    EXPECT_TRUE(out.cancelled);
    // Cancelling a run that is already over must do nothing; the single record counted below shows
    // that it is not logged twice.
    job->cancel();
    EXPECT_FALSE(QFile::exists(cachePath()));
    EXPECT_FALSE(QFile::exists(cachePath() + ".tmp"));
    const auto records = m_log.records("subtitles.load", "Выгрузка субтитров отменена");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["data"]["ordinal"], 2);
    EXPECT_EQ(records[0]["data"]["done_to"], 2);
    EXPECT_EQ(records[0]["data"]["cues"], 1);
    EXPECT_TRUE(records[0]["data"].contains("ms"));
}

// A cancel is remembered when no run is going on yet: run still gives a future, and that future
// ends as cancelled. The script would leave the file "started" in the temporary folder, so its
// absence shows that the body did not run.
TEST_F(ExtractJobTest, CancelBeforeTheRunStartsNoFfmpeg)
{
    auto job = makeJob(fakeFfmpeg("touch started\n"));
    job->cancel();
    EXPECT_TRUE(await(job->run()).cancelled);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("started")));
}

TEST_F(ExtractJobTest, UnwritableCacheFolderIsOnlyAWarning)
{
    // Tests run as root: a file where the folder should be makes it unwritable.
    QDir(m_cacheFolder).removeRecursively();
    QFile(m_cacheFolder).open(QIODevice::WriteOnly);
    auto job = makeJob(fakeFfmpeg("printf '1\\n00:00:01,000 --> 00:00:02,000\\nA\\n'\n"));
    const Outcome out = await(job->run());
    // The cache is only a by-product: the cues reach the caller although they could not be stored,
    // and the failure is seen in the log alone.
    ASSERT_TRUE(out.cues);
    EXPECT_EQ(*out.cues, CueList({cue(1, 2, "A")}));
    const auto records = m_log.records("subtitles.load", "Выгруженные субтитры не записаны");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "WARN");
    EXPECT_TRUE(records[0]["data"].contains("error"));
}

// Virtual time: the live cues are re-parsed at most every 500 ms and change only with the
// count; the elapsed ticker writes a progress record at 30, 60 and 90 s.
TEST_F(ExtractJobTest, LiveCuesAndTickerInVirtualTime)
{
    // The second cue arrives in three pieces, "B", " x" and " y", each held back by a gate. After
    // each gate the test knows what text a parse can see at that moment, so it can tell whether
    // one took place.
    auto job = makeJob(fakeFfmpeg("printf '1\\n00:00:01,000 --> 00:00:02,000\\nA\\n\\n'\n"
                                  "wait_for go1\n"
                                  "printf '2\\n00:00:03,000 --> 00:00:04,000\\nB'\n"
                                  "printf 'out_time_us=2100000\\n' >&2\n"
                                  "wait_for go2\n"
                                  "printf ' x'\n"
                                  "printf 'out_time_us=4200000\\n' >&2\n"
                                  "wait_for go3\n"
                                  "printf ' y\\n\\n'\n"
                                  "printf 'out_time_us=4300000\\n' >&2\n"
                                  "wait_for go4\n"));
    // The clock counts microseconds: 1000000 is one second. The function given to the job holds
    // its own share of the value, so it stays valid however long the job keeps it, and the atomic
    // allows reads while the test moves the time.
    auto now = std::make_shared<std::atomic<qint64>>(1000000000);
    const qint64 base = *now;
    job->setClock([now] { return now->load(); }, std::chrono::milliseconds(5));
    QList<LiveCues> lives;
    QList<int> elapsed;
    QObject::connect(job.get(), &SubtitleExtractJob::liveChanged, [&](const LiveCues& l) { lives.append(l); });
    QObject::connect(job.get(), &SubtitleExtractJob::elapsedChanged, [&](int s) { elapsed.append(s); });

    QFuture<CueList> future = job->run();
    ASSERT_TRUE(waitUntil([&] { return job->live().count == 1; }));
    *now = base + 100000;
    // The time is moved before the gate opens; the other way round, the chunk could be handled at
    // the old time. The first parse was at base and this is 100 ms later, so progress moves to 2.1
    // but the cues are not parsed again.
    touch("go1");
    ASSERT_TRUE(waitUntil([&] { return job->progress() >= 2.1; }));
    EXPECT_EQ(job->live().count, 1) << "parsed again within 500 ms";
    *now = base + 700000;
    // Now 700 ms after the first parse, so the gap is over and the unfinished cue counts with the
    // text it has so far.
    touch("go2");
    // The two pipes are read in either order: wait for both effects.
    EXPECT_TRUE(waitUntil([&] { return job->progress() >= 4.2 && job->live() == LiveCues{2, QStringLiteral("B x")}; }))
        << job->live().count;
    *now = base + 1400000;
    touch("go3");
    ASSERT_TRUE(waitUntil([&] { return job->progress() >= 4.3; }));
    // It is 700 ms since the last parse, so the longer text "B x y" could be seen by now. The
    // count is still 2, so the live value keeps "B x".
    EXPECT_EQ(job->live(), (LiveCues{2, QStringLiteral("B x")})) << "same count, no new live value";

    // Starts at 2 because the clock already stands at 1.4 s, which is one whole second. Waiting
    // for each second keeps the ticker from jumping over one, so 30, 60 and 90 are all met.
    for (int s = 2; s <= 95; ++s) {
        *now = base + qint64(s) * 1000000;
        ASSERT_TRUE(waitUntil([&] { return job->elapsed() == s; })) << s;
    }
    touch("go4");
    const Outcome out = await(future);
    ASSERT_TRUE(out.cues);
    // The result comes from the whole output, so it has the "y" that the live value never showed.
    EXPECT_EQ(out.cues->last(), cue(3, 4, "B x y"));
    EXPECT_EQ(lives, QList<LiveCues>({{1, QStringLiteral("A")}, {2, QStringLiteral("B x")}}));
    EXPECT_EQ(elapsed.first(), 1);
    EXPECT_EQ(elapsed.last(), 95);

    const auto records = m_log.records("subtitles.load", "Выгрузка субтитров идёт");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["data"]["ms"], 30000);
    EXPECT_EQ(records[2]["data"]["ms"], 90000);
    // Whole seconds: the progress of 4.3 is logged as 4.
    EXPECT_EQ(records[2]["data"]["done_to"], 4);
    EXPECT_EQ(records[2]["data"]["cues"], 2);
}

// The last chunk arrives within 500 ms of the previous parse and ffmpeg ends without a usable
// out_time_us: the finish still brings the live cues and the progress up to the whole output.
TEST_F(ExtractJobTest, FinishRefreshesLiveCuesWithoutTheGap)
{
    auto job = makeJob(fakeFfmpeg("printf '1\\n00:00:01,000 --> 00:00:02,000\\nA\\n\\n'\n"
                                  "wait_for go\n"
                                  "printf '2\\n00:00:03,000 --> 00:00:04,500\\nB\\n\\n'\n"
                                  "printf 'out_time_us=N/A\\nprogress=end\\n' >&2\n"));
    job->setClock([] { return qint64(5000000); }); // time stands still: every later parse is within the gap
    QFuture<CueList> future = job->run();
    ASSERT_TRUE(waitUntil([&] { return job->live().count == 1; }));
    // No out_time_us has come yet, so the 2.0 is the end of the first cue. The 4.5 after the
    // finish comes from the second cue in the same way, since N/A gives no time.
    EXPECT_EQ(job->progress(), 2.0);
    touch("go");
    const Outcome out = await(future);
    ASSERT_TRUE(out.cues);
    EXPECT_EQ(job->live(), (LiveCues{2, QStringLiteral("B")}));
    EXPECT_EQ(job->progress(), 4.5);
}

// Real ffmpeg on a Matroska file with an SRT and an ASS track made here.
TEST_F(ExtractJobTest, RealFfmpegReadsSrtAndAssTracksOfMatroska)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    // The file is closed when the lambda returns, so ffmpeg finds the data on disk.
    auto writeFile = [&](const QString& name, const QByteArray& data) {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    const QString srt = writeFile("in.srt", "1\n00:00:00,500 --> 00:00:01,500\nПервая <i>строка</i>\n\n"
                                            "2\n00:00:02,000 --> 00:00:03,250\nВторая\nстрока\n\n");
    const QString ass = writeFile("in.ass",
                                  "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 64\n\n"
                                  "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                                  "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
                                  "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
                                  "Encoding\nStyle: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,"
                                  "0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
                                  "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                                  "Effect, Text\n"
                                  "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Привет{\\i0}, мир\n"
                                  "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Раз\\Nдва\n");
    // Set before the jobs are made, so that makeJob and cachePath both use the new file.
    m_video = m_dir.filePath("clip.mkv");
    QProcess make;
    // Input 0 is five seconds of black picture, 1 the SRT and 2 the ASS. The order of the -map
    // options makes them the first and second subtitle track, which are ordinals 1 and 2 below.
    make.start(ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "color=c=black:s=32x32:r=5:d=5", "-i", srt, "-i", ass, "-map", "0:v", "-map", "1:s",
                        "-map", "2:s", "-c:v", "mpeg4", "-c:s:0", "srt", "-c:s:1", "ass", "-y", m_video});
    // False also when ffmpeg did not start, so the exit code is read only from a process that ran
    // to its end.
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    MediaTools tools;
    tools.ffmpeg = ffmpeg;
    auto srtJob = makeJob(tools, 1);
    const Outcome fromSrt = await(srtJob->run(), 60000);
    ASSERT_TRUE(fromSrt.cues) << (fromSrt.error ? fromSrt.error->toStdString() : "cancelled");
    EXPECT_EQ(*fromSrt.cues, CueList({cue(0.5, 1.5, "Первая строка"), cue(2.0, 3.25, "Вторая строка")}));

    auto assJob = makeJob(tools, 2);
    const Outcome fromAss = await(assJob->run(), 60000);
    ASSERT_TRUE(fromAss.cues) << (fromAss.error ? fromAss.error->toStdString() : "cancelled");
    EXPECT_EQ(*fromAss.cues, CueList({cue(1, 2, "Привет, мир"), cue(3, 4, "Раз два")}));
    // The last cue ends at 4 s, and progress is never behind the cues that have been read.
    EXPECT_GE(assJob->progress(), 4.0);

    // The cache is read back as a subtitle file.
    QFuture<CueList> cached = readSubtitleFile(cachePath(2));
    ASSERT_TRUE(waitUntil([&] { return cached.isFinished(); }));
    EXPECT_EQ(cached.result(), *fromAss.cues);

    // The file has two subtitle tracks, so the third asks for one that is not there. The exit code
    // is ffmpeg's own choice, so only the text before and after it is compared.
    auto missing = makeJob(tools, 3);
    const Outcome none = await(missing->run(), 60000);
    ASSERT_TRUE(none.error);
    EXPECT_TRUE(none.error->startsWith(QStringLiteral("Субтитры из файла не выгрузились (код ")))
        << none.error->toStdString();
    EXPECT_TRUE(none.error->endsWith(QStringLiteral("): в файле нет этой дорожки субтитров."))) << none.error->toStdString();
}
