// A 2-hour Matroska file with a subtitle track: the track read through its cue index against
// ffmpeg extracting it, with the file's pages dropped before each run (cold) and kept (warm).
#include "sources/mkv_cue_reader.h"
#include "sources/mkv_index.h"
#include "sources/subtitle_extract_job.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

using namespace vantrel::sources;

// Both paths are set in main, directly or through makeVideo, before any benchmark runs.
QString g_ffmpeg;
QString g_video;
constexpr int kHours = 2;
// Two hours at this spacing make 7200 / 3 = 2400 cues.
constexpr int kCueEverySeconds = 3;

// Waits for ffmpeg without a time limit. Its output goes to the null device, so no pipe can fill
// up and stall it. A failed start, a crash and a nonzero exit code all give false.
bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(g_ffmpeg, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Formats whole seconds as an SRT time with a fixed quarter second: 3723 becomes 01:02:03,250.
// Start and end carry the same fraction, so a cue's length stays in whole seconds.
QString srtTime(int s)
{
    return QStringLiteral("%1:%2:%3,250").arg(s / 3600, 2, 10, QLatin1Char('0')).arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Ten seconds of 1.2 Mbit/s video (noise keeps the encoder at its rate) looped to two hours,
// about 1.1 GB, with a cue every three seconds.
bool makeVideo(const QTemporaryDir& dir)
{
    const QString segment = dir.filePath(QStringLiteral("segment.mkv"));
    if (!runFfmpeg({"-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25,noise=alls=12:allf=t", "-t",
                    "10", "-c:v", "mpeg4", "-b:v", "1200k", "-maxrate", "1200k", "-bufsize", "2400k", "-g", "250", "-y",
                    segment}))
        return false;
    QString srt;
    // Cues run from second 0 to 7197 and last two seconds each, so they don't overlap and the last
    // ends at 7199.25, before the video does. The first argument fills both places marked %1, the
    // cue's number and its text.
    for (int s = 0, n = 1; s < kHours * 3600; s += kCueEverySeconds, ++n)
        srt += QStringLiteral("%1\n%2 --> %3\nРеплика номер %1, <i>сказанная</i> тихо\n\n")
                   .arg(n).arg(srtTime(s)).arg(srtTime(s + 2));
    const QString srtPath = dir.filePath(QStringLiteral("track.srt"));
    QFile f(srtPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(srt.toUtf8()) < 0)
        return false;
    // Closing writes out what QFile still buffers, so ffmpeg reads the whole track.
    f.close();
    g_video = dir.filePath(QStringLiteral("two-hours.mkv"));
    // -stream_loop counts the repeats after the first pass, so 720 gives 721 passes or 7210 s, and
    // -t cuts that to 7200. The video is copied, not encoded again. The map order makes the video
    // stream 0 and the subtitles stream 1.
    return runFfmpeg({"-nostdin", "-stream_loop", QString::number(kHours * 360), "-i", segment, "-i", srtPath, "-map",
                      "0:v", "-map", "1:s", "-c:v", "copy", "-c:s", "srt", "-t", QString::number(kHours * 3600), "-y",
                      g_video});
}

// A length of 0 means up to the end of the file. The call is advice to the kernel about its page
// cache and leaves the file's contents alone.
void dropPages()
{
    const int fd = ::open(QFile::encodeName(g_video).constData(), O_RDONLY);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Blocks read from the disk by this process and its children, in bytes.
qint64 diskBytes()
{
    // Zeroed first, so a failed call adds nothing to the sum.
    rusage self {}, children {};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    // Linux counts these blocks in units of 512 bytes. A child's reads are added once it has ended
    // and been waited for, which runFfmpeg does before it returns, so a difference taken around it
    // includes them.
    return qint64(self.ru_inblock + children.ru_inblock) * 512;
}

// Times the whole path from opening the file to having the cues. The counters are overwritten on
// every pass, so they report the last one and not a sum.
void readByCues(benchmark::State& state, bool cold)
{
    qint64 logical = 0, disk = 0;
    int requests = 0;
    qsizetype cues = 0;
    for (auto _ : state) {
        if (cold) {
            // Dropping the pages is preparation, so the clock is stopped for it.
            state.PauseTiming();
            dropPages();
            state.ResumeTiming();
        }
        const qint64 before = diskBytes();
        // Inside the timing, because the index has to be read before any cue can be found. Its own
        // request count, index->second, is added to the reader's further down.
        auto index = readMkvIndex(g_video);
        if (!index) {
            state.SkipWithError("no cue index");
            return;
        }
        const MkvTextTrack track = index->first.tracks.at(0);
        MkvCueReader reader(g_video, index->first, track, *cuesForTrack(index->first, track));
        const std::optional<CueList> read = reader.readCueBlocks();
        // A failed read shows up as a cue count of 0 in the report, while the run goes on.
        cues = read ? read->size() : 0;
        requests = index->second + reader.stats().requests;
        logical = reader.stats().bytes;
        disk = diskBytes() - before;
    }
    state.counters["cues"] = double(cues);
    state.counters["requests"] = requests;
    state.counters["block_bytes"] = double(logical);
    state.counters["disk_bytes"] = double(disk);
}

// The same measurement around an ffmpeg process, with the process start included in the time.
void extractWithFfmpeg(benchmark::State& state, bool cold)
{
    qint64 disk = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            dropPages();
            state.ResumeTiming();
        }
        const qint64 before = diskBytes();
        if (!runFfmpeg(subtitleExtractArgs(g_video, 1))) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        disk = diskBytes() - before;
    }
    // Shown beside the bytes read from disk, to see how much of the file the extraction had to
    // fetch.
    state.counters["file_bytes"] = double(QFileInfo(g_video).size());
    state.counters["disk_bytes"] = double(disk);
}

void BM_CuesCold(benchmark::State& state) { readByCues(state, true); }
void BM_FfmpegCold(benchmark::State& state) { extractWithFfmpeg(state, true); }
void BM_CuesWarm(benchmark::State& state) { readByCues(state, false); }
void BM_FfmpegWarm(benchmark::State& state) { extractWithFfmpeg(state, false); }

} // namespace

// Real time is needed because ffmpeg works in a child process, whose CPU time isn't in this
// thread's figure. The benchmarks run in the order they are registered, so the warm ones follow a
// cold ffmpeg pass whose pages are not dropped afterwards.
BENCHMARK(BM_CuesCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_FfmpegCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_CuesWarm)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_FfmpegWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // The cold runs need a file system backed by a disk, as dropping pages has no effect on one
    // held in memory. The folder and the video in it are removed when main returns.
    QTemporaryDir dir(QStringLiteral("/var/tmp/vantrel-mkv-bench-XXXXXX"));
    // Checked from left to right, so the long job of making the video starts only with ffmpeg
    // found and a folder to write to.
    if (g_ffmpeg.isEmpty() || !dir.isValid() || !makeVideo(dir)) {
        std::fprintf(stderr, "cannot make the 2-hour video (ffmpeg missing or failing)\n");
        return 1;
    }
    std::printf("video: %.1f MB\n", double(QFileInfo(g_video).size()) / 1e6);
    benchmark::Initialize(&argc, argv);
    vantrel::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Divides ffmpeg's time by the cue index's, so above 1 the index is faster: 20 ms against 500
    // ms prints 25.0. A pair without two positive times is left out.
    const auto ratio = [&](const char* what, const char* cues, const char* ffmpeg) {
        const double c = reporter.seconds(cues), f = reporter.seconds(ffmpeg);
        if (c > 0 && f > 0)
            std::printf("%s: cue index %.1f ms, ffmpeg %.1f ms, ratio %.1f\n", what, c * 1e3, f * 1e3, f / c);
    };
    ratio("cold", "BM_CuesCold", "BM_FfmpegCold");
    ratio("warm", "BM_CuesWarm", "BM_FfmpegWarm");
    return 0;
}
