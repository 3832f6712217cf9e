/*
 * Drives PeaksCache through window requests, range requests, pausing and disposal, mostly against
 * a shell script that plays ffmpeg and takes its orders from marker files in a temporary
 * directory. Results are checked from several sides: breadcrumbs show the order in which loads
 * began, runs.log shows which child processes really ran and overlapped, captured log records show
 * reported failures, and file sizes show what reached the disk. Loads, file reads and writes end
 * asynchronously, so the tests wait on a condition before they look at a result. A marker has to
 * exist before the request whose run it should steer. Caches built for the same project folder and
 * ordinal share bucket files, which the reopening tests depend on.
 */
#include "media/peaks/peaks_cache.h"
#include "media/peaks/peaks_file.h"

#include "diagnostics/session.h"
#include "diagnostics/testing/log_capture.h"
#include "foundation/child_processes.h"

#include "fake_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::media {
namespace {

using vantrel::testing::waitUntil;

// A fake ffmpeg that logs "start <bucket>" and "end <bucket>" to runs.log, waits while
// hold-<bucket> exists (at most 30 s), and then writes a full bucket of silence and exits 0,
// or exits 3 when fail-<bucket> exists, or kills itself when crash-<bucket> exists.
QString fakePcmBody(const QString& dir)
{
    // The bucket comes from the argument after -ss: the fraction is cut off because shell
    // arithmetic takes integers only, so 60.5 becomes 60 and 60 / 30 gives bucket 2. The 960000
    // bytes are 320 for each of a bucket's 3000 peaks. The end line is written before the exit 3
    // and before the kill as well, so the start and end lines in runs.log still pair up for
    // failing runs.
    return QStringLiteral(R"(d='%1'
b=0; prev=
for a in "$@"; do
  if [ "$prev" = "-ss" ]; then b=$(( ${a%%.*} / 30 )); fi
  prev=$a
done
echo "start $b" >> "$d/runs.log"
i=0
while [ -e "$d/hold-$b" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
if [ -e "$d/fail-$b" ]; then echo "end $b" >> "$d/runs.log"; exit 3; fi
head -c 960000 /dev/zero
echo "end $b" >> "$d/runs.log"
if [ -e "$d/crash-$b" ]; then kill -KILL $$; fi
exit 0)")
        .arg(dir);
}

class PeaksCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The breadcrumb trail is shared by the whole process, so it is cleared here; otherwise
        // loadsStarted() would also count the loads of earlier tests.
        diagnostics::Internal::resetSession();
        m_tools.ffmpeg = testing::writeScript(m_dir.path(), QStringLiteral("ffmpeg"), fakePcmBody(m_dir.path()));
    }

    // Repeated calls with one ordinal give caches over the same wave folder, so a later cache
    // finds the files an earlier one wrote. The video path is only passed along: the fake script
    // looks at -ss and opens no input.
    std::unique_ptr<PeaksCache> makeCache(int ordinal = 1)
    {
        return std::make_unique<PeaksCache>(ordinal, m_tools, QStringLiteral("/videos/film.mkv"), project());
    }
    QString project() const { return m_dir.filePath(QStringLiteral("project")); }

    // Only the existence of a marker matters to the script. The temporary QFile closes at the end
    // of the statement and leaves an empty file behind.
    void touch(const QString& name) { QFile(m_dir.filePath(name)).open(QIODevice::WriteOnly); }
    void remove(const QString& name) { QFile::remove(m_dir.filePath(name)); }

    // The buckets whose load has started, in order (each load leaves a breadcrumb first).
    static std::vector<int> loadsStarted()
    {
        // A breadcrumb is left synchronously when a load begins, before its child process has run
        // a line, so this list can be checked right after a request while startedRuns() has to be
        // waited for.
        std::vector<int> chunks;
        for (const auto& crumb : diagnostics::breadcrumbTrail())
            if (crumb.value("op", "") == "media.wave")
                chunks.push_back(crumb.at("data").at("chunk").get<int>());
        return chunks;
    }

    // No runs.log means that no fake run has begun yet, which counts as an empty list and not as
    // an error.
    QStringList runs() const
    {
        QFile file(m_dir.filePath(QStringLiteral("runs.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    int startedRuns() const { return int(runs().filter(QStringLiteral("start")).size()); }

    // The most fake ffmpeg runs that were between their start and end lines at once.
    int mostAtOnce() const
    {
        // Keeps a running balance over the log: start 1, start 0, end 1, start 2 gives 1, 2, 1, 2,
        // so the result is 2. A run killed before its end line would stay counted as running.
        int now = 0, most = 0;
        for (const QString& line : runs()) {
            now += line.startsWith(QLatin1String("start")) ? 1 : -1;
            most = std::max(most, now);
        }
        return most;
    }

    // The worker writes the files after the load: wait for one to reach its size.
    static bool fileReaches(const QString& path, qint64 size)
    {
        // A fresh QFile on each try asks the file system again. A missing file has size 0, so the
        // awaited size must be above 0 to prove that the file exists.
        return waitUntil([&] { return QFile(path).size() == size; });
    }

    // Asking for a bucket is not a pure lookup: for one that is absent from memory but has a file
    // on disk, the call to bucket() also sets off the read of that file.
    static bool allLoaded(PeaksCache& cache, std::initializer_list<int> buckets)
    {
        for (const int b : buckets)
            if (!cache.bucket(b))
                return false;
        return true;
    }

    diagnostics::testing::LogCapture m_log;
    // The caches are locals of the test bodies and are destroyed before the fixture's members, so
    // the directory is still there while a cache closes.
    QTemporaryDir m_dir;
    // A cache receives the tools when it is built, so a test that wants another ffmpeg changes
    // this before it makes the cache.
    MediaTools m_tools;
};

TEST_F(PeaksCacheTest, WindowLoadsNearestFirstTwoAtATime)
{
    // With all three buckets held, each step below happens only when its marker is removed, which
    // makes the order and the number of signals predictable.
    touch("hold-0");
    touch("hold-1");
    touch("hold-2");
    auto cache = makeCache();
    QSignalSpy changed(cache.get(), &PeaksCache::changed);
    cache->requestWindow(0, 60);
    // The end of the window counts, so 0 to 60 covers buckets 0, 1 and 2. Its middle, 30 s, lies
    // in bucket 1, which goes first; bucket 0 takes the second slot and bucket 2 waits until one
    // is free.
    EXPECT_EQ(loadsStarted(), (std::vector<int> {1, 0}));
    ASSERT_TRUE(waitUntil([&] { return startedRuns() == 2; }));

    remove("hold-1");
    ASSERT_TRUE(waitUntil([&] { return loadsStarted().size() == 3; }));
    EXPECT_EQ(loadsStarted(), (std::vector<int> {1, 0, 2}));
    EXPECT_TRUE(cache->bucket(1));
    EXPECT_FALSE(cache->bucket(0)) << "bucket 0 is still held";
    EXPECT_EQ(changed.count(), 1);

    remove("hold-0");
    remove("hold-2");
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 3; }));
    EXPECT_TRUE(allLoaded(*cache, {0, 1, 2}));
    EXPECT_EQ(cache->bucket(2)->size(), 3000u);
    EXPECT_EQ(mostAtOnce(), 2);
    // 6004 bytes are a 4-byte header and one byte each for 3000 minima and 3000 maxima.
    EXPECT_TRUE(fileReaches(cache->bucketFile(2), 6004));
    EXPECT_EQ(cache->bucketFile(2), project() + "/wave-a1/2.peaks");

    const auto done = m_log.records("media.wave", "Волна: кусок звука прочитан");
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0]["level"], "DEBUG");
    EXPECT_EQ(done[0]["data"]["chunk"], 1);
    EXPECT_TRUE(done[0]["data"].contains("ms"));

    // Loaded buckets are not queued again.
    cache->requestWindow(0, 60);
    EXPECT_EQ(loadsStarted().size(), 3u);
}

TEST_F(PeaksCacheTest, PausedAndTooLongWindowsStartNothing)
{
    auto cache = makeCache();
    cache->setPaused(true);
    cache->requestWindow(0, 60);
    EXPECT_TRUE(loadsStarted().empty());
    cache->setPaused(false);
    EXPECT_EQ(loadsStarted(), (std::vector<int> {1, 0}));
    ASSERT_TRUE(waitUntil([&] { return allLoaded(*cache, {0, 1, 2}); }));

    // 181 s is too fine and drops the queue; 180 s reads again.
    diagnostics::Internal::resetSession();
    cache->setPaused(true);
    // This window is queued while paused, so there is something to drop: if the overlong request
    // that follows left the queue alone, lifting the pause would start these buckets.
    cache->requestWindow(90, 150);
    cache->requestWindow(90, 271);
    EXPECT_TRUE(cache->tooFine());
    cache->setPaused(false);
    EXPECT_TRUE(loadsStarted().empty());

    // 90 to 270 spans buckets 3 to 9, seven in all. Two start at once and the other five follow as
    // slots come free, which is where the count of 7 at the end comes from.
    cache->requestWindow(90, 270);
    EXPECT_FALSE(cache->tooFine());
    EXPECT_EQ(loadsStarted().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return allLoaded(*cache, {3, 4, 5, 6, 7, 8, 9}); }));
    EXPECT_LE(mostAtOnce(), 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Windows with a bound that is not finite are ignored, so the number of loads stays at seven.
    cache->requestWindow(nan, 400);
    cache->requestWindow(400, std::numeric_limits<double>::infinity());
    EXPECT_EQ(loadsStarted().size(), 7u);
}

TEST_F(PeaksCacheTest, FailedBucketsAreNotTriedAgain)
{
    touch("fail-1");
    // This run delivers a full bucket of bytes before it kills itself, so the amount of output
    // cannot tell it from a good one; only the way the process ended can.
    touch("crash-2");
    auto cache = makeCache(2);
    cache->requestWindow(0, 60);
    ASSERT_TRUE(waitUntil([&] { return cache->isFailed(1) && cache->isFailed(2) && cache->bucket(0); }));
    EXPECT_FALSE(QFile::exists(cache->bucketFile(1)));
    EXPECT_FALSE(QFile::exists(cache->bucketFile(2))) << "a child ended by a signal gives no peaks";

    std::map<int, int> codes;
    for (const auto& w : m_log.records("media.wave", "Волна: кусок звука не прочитан")) {
        EXPECT_EQ(w["level"], "WARN");
        EXPECT_EQ(w["data"]["audio_ordinal"], 2);
        codes[w["data"]["chunk"].get<int>()] = w["data"]["code"].get<int>();
    }
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[1], 3);
    // The exact code of a child ended by a signal is left open; it only has to differ from the 0
    // of a success.
    EXPECT_NE(codes[2], 0);

    cache->requestWindow(0, 60);
    EXPECT_EQ(loadsStarted().size(), 3u);
    // 30 to 40 touches bucket 1 alone, which has already failed. The future resolves to false
    // without a further run, so a caller is not left waiting for a bucket that will not be tried.
    QFuture<bool> ensured = cache->ensureRange(30, 40);
    ASSERT_TRUE(testing::finishes(ensured));
    EXPECT_FALSE(ensured.result());
    EXPECT_EQ(startedRuns(), 3);

    // A new cache tries them again.
    remove("fail-1");
    // The failed marks live in the cache object and not on disk, so a new cache over the same
    // folder starts without them.
    auto fresh = makeCache(2);
    EXPECT_TRUE(testing::await(fresh->ensureRange(30, 40)));
}

TEST_F(PeaksCacheTest, StartFailureMarksTheBucket)
{
    m_tools.ffmpeg = m_dir.filePath(QStringLiteral("no-such-ffmpeg"));
    auto cache = makeCache();
    // With no executable at that path the child never starts and there is no exit code to report;
    // the waiter must still be resolved, and the bucket marked as failed.
    QFuture<bool> ensured = cache->ensureRange(0, 10);
    EXPECT_FALSE(testing::await(ensured));
    EXPECT_TRUE(cache->isFailed(0));
    const auto errors = m_log.records("tools.run", "ffmpeg не запустился");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["level"], "ERROR");
    EXPECT_FALSE(errors[0]["data"]["error"].get<std::string>().empty());
}

TEST_F(PeaksCacheTest, EnsureRangeLoadsOneAfterAnotherAndWaitsForInFlight)
{
    auto cache = makeCache();
    cache->setPaused(true);
    // Pausing holds back window loads but not ensureRange. The range loads in ascending order, one
    // bucket at a time, in contrast to the two at once, nearest first, of a window.
    EXPECT_TRUE(testing::await(cache->ensureRange(0, 90)));
    EXPECT_EQ(loadsStarted(), (std::vector<int> {0, 1, 2, 3}));
    EXPECT_EQ(mostAtOnce(), 1);

    touch("hold-4");
    cache->setPaused(false);
    cache->requestWindow(125, 130);
    // Four runs came from the range above, so the fifth is bucket 4, now in flight and held. The
    // ensureRange below needs that same bucket and has to join its load.
    ASSERT_TRUE(waitUntil([&] { return startedRuns() == 5; }));
    QFuture<bool> ensured = cache->ensureRange(120, 125);
    EXPECT_FALSE(ensured.isFinished());
    remove("hold-4");
    EXPECT_TRUE(testing::await(ensured));
    EXPECT_EQ(startedRuns(), 5) << "the bucket in flight is not loaded twice";

    EXPECT_FALSE(testing::await(cache->ensureRange(std::numeric_limits<double>::quiet_NaN(), 10)));
}

TEST_F(PeaksCacheTest, DisposeStopsItsChildrenAndStoresNothing)
{
    touch("hold-0");
    touch("hold-1");
    auto cache = makeCache();
    QSignalSpy changed(cache.get(), &PeaksCache::changed);
    cache->requestWindow(0, 30);
    // Both scripts must be inside their hold loops before dispose, so that there are live children
    // to stop.
    ASSERT_TRUE(waitUntil([&] { return startedRuns() == 2; }));
    QFuture<bool> waiting = cache->ensureRange(0, 30);

    cache->dispose();
    ASSERT_TRUE(waitUntil([] { return foundation::childProcesses().runningCount() == 0; }));
    ASSERT_TRUE(testing::finishes(waiting));
    EXPECT_FALSE(waiting.result());
    // After dispose a range request is answered at once with false, so a late caller needs neither
    // the event loop nor a timeout.
    QFuture<bool> late = cache->ensureRange(0, 10);
    ASSERT_TRUE(late.isFinished());
    EXPECT_FALSE(late.result());
    EXPECT_EQ(changed.count(), 0);
    // A load stopped by dispose is not a failure of the bucket: it is neither marked nor logged,
    // and it sends no changed signal.
    EXPECT_FALSE(cache->isFailed(0) || cache->isFailed(1));
    EXPECT_FALSE(QFile::exists(cache->bucketFile(0)) || QFile::exists(cache->bucketFile(1)));
    EXPECT_TRUE(m_log.records("media.wave").empty());
    EXPECT_FALSE(runs().contains(QStringLiteral("end 0")));

    cache->requestWindow(60, 90);
    EXPECT_EQ(loadsStarted().size(), 2u);
}

// The state letter of a thread of this process ('S' while it sleeps in a wait), '?' when unknown.
char threadState(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    // The thread's name stands in parentheses before the state letter and may itself contain a
    // closing one, so the search runs from the end. In "42 (a) b) S 1" the last one is followed by
    // a space and then the S.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : '?';
}

// Holds the cache's writer with a job of the test's own until released (or 20 s have passed, so
// that a failing test never hangs): the bucket writes queue behind it.
class WriterHold {
public:
    explicit WriterHold(PeaksCache& cache)
    {
        // The job holds its own reference to the flags, because it can still be running when the
        // WriterHold is gone: the destructor sets released but does not wait for the job.
        cache.writerPoolForTests()->start([flags = m_flags] {
            flags->running = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!flags->released && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        // Returning only once the job occupies the writer guarantees that bucket writes requested
        // afterwards line up behind it.
        EXPECT_TRUE(waitUntil([&] { return m_flags->running.load(); }));
    }
    ~WriterHold() { release(); }
    void release() { m_flags->released = true; }

private:
    struct Flags {
        std::atomic<bool> running = false;
        std::atomic<bool> released = false;
    };
    std::shared_ptr<Flags> m_flags = std::make_shared<Flags>();
};

// Both buckets' writes wait behind a job that ends only once the UI thread sleeps inside dispose.
TEST_F(PeaksCacheTest, DisposeWaitsForTheWritesInFlightAndLeavesNoTemporaryFile)
{
    auto cache = makeCache();
    // Declared after the cache and so destroyed before it: if an assertion leaves the test early,
    // the writer is released before the cache closes.
    WriterHold hold(*cache);
    touch("hold-1");
    QSignalSpy changed(cache.get(), &PeaksCache::changed);
    cache->requestWindow(0, 40);
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    EXPECT_TRUE(cache->bucket(0)) << "in memory before its file is written";
    remove("hold-1");
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 2; }));
    EXPECT_FALSE(QFile::exists(cache->bucketFile(0)) || QFile::exists(cache->bucketFile(1))) << "held";

    // Taken here on the test's own thread; inside the lambda gettid would name the releaser
    // instead.
    const pid_t uiThread = ::gettid();
    std::atomic<bool> disposing = false;
    std::atomic<bool> releasedInsideDispose = false;
    std::thread releaser([&] {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // The state is looked at only once disposing is set, since an earlier sleep of the UI
        // thread would say nothing about dispose. After that the loop ends on the first 'S' or at
        // the deadline, and the line below records which of the two it was.
        while (!disposing || (threadState(uiThread) != 'S' && Clock::now() < deadline))
            std::this_thread::yield();
        releasedInsideDispose = Clock::now() < deadline;
        hold.release();
    });
    disposing = true;
    cache->dispose();
    releaser.join();

    EXPECT_TRUE(releasedInsideDispose);
    // QDir::System makes the listing include pipes and other special files, which QDir::Files
    // alone would leave out.
    EXPECT_TRUE(QDir(cache->waveFolder()).entryList({QStringLiteral("*.tmp")}, QDir::System | QDir::Files).isEmpty());
    EXPECT_EQ(QFile(cache->bucketFile(0)).size(), 6004) << "the queued writes are done when dispose returns";
    EXPECT_EQ(QFile(cache->bucketFile(1)).size(), 6004);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(m_log.records("media.wave", "Волна: запись кусков звука не закончилась — кэш закрыт, не дожидаясь её").empty());
}

// A write that does not end (a disk that stalls) does not hold closing the cache, and with it the
// project, past the bound; it is left to its thread and ends there. A named pipe at the bucket's
// temporary name holds nothing: it is replaced by the written file, never opened.
TEST_F(PeaksCacheTest, AWriteThatDoesNotEndDoesNotHoldTheClose)
{
    auto cache = makeCache();
    const QString target = cache->bucketFile(0);
    ASSERT_TRUE(QDir().mkpath(cache->waveFolder()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(target + QStringLiteral(".tmp")).constData(), 0600), 0);
    auto hold = std::make_unique<WriterHold>(*cache);
    QSignalSpy changed(cache.get(), &PeaksCache::changed);
    cache->requestWindow(0, 20);
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));

    cache->dispose();
    cache.reset();
    // The hold lasts up to 20 s, so this passes only if dispose gives up sooner than that.
    EXPECT_FALSE(QFile::exists(target)) << "the close did not wait for the held write";
    EXPECT_EQ(m_log.records("media.wave", "Волна: запись кусков звука не закончилась — кэш закрыт, не дожидаясь её").size(), 1u);

    // The queued write outlives the cache object and still finishes: the target becomes a regular
    // file of full size and the temporary name disappears.
    hold->release();
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(target).size() == 6004 && QFileInfo(target).isFile(); }));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(target + QStringLiteral(".tmp")); }));
}

TEST_F(PeaksCacheTest, ASecondCacheReadsTheFiles)
{
    auto first = makeCache();
    ASSERT_TRUE(testing::await(first->ensureRange(0, 60)));
    EXPECT_EQ(startedRuns(), 3);
    for (const int b : {0, 1, 2})
        ASSERT_TRUE(fileReaches(first->bucketFile(b), 6004)) << b;

    // A truncated file is not taken; its bucket is loaded again and the file replaced.
    QFile broken(first->bucketFile(1));
    ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
    // One byte short of 6004 is enough for the file to be refused.
    broken.resize(6003);
    broken.close();

    auto second = makeCache();
    QSignalSpy changed(second.get(), &PeaksCache::changed);
    // The file is read in the pool; the cache tells when its peaks are there.
    EXPECT_FALSE(second->bucket(0));
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    ASSERT_TRUE(second->bucket(0));
    EXPECT_EQ(*second->bucket(0), *first->bucket(0));
    second->requestWindow(0, 60);
    // One signal came from bucket 0 before. The window adds two: bucket 2 read from its file and
    // bucket 1 loaded anew by the only extra ffmpeg run.
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 3; }));
    EXPECT_EQ(startedRuns(), 4);
    EXPECT_EQ(loadsStarted().back(), 1);
    EXPECT_TRUE(fileReaches(second->bucketFile(1), 6004));
    EXPECT_EQ(second->peaksMinMax(0, 90), (PeakSpan {0.0, 0.0}));

    // The snap's whole range waits for the file reads instead of running ffmpeg.
    auto third = makeCache();
    ASSERT_TRUE(testing::await(third->ensureRange(0, 60)));
    EXPECT_EQ(startedRuns(), 4);
    EXPECT_TRUE(allLoaded(*third, {0, 1, 2}));
}

// Forty buckets on disk, as a 20-minute track leaves them: the range comes back from the files
// alone, each read resolving its waiter as it ends. A turn here waits for the pool's reads and then
// runs the events they posted once, so a wait on a timer cannot finish within the turns.
TEST_F(PeaksCacheTest, ReopenedBucketsResolveAsTheirReadsEnd)
{
    constexpr int kBuckets = 40;
    auto first = makeCache();
    ASSERT_TRUE(QDir().mkpath(first->waveFolder()));
    for (int b = 0; b < kBuckets; ++b) {
        QFile file(first->bucketFile(b));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each bucket carries its own number as its peaks, from 0 to 39 and well inside int8, so a
        // file attached to the wrong bucket would show.
        const std::vector<std::int8_t> minima(kPeaksPerBucket, std::int8_t(-b)), maxima(kPeaksPerBucket, std::int8_t(b));
        file.write(encodePeaksFile({minima, maxima}));
    }
    first.reset();

    for (const bool viaWindow : {false, true}) {
        SCOPED_TRACE(viaWindow ? "the window's reads in flight first" : "the range alone");
        auto cache = makeCache();
        // This window runs from 1050 to 1199 s, buckets 35 to 39, and stays under the 180 s limit.
        // Their reads are then under way when ensureRange asks for them, and it must wait for
        // those too.
        if (viaWindow)
            cache->requestWindow(kBuckets * 30 - 150, kBuckets * 30 - 1);
        // The end of a range is inclusive, so 1199 keeps it within bucket 39; 1200 would ask for a
        // bucket 40 that has no file.
        QFuture<bool> all = cache->ensureRange(0, kBuckets * 30 - 1);
        int turns = 0;
        while (!all.isFinished() && turns < 5 * kBuckets) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            ++turns;
        }
        ASSERT_TRUE(all.isFinished()) << "not resolved within " << turns << " turns";
        EXPECT_TRUE(all.result());
        for (int b = 0; b < kBuckets; ++b)
            ASSERT_TRUE(cache->bucket(b) && cache->bucket(b)->maxima.front() == b) << b;
        EXPECT_EQ(startedRuns(), 0);
    }
}

// The most memory the process has held, in KiB.
long peakResidentKiB()
{
    // ru_maxrss is a high-water mark that does not fall again, so even a large buffer freed at
    // once remains visible in a later reading.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Files cost no disk here: ftruncate makes them sparse.
TEST_F(PeaksCacheTest, AWrongBucketFileIsJudgedBeforeItIsReadAndRebuilt)
{
    struct Case {
        const char* what;
        quint32 header;
        qint64 size; // -1: a named pipe
    };
    const qint64 gib = qint64(1) << 30;
    const Case cases[] = {
        {"header of 3000, 1.5 GiB long", 3000, gib + gib / 2},
        {"header of 3000, 12 GiB long", 3000, 12 * gib},
        {"a length that matches a header no bucket has", 0xFFFFFFF0u, 2 * qint64(0xFFFFFFF0u) + 4},
        {"a header of 3000 and 6,006 bytes, read and refused", 3000, 6006},
        {"a named pipe", 0, -1},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = makeCache();
        const QString path = cache->bucketFile(0);
        ASSERT_TRUE(QDir().mkpath(cache->waveFolder()));
        // The previous case ends with a valid file at this path, which would be read instead of
        // rebuilt, and mkfifo fails on a name that exists.
        QFile::remove(path);
        if (c.size < 0) {
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            uchar header[4];
            qToBigEndian(c.header, header);
            file.write(reinterpret_cast<const char*>(header), 4);
            file.close();
            ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), c.size), 0);
        }
        const long before = peakResidentKiB();
        QSignalSpy changed(cache.get(), &PeaksCache::changed);
        cache->requestWindow(0, 20);
        ASSERT_LT(peakResidentKiB() - before, 64 * 1024) << "the file was read into memory";
        ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
        EXPECT_EQ(startedRuns(), ++runs) << "the bucket is loaded again";
        EXPECT_EQ(cache->bucket(0)->size(), 3000u);
        EXPECT_TRUE(fileReaches(path, 6004)) << "the wrong file is replaced";
    }
}

TEST_F(PeaksCacheTest, AVideoCutShortOrRemovedWhileOpenFailsItsBuckets)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "cut short");
        const QString video = m_dir.filePath(QStringLiteral("film.mp4"));
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(100000, 'v'));
        file.close();
        // The cache is built while the video is whole and the change comes afterwards, so it has
        // an earlier state to compare with. Each pass uses its own project folder.
        PeaksCache cache(1, m_tools, video, project() + (removed ? "-2" : "-1"));
        if (removed)
            ASSERT_TRUE(QFile::remove(video));
        else
            ASSERT_TRUE(QFile::resize(video, 50000));
        // The fake ffmpeg still writes a whole bucket and exits 0, as ffmpeg does past a cut.
        cache.requestWindow(0, 20);
        ASSERT_TRUE(waitUntil([&] { return cache.isFailed(0); }));
        EXPECT_FALSE(cache.bucket(0));
        // Disposing first lets any queued write finish, so a missing file means that none was made
        // and not that it is merely late.
        cache.dispose();
        EXPECT_FALSE(QFile::exists(cache.bucketFile(0))) << "peaks of another file are not kept";
    }
    EXPECT_EQ(m_log.records("media.wave", "Волна: видео изменилось, кусок звука не сохранён").size(), 2u);
}

// Real ffmpeg on a 70 s tone of amplitude 0.5 in a lossless track.
TEST_F(PeaksCacheTest, RealFfmpegReadsATone)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty());
    const QString video = m_dir.filePath(QStringLiteral("tone.mka"));
    QProcess make;
    make.start(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t):s=8000:d=70",
                        "-c:a", "flac", video});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    m_tools.ffmpeg = ffmpeg;
    PeaksCache cache(1, m_tools, video, project());
    // The range reaches past the 70 s of sound: 95 s lies in bucket 3, which starts at 90 s. The
    // call still succeeds, because a bucket without sound is empty and not failed.
    ASSERT_TRUE(testing::await(cache.ensureRange(0, 95), 60000));
    for (const int b : {0, 1, 2}) {
        const BucketPeaks& peaks = *cache.bucket(b);
        // A bucket has 100 peaks per second, so bucket 2, with sound from 60 to 70 s only, gets
        // 1000.
        ASSERT_EQ(peaks.size(), b == 2 ? 1000u : 3000u) << b;
        for (size_t i = 0; i < peaks.size(); ++i) {
            // Half of the int8 scale is about 64, with one step allowed for sampling and rounding.
            // A cycle at 440 Hz takes about 2.3 ms, so each 10 ms peak spans more than four cycles
            // and reaches both extremes.
            ASSERT_TRUE(peaks.maxima[i] == 63 || peaks.maxima[i] == 64) << b << ":" << i << " " << int(peaks.maxima[i]);
            ASSERT_TRUE(peaks.minima[i] == -63 || peaks.minima[i] == -64) << b << ":" << i << " " << int(peaks.minima[i]);
        }
    }
    EXPECT_EQ(cache.bucket(3)->size(), 0u);
    // An empty bucket is stored as well, as a header of 4 bytes and no peaks.
    EXPECT_TRUE(fileReaches(cache.bucketFile(3), 4));
    EXPECT_TRUE(fileReaches(cache.bucketFile(0), 6004));

    // Ordinals count from 1 and the file has a single audio track, so ordinal 2 asks for one that
    // does not exist. ffmpeg exits with 1, and the failed load does not even create the wave
    // folder.
    PeaksCache second(2, m_tools, video, project());
    EXPECT_FALSE(testing::await(second.ensureRange(0, 10), 60000));
    const auto warnings = m_log.records("media.wave", "Волна: кусок звука не прочитан");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["data"]["code"], 1);
    EXPECT_EQ(warnings[0]["data"]["audio_ordinal"], 2);
    EXPECT_FALSE(QDir(second.waveFolder()).exists());
}

} // namespace
} // namespace vantrel::media
