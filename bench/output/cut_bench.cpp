// Cutting through the controller against the same ffmpeg command lines run two at a time by
// xargs -P2: the controller should add nothing but process start-up.
#include "output/cut_args.h"
#include "output/output_controller.h"
#include "project/clip.h"
#include "project/project.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

using namespace vantrel;

namespace {

constexpr int kClips = 6;

struct Fixture {
    QTemporaryDir dir;
    QString video;
    media::MediaTools tools;

    Fixture()
    {
        video = QDir(dir.path()).filePath("source.mp4");
        tools.ffmpeg = QStandardPaths::findExecutable("ffmpeg");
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

std::unique_ptr<project::Project> makeProject(const QString& video, project::CutMode mode)
{
    project::PhraseList phrases;
    project::ClipRecordList clips;
    for (int i = 0; i < kClips; ++i) {
        phrases.push_back(project::makePhrase({i + 1, 3.0 + i * 9.0, 8.0 + i * 9.0, QString("Фраза %1").arg(i + 1)}));
        clips.push_back(project::makeClipRecord({project::newClipKey(), {i + 1}, 0.0, 0.0}));
    }
    return std::make_unique<project::Project>(
        project::VideoRef {video}, std::nullopt,
        project::ProjectFields {.cutMode = mode, .phrases = phrases, .clips = clips});
}

double controllerRun(const QString& folder, project::CutMode mode)
{
    auto project = makeProject(fixture().video, mode);
    output::OutputEditor editor {[&]() -> project::Project& { return *project; },
                                 [&] { return project::deriveClips(*project); }};
    const output::CutSource source {fixture().video, 1, 1280, 720, 25.0};
    output::OutputController controller(editor, [] {}, [&] { return source; }, folder);
    QElapsedTimer timer;
    timer.start();
    QFuture<bool> run = controller.cutClips(fixture().tools);
    while (!run.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!run.result() || controller.done() != kClips)
        qFatal("cut run failed");
    return ms;
}

QString shellQuote(const QString& arg)
{
    return "'" + QString(arg).replace("'", "'\\''") + "'";
}

double shellRunWith(const QString& folder, project::CutMode mode)
{
    auto project = makeProject(fixture().video, mode);
    const output::CutSource source {fixture().video, 1, 1280, 720, 25.0};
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

void cutBench(benchmark::State& state, project::CutMode mode)
{
    double controllerMs = 0;
    double shellMs = 0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        // Alternate which goes first so that the page cache favours neither.
        const QString a = QDir(work.path()).filePath("controller");
        const QString b = QDir(work.path()).filePath("shell");
        if (round++ % 2 == 0) {
            controllerMs += controllerRun(a, mode);
            shellMs += shellRunWith(b, mode);
        } else {
            shellMs += shellRunWith(b, mode);
            controllerMs += controllerRun(a, mode);
        }
    }
    const double n = double(state.iterations());
    state.counters["controller_ms"] = controllerMs / n;
    state.counters["xargs_ms"] = shellMs / n;
    state.counters["ratio"] = controllerMs / shellMs;
    state.counters["extra_ms_per_clip"] = (controllerMs - shellMs) / n / kClips;
}

} // namespace

BENCHMARK_CAPTURE(cutBench, fast, project::CutMode::fast)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK_CAPTURE(cutBench, exact, project::CutMode::exact)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
