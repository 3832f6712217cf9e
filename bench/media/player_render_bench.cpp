// The software render of the player's last frame at the panel's size: a phone's portrait video,
// stored lying and stood up after libmpv has drawn it, against the same video stored upright.
#include "media/player/mpv_player.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <memory>

using namespace vantrel;

namespace {

bench::TimingReporter g_reporter;

struct Fixture {
    QTemporaryDir dir;
    QString upright;
    QString turned;

    Fixture()
    {
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        // 720x1280 shown upright both ways: once as it is, once stored 1280x720 and turned.
        upright = QDir(dir.path()).filePath("upright.mp4");
        turned = QDir(dir.path()).filePath("turned.mp4");
        const QString lying = QDir(dir.path()).filePath("lying.mp4");
        QProcess::execute(ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x1280:duration=1",
                                   "-c:v", "mpeg4", upright});
        QProcess::execute(ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:duration=1",
                                   "-c:v", "mpeg4", lying});
        QProcess::execute(ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", lying, "-c", "copy", "-metadata:s:v:0",
                                   "rotate=90", turned});
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void renderLastFrame(benchmark::State& state, const QString& path)
{
    std::unique_ptr<media::Player> player = media::createMpvPlayer({QStringLiteral("null")});
    media::VideoController* controller = player->videoController();
    controller->setTargetSize(QSize(960, 540));
    const QFuture<void> opened = player->open(path);
    QElapsedTimer waited;
    waited.start();
    // Loaded (its track list, with the turn, is known) and a frame drawn.
    while ((!opened.isFinished() || controller->framesRendered() == 0) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (controller->framesRendered() == 0)
        qFatal("no frame from libmpv");
    bool wider = false;
    for (auto _ : state) {
        // Each new size draws the last frame again, at once.
        controller->setTargetSize(wider ? QSize(961, 540) : QSize(960, 540));
        wider = !wider;
        benchmark::DoNotOptimize(controller->frame().constBits());
    }
    player->dispose();
}

void BM_RenderUpright(benchmark::State& state) { renderLastFrame(state, fixture().upright); }
void BM_RenderTurned(benchmark::State& state) { renderLastFrame(state, fixture().turned); }

} // namespace

BENCHMARK(BM_RenderUpright)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Apply(vantrel::bench::once);
BENCHMARK(BM_RenderTurned)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    fixture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    const double upright = g_reporter.seconds("BM_RenderUpright");
    const double turned = g_reporter.seconds("BM_RenderTurned");
    if (upright > 0 && turned > 0)
        std::printf("a turned frame / an upright one, 960x540: %.2fx\n", turned / upright);
    return 0;
}
