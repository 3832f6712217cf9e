// Cutting through the controller (with the check of every written clip and, for a transport
// stream, the look for its key frames) against the very ffmpeg command lines it runs, run two at
// a time by xargs -P2, each followed by a sync of the clips folder as the controller does: the
// controller should add little more than process start-up. An MP4 in both modes and a DVB-like
// MPEG-TS in fast mode; main prints the ratios of the wall time and of the CPU time.
#include "foundation/formatters.h"
#include "media/probe/media_probe.h"
#include "output/cut_args.h"
#include "output/key_frame_scan.h"
#include "output/output_controller.h"
#include "project/clip.h"
#include "project/project.h"
#include "project/video_fingerprint.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// Waits on the event loop, as the program does, until the future has its result.
template <typename T>
T awaitResult(const QFuture<T>& future)
{
    QEventLoop loop;
    auto done = QFuture<T>(future).then(&loop, [&loop](T) { loop.quit(); });
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

struct Fixture {
    QTemporaryDir dir;
    media::MediaTools tools;
    std::map<std::string, output::CutSource> sources;

    Fixture()
    {
        tools.ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        tools.ffprobe = QStandardPaths::findExecutable("ffprobe");
        tools.encoders = {"libx264"};
        const QStringList input {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=60", "-f",
                                 "lavfi", "-i", "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=60",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p",
                                 "-shortest"};
        // A TV recording: MPEG-TS with MP2 sound and a start time that is not 0.
        for (const auto& [name, tail] : {std::pair {"mp4", QStringList {"-c:a", "aac", "source.mp4"}},
                                         std::pair {"ts", QStringList {"-c:a", "mp2", "-f", "mpegts", "source.ts"}}}) {
            const QString video = QDir(dir.path()).filePath(tail.last());
            QProcess::execute(tools.ffmpeg, input + tail.mid(0, tail.size() - 1) + QStringList {video});
            sources[name] = output::cutSourceOf(video, 1, awaitResult(media::probeMedia(tools, video)));
        }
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
    // The cut checks the video against the project's record, as a project opened from disk has it.
    static std::map<QString, project::VideoRef> recorded;
    if (!recorded.contains(video))
        recorded.emplace(video, awaitResult(project::makeVideoRef(video)));
    return std::make_unique<project::Project>(
        recorded.at(video), std::nullopt,
        project::ProjectFields {.cutMode = mode, .phrases = phrases, .clips = clips});
}

// Milliseconds of CPU of this process and of its children that have ended.
double cpuMs()
{
    double ms = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage {};
        getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            ms += double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000;
    }
    return ms;
}

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

Cost controllerRun(const QString& folder, const output::CutSource& source, project::CutMode mode, int clipCount)
{
    auto project = makeProject(source.videoPath, mode, clipCount);
    output::OutputEditor editor {[&]() -> project::Project& { return *project; },
                                 [&] { return project::deriveClips(*project); }};
    output::OutputController controller(editor, [] {}, [&] { return source; }, folder);
    const double cpu = cpuMs();
    QElapsedTimer timer;
    timer.start();
    const bool ok = awaitResult(controller.cutClips(fixture().tools));
    const Cost cost {timer.nsecsElapsed() / 1e6, cpuMs() - cpu};
    if (!ok || controller.done() != clipCount)
        qFatal("cut run failed: %d of %d clips cut; %s", controller.done(), clipCount,
               qPrintable(controller.status().value_or(QStringLiteral("no status"))));
    return cost;
}

QString shellQuote(const QString& arg)
{
    return "'" + QString(arg).replace("'", "'\\''") + "'";
}

// The controller's own command lines: with the key frame before each clip where it looks for one.
Cost shellRunWith(const QString& folder, const output::CutSource& source, project::CutMode mode, int clipCount)
{
    auto project = makeProject(source.videoPath, mode, clipCount);
    const QString encoder = mode == project::CutMode::fast ? "copy" : "libx264";
    const std::vector<project::Clip> clips = project::deriveClips(*project);
    std::vector<std::optional<output::KeyFrame>> keys(clips.size());
    if (output::seeksByTimestamps(source)) {
        std::vector<double> starts;
        for (const project::Clip& clip : clips)
            starts.push_back(foundation::roundToMs(clip.start));
        QEventLoop loop;
        output::findKeyFramesBefore(fixture().tools, source, starts, &loop,
                                    [&](std::vector<std::optional<output::KeyFrame>> found) {
                                        keys = std::move(found);
                                        loop.quit();
                                    });
        loop.exec();
    }
    QDir().mkpath(folder);
    QStringList scripts;
    for (size_t i = 0; i < clips.size(); ++i) {
        const project::Clip& clip = clips[i];
        output::PlannedCut plan {clip.record->key, foundation::roundToMs(clip.start), foundation::roundToMs(clip.end),
                                 clip.text, QString("clip%1.mp4").arg(i)};
        QStringList words {shellQuote(fixture().tools.ffmpeg)};
        for (const QString& a : output::ffmpegCutArgs(source, plan, encoder, QDir(folder).filePath(plan.fileName), keys[i]))
            words << shellQuote(a);
        const QString script = QDir(folder).filePath(QString("job%1.sh").arg(i));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write((words.join(' ') + " </dev/null && sync " + shellQuote(folder) + "\n").toUtf8());
        scripts << script;
    }
    const double cpu = cpuMs();
    QElapsedTimer timer;
    timer.start();
    QProcess::execute("sh", QStringList {"-c", "printf '%s\\0' \"$@\" | xargs -0 -P2 -n1 sh", "sh"} + scripts);
    return {timer.nsecsElapsed() / 1e6, cpuMs() - cpu};
}

// Mean costs of the controller and of the bare lines by source, mode and clip count.
std::map<std::tuple<std::string, std::string, int>, std::pair<Cost, Cost>> g_means;

void cutBench(benchmark::State& state, const std::string& sourceName, project::CutMode mode, const char* modeName)
{
    const int clipCount = int(state.range(0));
    const output::CutSource& source = fixture().sources.at(sourceName);
    Cost controller;
    Cost shell;
    const auto add = [](Cost& sum, const Cost& one) {
        sum.wallMs += one.wallMs;
        sum.cpuMs += one.cpuMs;
    };
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        // Alternate which goes first so that the page cache favours neither.
        const QString a = QDir(work.path()).filePath("controller");
        const QString b = QDir(work.path()).filePath("shell");
        if (round++ % 2 == 0) {
            add(controller, controllerRun(a, source, mode, clipCount));
            add(shell, shellRunWith(b, source, mode, clipCount));
        } else {
            add(shell, shellRunWith(b, source, mode, clipCount));
            add(controller, controllerRun(a, source, mode, clipCount));
        }
    }
    const double n = double(state.iterations());
    g_means[{sourceName, modeName, clipCount}] = {{controller.wallMs / n, controller.cpuMs / n},
                                                  {shell.wallMs / n, shell.cpuMs / n}};
    state.counters["controller_ms"] = controller.wallMs / n;
    state.counters["xargs_ms"] = shell.wallMs / n;
    state.counters["ratio"] = controller.wallMs / shell.wallMs;
    state.counters["cpu_ratio"] = controller.cpuMs / shell.cpuMs;
    state.counters["extra_ms_per_clip"] = (controller.wallMs - shell.wallMs) / n / clipCount;
}

const bool registered = [] {
    for (const auto& [source, name, mode, iterations, counts] :
         {std::tuple {"mp4", "fast", project::CutMode::fast, 6, vantrel::bench::sizes({6, 24})},
          std::tuple {"mp4", "exact", project::CutMode::exact, 2, vantrel::bench::sizes({6, 24})},
          std::tuple {"ts", "fast", project::CutMode::fast, 6, vantrel::bench::sizes({6, 10, 24})}})
        for (const int clips : counts)
            benchmark::RegisterBenchmark((std::string("cutBench/") + source + "/" + name).c_str(), cutBench,
                                         std::string(source), mode, name)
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
    for (const auto& [key, means] : g_means) {
        const auto& [source, mode, clips] = key;
        const auto& [controller, shell] = means;
        std::printf("cut %s %s, %d clips: controller %.0f ms (CPU %.0f ms), its ffmpeg lines bare two at a time %.0f ms "
                    "(CPU %.0f ms): %.2fx, CPU %.2fx\n",
                    source.c_str(), mode.c_str(), clips, controller.wallMs, controller.cpuMs, shell.wallMs, shell.cpuMs,
                    controller.wallMs / shell.wallMs, controller.cpuMs / shell.cpuMs);
    }
    return 0;
}
