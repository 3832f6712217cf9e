/*
 * Drives the log writer and checks the day files on disk against the counters in diagLogState().
 * Records carry a running seq and wait in a capped buffer; a full batch, an error, the timer or
 * flushLog() moves them into the file of the current local day. The fixture's clock fixes that
 * day, and empty-bodied files of chosen size and age play the part of older logs for rotation and
 * pruning. Two tests replace the clock to act in the middle of a flush, and put the fixture's
 * clock back before their locals go away.
 */
#include "diag_test_support.h"

#include "diagnostics/atomic_file_qt.h"
#include "special_files_posix.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

namespace {

constexpr qint64 kDay = 86400;

// The clock moves only when a test sets it, so the day file's name and the age of each made file
// are known exactly.
class WriterTest : public FreshDiagnosticsTest
{
protected:
    QString dayFile(const char* day) const { return m_logs + "/app-" + day + ".jsonl"; }
    qint64 nowMs() const { return m_clock.millis(); }

    // An ASSERT that fails here leaves only this helper, not the test that called it.
    void makeFile(const QString& name, qint64 size, qint64 ageSeconds)
    {
        const QString path = m_logs + "/" + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
        f.close();
        // Set last, because resizing the file moves its modification time; pruning is tested
        // against this age.
        setModified(path, nowMs() - ageSeconds * 1000);
    }

    // Only plain files, sorted by name, so expected lists must be in that order: "14.1.jsonl"
    // comes before "14.jsonl" because "1" sorts before "j".
    QStringList names() const { return QDir(m_logs).entryList(QDir::Files, QDir::Name); }

    // 2026-12-14 15:18:20 local (+03:00).
    FakeClock m_clock{utcMicros(2026, 12, 14, 12, 18, 20), 3 * 3600};
};

} // namespace

TEST_F(WriterTest, BatchOf500IsWrittenAtOnce)
{
    start();
    for (int i = 0; i < 499; ++i)
        logInfo("app.tick", "строка");
    EXPECT_FALSE(QFileInfo::exists(dayFile("2026-12-14")));
    EXPECT_EQ(diagLogState().bufferedLines, 499);
    logInfo("app.tick", "строка");
    EXPECT_EQ(readRecords(dayFile("2026-12-14")).size(), 500u);
    EXPECT_EQ(diagLogState().bufferedLines, 0);
}

TEST_F(WriterTest, ErrorIsOnDiskWhenTheCallReturns)
{
    start();
    logInfo("app.step", "до ошибки");
    const QString id = logError("app.step", "ошибка");
    const auto records = readRecords(dayFile("2026-12-14"));
    ASSERT_EQ(records.size(), 2u);
    // The error takes the buffered info line to disk with it and comes second, and the id the
    // caller got back is the one stored in the record.
    EXPECT_EQ(records[1].at("event_id"), id.toStdString());
}

TEST_F(WriterTest, TimerFlushesEveryTwoSeconds)
{
    start();
    EXPECT_TRUE(Internal::flushTimerActive());
    logInfo("app.tick", "по таймеру");
    // One line is far below a batch and nothing here calls a flush, so only the timer can make the
    // file; six seconds leave room for three periods.
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return QFileInfo::exists(dayFile("2026-12-14")); }, 6000));
}

TEST_F(WriterTest, FolderThatCannotBeMadeKeepsTheCappedBuffer)
{
    // A plain file in the folder's place makes creating the folder fail for every user, which
    // taking away permissions would not do for root.
    writeFile(m_logs, "a file where the folder goes");
    EXPECT_FALSE(startLogWriter(m_logs, "sess-1", {}));
    EXPECT_TRUE(diagLogState().degraded);
    EXPECT_TRUE(diagLogState().logsDir.isEmpty());
    for (int i = 0; i < 25000; ++i)
        logInfo("app.tick", "строка");
    // Of 25000 lines the buffer keeps 20000 and the other 5000 are counted as dropped; logging
    // goes on without a folder.
    EXPECT_EQ(diagLogState().bufferedLines, 20000);
    EXPECT_EQ(diagLogState().dropped, 5000);
    EXPECT_TRUE(listLogFiles().isEmpty());
}

TEST_F(WriterTest, LostLinesAreReportedOnceWritingWorksAgain)
{
    start();
    // The writer has started properly by now, so this is the loss of a folder in use, unlike a
    // folder that could not be made at the start.
    QDir(m_logs).removeRecursively();
    writeFile(m_logs, "the disk went away");
    for (int i = 0; i < 25000; ++i)
        logInfo("app.tick", "строка");
    EXPECT_TRUE(diagLogState().degraded);
    EXPECT_EQ(diagLogState().bufferedLines, 20000);
    EXPECT_EQ(diagLogState().dropped, 5000);

    Internal::flushTick(); // the write fails again; "diag.drop" joins the buffer
    Internal::flushTick(); // no new losses: no second warning
    // The buffer was already full, so the warning pushed out one more old line instead of growing
    // it past the cap.
    EXPECT_EQ(diagLogState().bufferedLines, 20000);

    QFile::remove(m_logs);
    QDir().mkpath(m_logs);
    Internal::flushTick();
    EXPECT_FALSE(diagLogState().degraded);
    const auto records = readRecords(dayFile("2026-12-14"));
    ASSERT_EQ(records.size(), 20000u);
    const LogData& drop = records.back();
    EXPECT_EQ(drop.at("op"), "diag.drop");
    EXPECT_EQ(drop.at("level"), "WARN");
    EXPECT_EQ(drop.at("data").dump(), R"({"lost_now":5000,"lost_total":5000,"buffer_limit":20000})");
    // The newest lines survive, in order.
    EXPECT_EQ(records.front().at("seq"), 5002);
    // The lines took seq 1 to 25000 and the buffer kept 5001 to 25000. The warning took 25001 and
    // pushed out 5001, which leaves 5002 to 25001, again 20000 records.
    EXPECT_EQ(drop.at("seq"), 25001);

    // A further tick after the recovery must add nothing: neither the written lines nor the
    // warning go out twice.
    Internal::flushTick();
    EXPECT_EQ(readRecords(dayFile("2026-12-14")).size(), 20000u);
}

TEST_F(WriterTest, RotationTakesTheSmallestFreeNumber)
{
    start();
    // The limit of 5242880 bytes (5 MiB) is inclusive: one byte less stays in place. The last case
    // has to be one that rotates, since the step after the loop needs its .1 file.
    const struct {
        qint64 size;
        bool rotated;
    } cases[] = {{5242879, false}, {5242880, true}, {6000000, true}};
    for (const auto& c : cases) {
        QDir(m_logs).removeRecursively();
        QDir().mkpath(m_logs);
        makeFile("app-2026-12-14.jsonl", c.size, 0);
        rotateLogFile(dayFile("2026-12-14"));
        EXPECT_EQ(QFileInfo::exists(m_logs + "/app-2026-12-14.1.jsonl"), c.rotated) << c.size;
        EXPECT_EQ(QFileInfo::exists(dayFile("2026-12-14")), !c.rotated) << c.size;
    }
    // Number 1 is still taken by the last pass of the loop, so this file must become .2 and leave
    // .1 as it is.
    makeFile("app-2026-12-14.jsonl", 5242880, 0);
    rotateLogFile(dayFile("2026-12-14"));
    EXPECT_EQ(names(), QStringList({"app-2026-12-14.1.jsonl", "app-2026-12-14.2.jsonl"}));
}

// A pipe in the day file's place would hold the flush, and the thread that logs, for ever; a
// device would swallow the records. It is left alone and the day goes on in a file of its own.
TEST_F(WriterTest, ADayFileThatIsNoFileIsLeftAloneAndTheDayGoesOnInAFileOfItsOwn)
{
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "link to /dev/zero");
        QDir(m_logs).removeRecursively();
        QDir().mkpath(m_logs);
        std::optional<vantrel::testing::Fifo> fifo;
        if (pipe)
            fifo.emplace(toFsPath(dayFile("2026-12-14")));
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dayFile("2026-12-14")));
        makeFile("app-2026-12-14.1.jsonl", 100, 0); // an earlier part of the day
        // Started in each pass, after the pipe or link is in place, and undone by
        // resetDiagnostics() at the end, so the second pass begins with fresh state and seq.
        start();
        // Off this thread, and waited for without the event loop (whose flush timer would wait
        // behind it), so that a flush that blocks fails the test instead of holding it.
        auto first = std::async(std::launch::async, [] { logError("app.step", "первая"); });
        if (first.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            // Opening the read end without blocking succeeds at once and gives the stuck writer
            // its reader. Without it first.wait(), or the destructor of the future, would hang;
            // the descriptor is closed only after the flush has ended.
            const int release = ::open(QFile::encodeName(dayFile("2026-12-14")).constData(), O_RDONLY | O_NONBLOCK);
            ADD_FAILURE() << "the flush waited for a reader";
            first.wait();
            ::close(release);
            return;
        }
        logError("app.step", "вторая");
        // Number 1 is taken by the earlier part, so the day goes on in .2, and the size check
        // below shows that nothing was appended to .1.
        const QString own = m_logs + "/app-2026-12-14.2.jsonl";
        const auto records = readRecords(own);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].at("msg"), "первая");
        // The warning about the change of file is logged once, between the two errors; it names
        // the refused file and the one used in its place.
        EXPECT_EQ(records[1].at("op"), "diag.log");
        EXPECT_EQ(records[1].at("level"), "WARN");
        EXPECT_EQ(records[1].at("data"),
                  (LogData{{"file_name", "app-2026-12-14.jsonl"}, {"dst", "app-2026-12-14.2.jsonl"}}));
        EXPECT_EQ(records[2].at("msg"), "вторая");
        EXPECT_EQ(QFileInfo(m_logs + "/app-2026-12-14.1.jsonl").size(), 100);
        EXPECT_FALSE(diagLogState().degraded);
        EXPECT_TRUE(listLogFiles().contains(own));
        resetDiagnostics();
    }
}

TEST_F(WriterTest, FlushThatFillsTheDayFileRotatesIt)
{
    start();
    // Ten bytes below the limit, so any record takes the file over it. The check comes after the
    // write: the first error still lands in the old file, which is then renamed, and no day file
    // exists until the second error.
    makeFile("app-2026-12-14.jsonl", 5242880 - 10, 0);
    logError("app.step", "первая");
    EXPECT_EQ(names(), QStringList({"app-2026-12-14.1.jsonl"}));
    logError("app.step", "вторая");
    EXPECT_EQ(names(), QStringList({"app-2026-12-14.1.jsonl", "app-2026-12-14.jsonl"}));
    EXPECT_EQ(readRecords(dayFile("2026-12-14")).size(), 1u);
}

TEST_F(WriterTest, PruningByAgeAndTotalSize)
{
    const qint64 mib = 1024 * 1024;
    // Eight days is too old and two days is not. Two files of 30 MiB exceed the total, so the
    // older goes, but a single file of 60 MiB stays because it is the newest. Names count only
    // with a lower-case .jsonl ending, so APP.JSONL and notes.txt stay at thirty days while
    // a.jsonl goes.
    const struct {
        const char* name;
        std::vector<std::tuple<const char*, qint64, qint64>> files; // name, size, age in seconds
        QStringList left;
    } cases[] = {
        {"by age",
         {{"app-2026-12-06.jsonl", 10, 8 * kDay}, {"app-2026-12-12.jsonl", 10, 2 * kDay}, {"app-2026-12-13.jsonl", 10, kDay}},
         {"app-2026-12-12.jsonl", "app-2026-12-13.jsonl"}},
        {"two large", {{"a.jsonl", 30 * mib, 2 * kDay}, {"b.jsonl", 30 * mib, kDay}}, {"b.jsonl"}},
        {"one huge", {{"a.jsonl", 60 * mib, kDay}}, {"a.jsonl"}},
        {"other files stay", {{"notes.txt", 60 * mib, 30 * kDay}, {"a.jsonl", 10, 30 * kDay}, {"APP.JSONL", 10, 30 * kDay}},
         {"APP.JSONL", "notes.txt"}},
    };
    start();
    for (const auto& c : cases) {
        QDir(m_logs).removeRecursively();
        QDir().mkpath(m_logs);
        for (const auto& [name, size, age] : c.files)
            makeFile(name, size, age);
        pruneLogs();
        EXPECT_EQ(names(), c.left) << c.name;
        EXPECT_FALSE(diagLogState().degraded) << c.name;
    }
}

TEST_F(WriterTest, FirstFlushOfANewDayPrunesAndOpensTheNewFile)
{
    m_clock.set(utcMicros(2026, 12, 14, 20, 59, 0)); // 23:59 local
    start();
    logError("app.step", "вечер");
    // Young enough today, older than seven days a few minutes later.
    makeFile("app-2026-12-07.jsonl", 10, 7 * kDay - 60);
    // Only buffered, since an info line does not force a flush; it is still waiting when the day
    // changes.
    logInfo("app.step", "до полуночи");
    // Two minutes on, the old file's age goes from 604740 to 604860 seconds and passes the seven
    // days of 604800.
    m_clock.set(utcMicros(2026, 12, 14, 21, 1, 0)); // 00:01 the next day
    flushLog();
    EXPECT_EQ(names(), QStringList({"app-2026-12-14.jsonl", "app-2026-12-15.jsonl"}));
    // The line was logged before midnight but lies in the new day's file: the day is chosen when
    // the flush writes, not when the line is logged.
    const auto records = readRecords(dayFile("2026-12-15"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("msg"), "до полуночи");
}

TEST_F(WriterTest, ListingAndClearing)
{
    start();
    logError("app.step", "одна");
    // A folder with a log-like name, and below it a text file, must both stay out of the listing.
    QDir(m_logs).mkdir("folder.jsonl");
    makeFile("app-2026-12-13.1.jsonl", 100, kDay);
    makeFile("readme.txt", 5, 0);
    const QStringList files = listLogFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].endsWith("/app-2026-12-13.1.jsonl"));
    EXPECT_TRUE(files[1].endsWith("/app-2026-12-14.jsonl"));

    // Measured before the clearing, as the files are gone afterwards; clearLogs() must return the
    // same sum.
    const qint64 expected = QFileInfo(files[0]).size() + QFileInfo(files[1]).size();
    EXPECT_EQ(clearLogs(), expected);
    flushLog();
    const auto records = readRecords(dayFile("2026-12-14"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("op"), "diag.log.clear");
    EXPECT_EQ(records[0].at("msg"), "Журнал очищен по просьбе человека");
    // Compared as text, so the order of the keys counts as well as the values.
    EXPECT_EQ(records[0].at("data").dump(), "{\"freed_bytes\":" + std::to_string(expected) + ",\"files\":2}");
    EXPECT_TRUE(QFileInfo::exists(m_logs + "/readme.txt"));
}

// Clearing waits for a flush in progress, so the flush cannot write lines of before the
// clearing into the file after the files are gone. The flush is held inside the clock it reads;
// it goes on as soon as the clearing returns, or after a while when (rightly) it does not.
TEST_F(WriterTest, ClearingWaitsForTheFlushInProgress)
{
    start();
    logInfo("app.tick", "до очистки");
    // Taken before the clock is replaced, so that the replacement can hand out a fixed time
    // without asking the clock itself.
    const WallTime now = wallNow();
    std::promise<void> held;
    std::promise<void> cleared;
    std::shared_future<void> clearedSeen = cleared.get_future().share();
    std::atomic<bool> armed{true};
    setWallClock([&, now] {
        // The exchange lets only the first reading stop here; later ones, such as those made for
        // the clearing's own record, get the time at once and cannot block.
        if (armed.exchange(false)) {
            held.set_value();
            clearedSeen.wait_for(std::chrono::milliseconds(300));
        }
        return now;
    });
    auto flushed = std::async(std::launch::async, [] { flushLog(); });
    // The clearing may start only once the flush is known to be inside the clock, otherwise it
    // could run first and prove nothing.
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto clearing = std::async(std::launch::async, [&] {
        const qint64 freed = clearLogs();
        cleared.set_value();
        return freed;
    });
    const bool finished = flushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready
        && clearing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The replaced clock refers to locals of this test, so it must be gone before they are
    // destroyed.
    setWallClock([this] { return WallTime{m_clock.micros(), 3 * 3600}; });
    if (!finished) {
        ADD_FAILURE() << "the flush or the clearing never returned";
        // The destructor of a std::async future waits for its thread, so returning would hang as
        // well; leaving the process at once is the only way to report the failure.
        std::_Exit(1);
    }
    EXPECT_GT(clearing.get(), 0) << "the clearing ran before the flush had written";
    flushLog();
    const auto records = readRecords(dayFile("2026-12-14"));
    // If the old line had been written after the deletion, there would be two records here.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("op"), "diag.log.clear");
}

TEST_F(WriterTest, RecordsFromWorkerThreads)
{
    start();
    // An error logged on a worker is on disk when the call returns there.
    bool onDisk = false;
    std::thread worker([&] {
        logError("app.worker", "ошибка в потоке");
        onDisk = readRecords(dayFile("2026-12-14")).size() == 1;
    });
    // The join also makes the worker's write to the plain bool visible to this thread.
    worker.join();
    EXPECT_TRUE(onDisk);

    // Many threads at once: every line is whole and the file follows seq.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1500; ++i)
                logInfo("app.worker", "строка", {{"i", i}});
        });
    // Crashes logged while another thread keeps flushing neither wait forever nor get lost.
    threads.emplace_back([] {
        for (int i = 0; i < 50; ++i)
            logCrash(ErrorInfo::of("boom", "std::runtime_error"), "#0", "worker");
    });
    threads.emplace_back([] {
        for (int i = 0; i < 200; ++i)
            flushLog();
    });
    for (auto& t : threads)
        t.join();
    flushLog();
    const auto records = readRecords(dayFile("2026-12-14"));
    // 1 + 6000 + 50 = 6051 records, well below the cap of 20000, so a missing one cannot be put
    // down to dropping.
    ASSERT_EQ(records.size(), 1u + 4 * 1500 + 50);
    int crashes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        // Record i must carry seq i + 1, which rules out gaps, repeats and lines written out of
        // order in one check.
        EXPECT_EQ(records[i].at("seq"), int(i) + 1);
        crashes += records[i].at("op") == "crash.worker";
    }
    EXPECT_EQ(crashes, 50);
}

// A crash recorded by the thread that is in the middle of a flush (here from the clock the
// flush reads) must neither wait for that flush nor be lost.
TEST_F(WriterTest, CrashLoggedDuringAFlushReachesTheFile)
{
    start();
    logInfo("app.tick", "до сбоя");
    const WallTime now = wallNow();
    std::atomic<bool> armed{true};
    setWallClock([&armed, now] {
        // The flag is cleared before the crash is logged, so a reading of the clock made by
        // logCrash() itself does not log another crash.
        if (armed.exchange(false))
            logCrash(ErrorInfo::of("boom", "std::runtime_error"), "#0", "platform");
        return now;
    });
    auto flushed = std::async(std::launch::async, [] { flushLog(); });
    const bool finished = flushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    setWallClock([this] { return WallTime{m_clock.micros(), 3 * 3600}; });
    if (!finished) {
        ADD_FAILURE() << "the flush never returned";
        std::_Exit(1);
    }
    const auto records = readRecords(dayFile("2026-12-14"));
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> ops;
    for (const auto& r : records)
        ops.push_back(r.at("op"));
    // Looked up by op, because the order of the crash and the line being flushed is not fixed.
    EXPECT_NE(std::find(ops.begin(), ops.end(), "crash.platform"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "app.tick"), ops.end());
    // The crash must not be left in the buffer for some later flush.
    EXPECT_EQ(diagLogState().bufferedLines, 0);
}
