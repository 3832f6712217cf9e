// Cutting through the controller (with the check of every written clip) against the same ffmpeg
// command lines run two at a time by xargs -P2: the controller should add nothing but process
// start-up. 6 and 24 clips in each mode; main prints the ratios.
#include "output/cut_args.h"
#include "output/output_controller.h"
#include "project/clip.h"
#include "project/project.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

using namespace vantrel;

namespace {

constexpr double kVideoSeconds = 60;

struct Fixture {
    QTemporaryDir dir;
    QString video;
    media::MediaTools tools;

    Fixture()
    {
        video = QDir(dir.path()).filePath("source.mp4");
        tools.ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        tools.ffprobe = QStandardPaths::findExecutable("ffprobe");
        tools.encoders = {"libx264"};
        QProcess::execute(tools.ffmpeg,
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=60", "-f", "lavfi",
                           "-i", "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=60", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                           video});
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The clips spread over the video, 5 s each or shorter where there are many.
std::unique_ptr<project::Project> makeProject(const QString& video, project::CutMode mode, int clipCount)
{
    project::PhraseList phrases;
    project::ClipRecordList clips;
    const double step = (kVideoSeconds - 5) / clipCount;
    const double length = std::min(5.0, step - 0.5);
    for (int i = 0; i < clipCount; ++i) {
        phrases.push_back(
            project::makePhrase({i + 1, 3.0 + i * step, 3.0 + i * step + length, QString("Фраза %1").arg(i + 1)}));
        clips.push_back(project::makeClipRecord({project::newClipKey(), {i + 1}, 0.0, 0.0}));
    }
    return std::make_unique<project::Project>(
        project::VideoRef {video}, std::nullopt,
        project::ProjectFields {.cutMode = mode, .phrases = phrases, .clips = clips});
}

output::CutSource benchSource()
{
    output::CutSource source {fixture().video, 1, 1280, 720, 25.0};
    source.duration = kVideoSeconds;
    source.videoCodec = QStringLiteral("h264");
    source.audioCodec = QStringLiteral("aac");
    return source;
}

double controllerRun(const QString& folder, project::CutMode mode, int clipCount)
{
    auto project = makeProject(fixture().video, mode, clipCount);
    output::OutputEditor editor {[&]() -> project::Project& { return *project; },
                                 [&] { return project::deriveClips(*project); }};
    const output::CutSource source = benchSource();
    output::OutputController controller(editor, [] {}, [&] { return source; }, folder);
    QElapsedTimer timer;
    timer.start();
    QFuture<bool> run = controller.cutClips(fixture().tools);
    while (!run.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!run.result() || controller.done() != clipCount)
        qFatal("cut run failed: %d of %d clips cut; %s", controller.done(), clipCount,
               qPrintable(controller.status().value_or(QStringLiteral("no status"))));
    return ms;
}

QString shellQuote(const QString& arg)
{
    return "'" + QString(arg).replace("'", "'\\''") + "'";
}

double shellRunWith(const QString& folder, project::CutMode mode, int clipCount)
{
    auto project = makeProject(fixture().video, mode, clipCount);
    const output::CutSource source = benchSource();
    const QString encoder = mode == project::CutMode::fast ? "copy" : "libx264";
    QDir().mkpath(folder);
    QStringList scripts;
    int i = 0;
    for (const project::Clip& clip : project::deriveClips(*project)) {
        output::PlannedCut plan {clip.record->key, clip.start, clip.end, clip.text, QString("clip%1.mp4").arg(i)};
        QStringList words {shellQuote(fixture().tools.ffmpeg)};
        for (const QString& a : output::ffmpegCutArgs(source, plan, encoder, QDir(folder).filePath(plan.fileName)))
            words << shellQuote(a);
        const QString script = QDir(folder).filePath(QString("job%1.sh").arg(i++));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write((words.join(' ') + " </dev/null\n").toUtf8());
        scripts << script;
    }
    QElapsedTimer timer;
    timer.start();
    QProcess::execute("sh", QStringList {"-c", "printf '%s\\0' \"$@\" | xargs -0 -P2 -n1 sh", "sh"} + scripts);
    return timer.nsecsElapsed() / 1e6;
}

// Mean milliseconds of the controller and of bare ffmpeg by mode and clip count.
std::map<std::pair<std::string, int>, std::pair<double, double>> g_means;

void cutBench(benchmark::State& state, project::CutMode mode, const char* modeName)
{
    const int clipCount = int(state.range(0));
    double controllerMs = 0;
    double shellMs = 0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        // Alternate which goes first so that the page cache favours neither.
        const QString a = QDir(work.path()).filePath("controller");
        const QString b = QDir(work.path()).filePath("shell");
        if (round++ % 2 == 0) {
            controllerMs += controllerRun(a, mode, clipCount);
            shellMs += shellRunWith(b, mode, clipCount);
        } else {
            shellMs += shellRunWith(b, mode, clipCount);
            controllerMs += controllerRun(a, mode, clipCount);
        }
    }
    const double n = double(state.iterations());
    g_means[{modeName, clipCount}] = {controllerMs / n, shellMs / n};
    state.counters["controller_ms"] = controllerMs / n;
    state.counters["xargs_ms"] = shellMs / n;
    state.counters["ratio"] = controllerMs / shellMs;
    state.counters["extra_ms_per_clip"] = (controllerMs - shellMs) / n / clipCount;
}

const bool registered = [] {
    for (const auto& [name, mode, iterations] :
         {std::tuple {"fast", project::CutMode::fast, 6}, std::tuple {"exact", project::CutMode::exact, 2}})
        for (const int clips : vantrel::bench::sizes({6, 24}))
            benchmark::RegisterBenchmark((std::string("cutBench/") + name).c_str(), cutBench, mode, name)
                ->ArgName("clips")
                ->Arg(clips)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->Apply(vantrel::bench::once);
    return true;
}();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [key, means] : g_means)
        std::printf("cut %s, %d clips: controller %.0f ms, bare ffmpeg lines two at a time %.0f ms: %.2fx\n",
                    key.first.c_str(), key.second, means.first, means.second, means.first / means.second);
    return 0;
}
