// Pipeline overhead of the recognition worker: 10 minutes of generated audio through the whole
// worker (thread, ffmpeg pipe, chunker, the real sherpa-onnx with the tiny test model, message
// posting), against its two parts alone in the same run: ffmpeg's 16 kHz PCM pass read to the
// end, and the same windows decoded one after another straight through the decoder. The ratio
// worker / (ffmpeg + decoding) is what the pipeline itself adds.
#include "sources/sample_chunker.h"
#include "sources/speech_pcm_args.h"
#include "sources/speech_worker.h"
#include "sources/window_decoder.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace vantrel;
using namespace vantrel::sources;

namespace {

constexpr double kTrackSeconds = 600;

bench::TimingReporter g_reporter;

struct Fixture {
    QTemporaryDir dir;
    QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    QString track;
    std::vector<SpeechWindow> windows;

    Fixture()
    {
        track = QDir(dir.path()).filePath("speech.wav");
        // Noise bursts of 1.2 s every 3 s, digital silence between them.
        const int code = QProcess::execute(
            ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     QString("aevalsrc='lt(mod(t,3),1.2)*0.5*(2*random(0)-1)':s=16000:d=%1").arg(kTrackSeconds),
                     "-c:a", "pcm_f32le", track});
        if (code != 0)
            qFatal("the test track was not written");

        SampleChunker chunker(0);
        const QByteArray pcm = readPcm();
        std::vector<float> samples(size_t(pcm.size()) / sizeof(float));
        std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
        windows = chunker.add(samples);
        if (auto last = chunker.finish())
            windows.push_back(std::move(*last));
    }

    RecognizerStartRequest request() const
    {
        const QString model = QStringLiteral(VANTREL_TINY_MODEL_DIR);
        RecognizerStartRequest r;
        r.input = {ffmpeg, track, 1};
        r.model = {model, model + "/encoder.onnx", model + "/decoder.onnx", model + "/joiner.onnx",
                   model + "/tokens.txt"};
        r.threads = recognizerThreads();
        r.libraryFolder = QStringLiteral(VANTREL_SHERPA_ONNX_DIR);
        return r;
    }

    QByteArray readPcm() const
    {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(ffmpeg, ffmpegPcmArgs16k(track, 1, 0));
        QByteArray pcm;
        while (process.waitForReadyRead(-1) || process.bytesAvailable() > 0)
            pcm += process.readAllStandardOutput();
        process.waitForFinished(-1);
        if (process.exitCode() != 0)
            qFatal("ffmpeg failed");
        return pcm;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Worker(benchmark::State& state)
{
    const RecognizerStartRequest request = fixture().request();
    for (auto _ : state) {
        QEventLoop loop;
        int windows = 0;
        bool failed = false;
        auto replies = std::make_shared<WorkerReplies>([&](WorkerMessage message) {
            windows += std::holds_alternative<WorkerWindow>(message);
            failed |= std::holds_alternative<WorkerError>(message);
            if (std::holds_alternative<WorkerExit>(message))
                loop.quit();
        });
        speechRecognizerLauncher()->start(request, replies);
        loop.exec();
        replies->close();
        if (failed || windows != int(fixture().windows.size()))
            state.SkipWithError("the worker failed");
    }
}

// The same pass the worker starts, read to its end as fast as ffmpeg gives it.
void BM_FfmpegPcm(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture().readPcm().size());
}

// The worker's windows, decoded one after another with a recognizer made beforehand.
void BM_DecodeWindows(benchmark::State& state)
{
    WindowDecoderSetup setup = makeSherpaWindowDecoder(fixture().request());
    for (auto _ : state)
        for (const SpeechWindow& window : fixture().windows)
            benchmark::DoNotOptimize(setup.decoder->decode(window.samples).tokens.size());
}

BENCHMARK(BM_Worker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Apply(vantrel::bench::once);
BENCHMARK(BM_FfmpegPcm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Apply(vantrel::bench::once);
BENCHMARK(BM_DecodeWindows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Apply(vantrel::bench::once);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);

    const double worker = g_reporter.seconds("BM_Worker");
    const double ffmpeg = g_reporter.seconds("BM_FfmpegPcm");
    const double decode = g_reporter.seconds("BM_DecodeWindows");
    if (worker > 0 && ffmpeg > 0 && decode > 0) {
        std::printf("%zu windows of %.0f s of audio\n", fixture().windows.size(), kTrackSeconds);
        std::printf("real-time factors: worker %.5f, ffmpeg pass %.5f, decoding %.5f\n", worker / kTrackSeconds,
                    ffmpeg / kTrackSeconds, decode / kTrackSeconds);
        std::printf("worker / (ffmpeg pass + decoding): %.2fx (aim: at most 1.10x)\n", worker / (ffmpeg + decode));
    }
    return 0;
}
