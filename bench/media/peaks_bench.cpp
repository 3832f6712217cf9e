// Peaks of every bucket of a 20-minute track through the cache, against the same 40 ffmpeg
// argument lists run as bare processes with the same concurrency: ensureRange (one at a time)
// and scrolling windows (the pump's two at a time). One whole-track ffmpeg pass is printed for
// information, and reopening the track from its .peaks files against reading those files bare.
#include "media/peaks/pcm_args.h"
#include "media/peaks/peaks_cache.h"
#include "media/peaks/peaks_file.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace vantrel;

namespace {

// The cache benchmarks time the cache and its reference within the same iteration, add up
// milliseconds and leave the cache's per-iteration mean in a g_ variable, which main reads after
// the run to print its summary. The helpers start asynchronous work and then turn the Qt event
// loop in spinUntil until it has finished, so a QCoreApplication has to exist before they are
// called. The encoded track and the ffmpeg path live in one shared Fixture, which main builds
// first so that no benchmark pays for the encoding.
constexpr int kBuckets = 40; // 20 minutes
// 40 buckets of 30 s give 1200 s. Callers ask for at most kTrackSeconds - 1: 1199 s still lies in
// bucket 39, while 1200 s would be the start of a bucket 40.
constexpr double kTrackSeconds = kBuckets * 30.0;

bench::TimingReporter g_reporter;
// Per-iteration means of the cache's own runs, for the summary.
double g_ensureCacheMs = 0;
// These stay 0 when their benchmark did not run, for instance under a filter, and main then leaves
// out the line that needs them.
double g_windowsCacheMs = 0;
double g_reopenCacheMs = 0;
double g_reopenBareMs = 0;

struct Fixture {
    QTemporaryDir dir;
    QString track;
    media::MediaTools tools;

    Fixture()
    {
        track = QDir(dir.path()).filePath("lecture.m4a");
        tools.ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        // execute blocks until ffmpeg has exited, so the encoding is over when the constructor
        // returns.
        QProcess::execute(tools.ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         QString("sine=frequency=220:beep_factor=3:sample_rate=48000:duration=%1")
                                             .arg(kTrackSeconds),
                                         "-ac", "2", "-c:a", "aac", "-b:a", "128k", track});
    }
};

Fixture& fixture()
{
    // Built on the first call and kept until the process ends; the temporary folder and its track
    // go with it.
    static Fixture f;
    return f;
}

void spinUntil(const std::function<bool()>& done)
{
    // WaitForMoreEvents sleeps while there is nothing to do, so the wait takes no CPU from the
    // ffmpeg processes. The condition is looked at again only after events were handled, so it
    // must come true through work that wakes this thread's loop.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The argument lists run as bare processes, `concurrency` at a time, their output read and dropped.
double bareRuns(const std::vector<QStringList>& argLists, int concurrency)
{
    QElapsedTimer timer;
    timer.start();
    size_t next = 0;
    int running = 0;
    // A std::function because the finished handler has to call it again by name. With concurrency
    // 2, lists 0 and 1 start at once; when either ends, running drops to 1 and list 2 starts. The
    // captured locals outlive every handler, since spinUntil returns only after the last process
    // has finished.
    std::function<void()> startMore = [&] {
        while (running < concurrency && next < argLists.size()) {
            auto* process = new QProcess;
            process->setStandardInputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            // Emptying the pipe as data arrives keeps the decoded sound from piling up in
            // QProcess's buffer.
            QObject::connect(process, &QProcess::readyReadStandardOutput, [process] { process->readAllStandardOutput(); });
            // The pointer is captured by value because the variable belongs to one turn of the
            // loop and is gone when the signal comes.
            QObject::connect(process, &QProcess::finished, [&, process](int code) {
                if (code != 0)
                    qFatal("bare ffmpeg failed");
                // Deleted later, because this handler runs inside a signal of the process itself.
                process->deleteLater();
                // The slot must be free before startMore runs, or its loop would see the limit
                // still reached and start nothing.
                --running;
                startMore();
            });
            ++running;
            process->start(fixture().tools.ffmpeg, argLists[next++]);
        }
    };
    startMore();
    spinUntil([&] { return running == 0 && next == argLists.size(); });
    return timer.nsecsElapsed() / 1e6;
}

std::vector<QStringList> bucketArgLists()
{
    std::vector<QStringList> lists;
    for (int b = 0; b < kBuckets; ++b)
        lists.push_back(media::ffmpegPcmArgs8k(fixture().track, 1, b));
    return lists;
}

double cacheEnsureRange(const QString& project)
{
    // Made before the timer starts, so construction is not counted here, unlike in BM_Reopen. For
    // a measurement the project folder must hold no peaks yet, or the cache could take them from
    // its files.
    media::PeaksCache cache(1, fixture().tools, fixture().track, project);
    QElapsedTimer timer;
    timer.start();
    QFuture<bool> all = cache.ensureRange(0, kTrackSeconds - 1);
    spinUntil([&] { return all.isFinished(); });
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!all.result())
        qFatal("ensureRange failed");
    return ms;
}

// A waveform that scrolls on as soon as its window has filled: every new bucket moves the
// window to the first missing one.
double cacheWindows(const QString& project)
{
    media::PeaksCache cache(1, fixture().tools, fixture().track, project);
    int loaded = 0;
    const auto requestNext = [&] {
        // The search starts from 0 each time because two buckets load at once and may arrive out
        // of order.
        int first = 0;
        while (first < kBuckets && cache.bucket(first))
            ++first;
        // A window spans 150 s, five buckets, and is cut off at 1199 s: first = 3 asks for 90 to
        // 240 s, first = 38 for 1140 to 1199 s.
        cache.requestWindow(first * 30.0, std::min(first * 30.0 + 150.0, kTrackSeconds - 1));
    };
    QObject::connect(&cache, &media::PeaksCache::changed, [&] {
        // Counts signals, not buckets, so the end condition relies on one changed signal for each
        // bucket loaded.
        ++loaded;
        requestNext();
    });
    QElapsedTimer timer;
    timer.start();
    requestNext();
    spinUntil([&] { return loaded == kBuckets; });
    return timer.nsecsElapsed() / 1e6;
}

void BM_EnsureRange(benchmark::State& state)
{
    double cacheMs = 0, bareMs = 0;
    int round = 0;
    for (auto _ : state) {
        // A new project folder each round, so that no peaks written in the last round are found
        // again.
        QTemporaryDir work;
        // Alternate which goes first so that the page cache favours neither.
        if (round++ % 2 == 0) {
            cacheMs += cacheEnsureRange(work.path());
            bareMs += bareRuns(bucketArgLists(), 1);
        } else {
            bareMs += bareRuns(bucketArgLists(), 1);
            cacheMs += cacheEnsureRange(work.path());
        }
    }
    const double n = double(state.iterations());
    state.counters["cache_ms"] = cacheMs / n;
    state.counters["bare_ms"] = bareMs / n;
    // The sums can be divided directly, since the iteration count cancels out.
    state.counters["ratio"] = cacheMs / bareMs;
    g_ensureCacheMs = cacheMs / n;
}

void BM_Windows(benchmark::State& state)
{
    double cacheMs = 0, bareMs = 0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        if (round++ % 2 == 0) {
            cacheMs += cacheWindows(work.path());
            bareMs += bareRuns(bucketArgLists(), 2);
        } else {
            bareMs += bareRuns(bucketArgLists(), 2);
            cacheMs += cacheWindows(work.path());
        }
    }
    const double n = double(state.iterations());
    state.counters["cache_ms"] = cacheMs / n;
    state.counters["bare_ms"] = bareMs / n;
    state.counters["ratio"] = cacheMs / bareMs;
    g_windowsCacheMs = cacheMs / n;
}

void BM_WholeTrackPass(benchmark::State& state)
{
    QStringList args = media::ffmpegPcmArgs8k(fixture().track, 1, 0);
    // The value after -t has to go first, while the flag still marks its place. With -t already
    // removed, indexOf would return -1 and removeAt(0) would drop the first argument instead.
    // Without the limit, ffmpeg reads on to the end of the track.
    args.removeAt(args.indexOf("-t") + 1);
    args.removeAll("-t");
    for (auto _ : state)
        bareRuns({args}, 1);
}

void BM_Reopen(benchmark::State& state)
{
    QTemporaryDir work;
    // Fills the folder with the .peaks files that the iterations read; its time is not used.
    cacheEnsureRange(work.path());
    // Serves only to name the bucket files for the bare reads.
    media::PeaksCache files(1, fixture().tools, fixture().track, work.path());
    double cacheMs = 0, bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            // A new cache each iteration, so nothing is left in memory from the last one. The
            // inner block ends before the time is taken, so construction, loading and destruction
            // are all counted.
            media::PeaksCache cache(1, fixture().tools, fixture().track, work.path());
            QFuture<bool> all = cache.ensureRange(0, kTrackSeconds - 1);
            spinUntil([&] { return all.isFinished(); });
            if (!all.result())
                qFatal("reopen failed");
        }
        cacheMs += timer.nsecsElapsed() / 1e6;
        // The same files read one after another on this thread.
        timer.restart();
        for (int b = 0; b < kBuckets; ++b)
            if (!media::readPeaksFileAt(files.bucketFile(b)))
                qFatal("bucket file unreadable");
        bareMs += timer.nsecsElapsed() / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["cache_ms"] = cacheMs / n;
    state.counters["bare_ms"] = bareMs / n;
    state.counters["ratio"] = cacheMs / bareMs;
    g_reopenCacheMs = cacheMs / n;
    g_reopenBareMs = bareMs / n;
}

} // namespace

// An even count gives each order the same number of turns.
BENCHMARK(BM_EnsureRange)->Unit(benchmark::kMillisecond)->Iterations(2)->Apply(vantrel::bench::once);
BENCHMARK(BM_Windows)->Unit(benchmark::kMillisecond)->Iterations(2)->Apply(vantrel::bench::once);
BENCHMARK(BM_WholeTrackPass)->Unit(benchmark::kMillisecond)->Iterations(2)->Apply(vantrel::bench::once);
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond)->Iterations(20)->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    benchmark::Initialize(&argc, argv);
    // The reporter is passed in so that main can ask it for times by benchmark name afterwards.
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    const double whole = g_reporter.seconds("BM_WholeTrackPass");
    const double windows = g_windowsCacheMs / 1e3;
    const double ensure = g_ensureCacheMs / 1e3;
    if (whole > 0) {
        std::printf("one whole-track pass: %.0f ms (information: 40 buckets pay 40 ffmpeg start-ups)\n", whole * 1e3);
        if (windows > 0)
            std::printf("windows, two at a time / whole pass: %.2fx\n", windows / whole);
        if (ensure > 0)
            std::printf("ensureRange, one at a time / whole pass: %.2fx\n", ensure / whole);
    }
    if (g_reopenBareMs > 0)
        std::printf("reopen 40 buckets from .peaks files: %.2f ms (aim: under 50 ms), %.2fx the bare reads (%.2f ms)\n",
                    g_reopenCacheMs, g_reopenCacheMs / g_reopenBareMs, g_reopenBareMs);
    return 0;
}
