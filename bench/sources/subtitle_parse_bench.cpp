// Parsing a 10 MB SRT file against ffmpeg converting the same file to SRT.
#include "sources/growing_srt.h"
#include "sources/subtitle_decoding.h"
#include "sources/subtitle_files.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Points at the directory on main's stack, so the file inside it exists only until main returns.
QTemporaryDir* g_dir = nullptr;
QString g_file;
// The exact bytes written to g_file, kept for throughput figures and as the starting text of the
// live-look benchmarks.
QByteArray g_bytes;

// Each unit is divided out and reduced modulo the next larger one, except hours: 3725042 ms gives
// 1, 62 % 60 = 2, 3725 % 60 = 5 and 42, so "01:02:05,042".
QString srtTime(qint64 ms)
{
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Needs g_dir to be set. Fills g_bytes first and then writes it out, so memory and disk hold the
// same text.
void makeFile()
{
    qint64 t = 0;
    // The size is checked before each cue, so the last one is written whole and the total may pass
    // 10,000,000 bytes slightly.
    for (int n = 1; g_bytes.size() < 10'000'000; ++n) {
        // A cue lasts 1.8 s and the next starts 2 s after it, which leaves gaps of 200 ms and no
        // overlaps.
        QString cue = QString::number(n) + u'\n' + srtTime(t) + QStringLiteral(" --> ") + srtTime(t + 1800) + u'\n';
        // Four shapes take turns, so the parser meets italics, an entity across two lines,
        // dialogue with bold text, and plain text in equal shares.
        switch (n % 4) {
        case 0: cue += QStringLiteral("<i>Реплика номер %1</i>, сказанная тихо\n\n").arg(n); break;
        case 1: cue += QStringLiteral("Первая строка реплики %1\nи вторая строка &amp; конец\n\n").arg(n); break;
        case 2: cue += QStringLiteral("- Да?\n- Нет, <b>никогда</b>.\n\n"); break;
        default: cue += QStringLiteral("Обычная строка без разметки, номер %1\n\n").arg(n); break;
        }
        g_bytes += cue.toUtf8();
        t += 2000;
    }
    g_file = g_dir->filePath(QStringLiteral("big.srt"));
    QFile f(g_file);
    f.open(QIODevice::WriteOnly);
    f.write(g_bytes);
}

void BM_ParseSrtFile(benchmark::State& state)
{
    qsizetype cues = 0;
    for (auto _ : state) {
        // Opening and reading are timed too, because ffmpeg also has to read the file in its
        // benchmark.
        QFile f(g_file);
        f.open(QIODevice::ReadOnly);
        const auto [text, encoding] = vantrel::sources::decodeSubtitleBytes(f.readAll());
        cues = vantrel::sources::parseSubtitleFile(text, QStringLiteral(".srt")).size();
        benchmark::DoNotOptimize(cues);
    }
    state.SetBytesProcessed(state.iterations() * g_bytes.size());
    state.counters["cues"] = double(cues);
}

void BM_FfmpegSrtToNull(benchmark::State& state)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    // Each round starts a new process, so ffmpeg's start-up is part of its time.
    for (auto _ : state) {
        QProcess p;
        // /dev/null has no extension to tell the format from, hence the explicit "-f srt".
        p.start(ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", g_file, "-f", "srt", "-y",
                         "/dev/null"});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("ffmpeg failed");
    }
    state.SetBytesProcessed(state.iterations() * g_bytes.size());
}

// One look at the live cues near the end of the track: a cue more behind 10 MB of output.
const QString kNextCue = QStringLiteral("99999\n99:00:00,000 --> 99:00:01,000\nЕщё одна реплика\n\n");

void BM_LiveLookFullReparse(benchmark::State& state)
{
    QString text = QString::fromUtf8(g_bytes);
    for (auto _ : state) {
        // The text keeps growing by one cue a round, and every round parses it again from the
        // beginning.
        text += kNextCue;
        benchmark::DoNotOptimize(vantrel::sources::parseSrt(text).size());
    }
}

void BM_LiveLookGrowing(benchmark::State& state)
{
    vantrel::sources::Internal::GrowingSrt growing;
    // The 10 MB are appended and summarised once before the loop, so the timed rounds cover just
    // the added cue and the new summary.
    growing.append(QString::fromUtf8(g_bytes));
    growing.summary();
    for (auto _ : state) {
        growing.append(kNextCue);
        benchmark::DoNotOptimize(growing.summary().count);
    }
}

} // namespace

// Two seconds of rounds each; one round in a smoke run.
static void twoSeconds(benchmark::internal::Benchmark* benchmark)
{
    if (vantrel::bench::smokeRun())
        benchmark->Iterations(1);
    else
        benchmark->MinTime(2.0);
}

// Real time matters here: ffmpeg works in a child process, whose CPU time would not count towards
// this one.
BENCHMARK(BM_ParseSrtFile)->Unit(benchmark::kMillisecond)->Apply(twoSeconds)->UseRealTime();
BENCHMARK(BM_FfmpegSrtToNull)->Unit(benchmark::kMillisecond)->Apply(twoSeconds)->UseRealTime();
BENCHMARK(BM_LiveLookFullReparse)->Unit(benchmark::kMillisecond)->Apply(twoSeconds)->UseRealTime();
BENCHMARK(BM_LiveLookGrowing)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // makeFile builds its path from g_dir, and the benchmarks read what makeFile wrote, so this
    // order must stay.
    g_dir = &dir;
    makeFile();
    benchmark::Initialize(&argc, argv);
    vantrel::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A benchmark left out by a command-line filter gives 0, and the checks below then skip its
    // lines instead of dividing by zero.
    const double parseSeconds = reporter.seconds("BM_ParseSrtFile");
    const double ffmpegSeconds = reporter.seconds("BM_FfmpegSrtToNull");
    const double liveFullSeconds = reporter.seconds("BM_LiveLookFullReparse");
    const double liveGrowingSeconds = reporter.seconds("BM_LiveLookGrowing");
    const double mb = double(g_bytes.size()) / 1e6;
    if (parseSeconds > 0)
        std::printf("parseSubtitleFile: %.1f MB/s (%.2f MB)\n", mb / parseSeconds, mb);
    if (ffmpegSeconds > 0)
        std::printf("ffmpeg -f srt to /dev/null: %.1f MB/s\n", mb / ffmpegSeconds);
    // Both handle the same bytes, so the throughput ratio is the inverse ratio of times: 0.1 s
    // against ffmpeg's 0.5 s prints 5.00.
    if (parseSeconds > 0 && ffmpegSeconds > 0)
        std::printf("ratio (ours / ffmpeg throughput): %.2f\n", ffmpegSeconds / parseSeconds);
    if (liveFullSeconds > 0 && liveGrowingSeconds > 0)
        std::printf("live look at 10 MB: full re-parse %.1f ms, incremental %.3f ms, ratio %.0f\n",
                    liveFullSeconds * 1e3, liveGrowingSeconds * 1e3, liveFullSeconds / liveGrowingSeconds);
    return 0;
}
