// A selection on the clips tab of the phrase panel: 2,500 phrases, 300 and 1,200 clips, every
// clip cut (its file in the clips folder, its cut record in the project). Against one repaint of
// the clips list, the least a selection has to cost; flat in the number of clips means the same
// figure at 1,200 clips as at 300.
#include "idle_player.h"
#include "timing_reporter.h"

#include "screens/clips/clips_list_view.h"
#include "screens/clips/clips_panel.h"
#include "screens/phrases/phrase_panel.h"
#include "screens/phrases/phrase_player.h"

#include "media/tools/tools_notifier.h"
#include "output/output_controller.h"
#include "project/editor_controller.h"
#include "project/project.h"
#include "smoke.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace vantrel;

namespace {

// The number of clips has to divide this with at least 2 left over per clip, since each clip takes
// two phrases in a row. 2500 / 1200 gives a step of 2 and 2500 / 300 gives 8, so no two clips
// share a phrase.
constexpr int kPhrases = 2500;
// The growth line at the end of main names 300 and 1200 literally, so a change here has to be made
// there too.
constexpr int kClipCounts[] = {300, 1200};

bench::TimingReporter g_reporter;

// A project on disk and the panel showing it. Members are destroyed in reverse order, so the
// window goes first and takes the panel with it, while the output controller, editor, project and
// player that the panel points to still exist. The folder goes last. Moving a member up or down
// changes that order.
struct Fixture {
    explicit Fixture(int clipCount)
    {
        // Opening for writing is what creates the file. It stays empty, and the temporary QFile
        // closes it at the end of its statement.
        const QString video = QDir(dir.path()).filePath(QStringLiteral("lecture.mp4"));
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("project"));
        QFile(video).open(QIODevice::WriteOnly);
        project::PhraseList phrases;
        for (int i = 0; i < kPhrases; ++i)
            phrases.push_back(project::makePhrase(
                {i + 1, 2.8 * i, 2.8 * i + 2.4, QStringLiteral("фраза %1 двухчасовой лекции о дорогах").arg(i + 1), std::nullopt}));
        project::ClipRecordList clips;
        // Spreads the clips over the phrase list. At 300 clips the step is 8, so clip 0 holds
        // phrases 1 and 2, clip 1 holds 9 and 10, and the last holds 2393 and 2394.
        const int step = kPhrases / clipCount;
        for (int c = 0; c < clipCount; ++c)
            clips.push_back(project::makeClipRecord({project::newClipKey(), {c * step + 1, c * step + 2}, std::nullopt, std::nullopt}));
        projectValue = std::make_unique<project::Project>(project::VideoRef {video}, project::AudioRef {1, 1},
                                                          project::ProjectFields {.phrases = phrases, .clips = clips});
        editor = std::make_unique<project::EditorController>(*projectValue, [] {});
        // The video path is captured by value because the controller keeps running this callback's
        // owner after the constructor's locals are gone.
        output = std::make_unique<output::OutputController>(output::OutputEditor::of(*editor), [] {},
                                                            [video] { return output::CutSource {video, 1, 1920, 1080, 25.0}; },
                                                            folder);
        // Every clip cut: its file and its record, as a cut run leaves them.
        QDir().mkpath(output->clipsFolder());
        // The same byte count goes into each file and into its cut record, so the two agree on
        // size.
        const QByteArray bytes(4096, 'x');
        for (const project::Clip& clip : editor->clips()) {
            // The plan ties a clip to its file name and key. Files and records are all in place
            // before the panel is built below, so its first look at the project finds every clip
            // cut.
            const output::PlannedCut plan = output->planCut(clip);
            QFile file(QDir(output->clipsFolder()).filePath(plan.fileName));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.close();
            projectValue->cuts().set(plan.clipKey, output->makeCutRecord(plan, QStringLiteral("libx264"), bytes.size()));
        }
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The panel gets plain pointers to fixture members. Adding it to the layout makes the
        // window its parent and owner, which is why the member is a raw pointer.
        panel = new screens::PhrasePanel({editor.get(), &player, nullptr, output.get(), 0.04, [] {}});
        layout->addWidget(panel);
        window->resize(1000, 700);
        window->show();
        // The tab is switched and the pending show and layout events are handled here, so that the
        // first timed selection doesn't pay for them.
        panel->onTabChanged(true);
        QCoreApplication::processEvents();
        clipsPanel = panel->clipsPanel();
    }

    QTemporaryDir dir;
    bench::IdlePlayer player;
    std::unique_ptr<project::Project> projectValue;
    std::unique_ptr<project::EditorController> editor;
    std::unique_ptr<output::OutputController> output;
    std::unique_ptr<QWidget> window;
    screens::PhrasePanel* panel = nullptr;
    screens::ClipsPanel* clipsPanel = nullptr;
};

// Keyed by clip count and shared by the selection and repaint benchmarks. main empties it by hand,
// because a global is otherwise destroyed after main has returned and the application is gone.
std::map<int, std::unique_ptr<Fixture>> g_fixtures;

Fixture& fixture(int clips)
{
    // The first request for a count inserts an empty pointer and fills it, and later requests get
    // the same fixture back.
    std::unique_ptr<Fixture>& f = g_fixtures[clips];
    if (!f)
        f = std::make_unique<Fixture>(clips);
    return *f;
}

std::string named(const char* name, int clips)
{
    return std::string(name) + "_" + std::to_string(clips);
}

// A click on a row as the list makes it, then what the event loop does with it (the paint).
void selection(benchmark::State& state, int clips)
{
    // Fetched before the loop, so building the project stays out of the timing.
    Fixture& f = fixture(clips);
    int row = 0;
    for (auto _ : state) {
        // The row goes 3, 4, 3, 4, so each pass selects a different clip from the one before.
        // Selecting the same row again might cost far less than a real change.
        row = row == 3 ? 4 : 3;
        // A copy, so the argument doesn't depend on the panel's list while the selection is being
        // handled.
        const project::Clip clip = f.clipsPanel->clips()[std::size_t(row)];
        f.clipsPanel->selectClipAndSeek(clip);
        QCoreApplication::processEvents();
    }
}

void repaint(benchmark::State& state, int clips)
{
    Fixture& f = fixture(clips);
    // repaint() paints before it returns, whereas update() would only queue the paint, so no event
    // processing is needed here.
    for (auto _ : state)
        f.clipsPanel->list()->viewport()->repaint();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Stores a fixed search result before any fixture exists, so the panels start with tools known
    // and the benchmark doesn't depend on what is installed.
    media::toolsNotifier().store(media::toolsNotifier().beginSearch(),
                                 media::MediaTools {QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/ffprobe"),
                                                    QStringLiteral("ffmpeg"), {QStringLiteral("libx264")}, QStringLiteral("path")});
    for (const int clips : vantrel::bench::sizes(kClipCounts)) {
        benchmark::RegisterBenchmark(named("selection", clips).c_str(), selection, clips)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()->Apply(vantrel::bench::once);
        benchmark::RegisterBenchmark(named("list_repaint", clips).c_str(), repaint, clips)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()->Apply(vantrel::bench::once);
    }
    // Takes the benchmark flags out of argv. Registration may come before it, but has to be
    // finished before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    std::printf("a selection on the clips tab, %d phrases, every clip cut:\n", kPhrases);
    // Goes through both counts even when a smoke run registered 300 alone. The test for positive
    // figures drops a pair with a missing time and keeps zero out of the division.
    for (const int clips : kClipCounts) {
        const double ours = g_reporter.seconds(named("selection", clips));
        const double paint = g_reporter.seconds(named("list_repaint", clips));
        if (ours > 0 && paint > 0)
            std::printf("  %5d clips: %7.3f ms  (one repaint of the list %6.3f ms, ratio %.1f)\n", clips, ours * 1e3,
                        paint * 1e3, ours / paint);
    }
    const double at300 = g_reporter.seconds(named("selection", 300));
    const double at1200 = g_reporter.seconds(named("selection", 1200));
    if (at300 > 0 && at1200 > 0)
        std::printf("  growth 300 -> 1200 clips: %.2fx (flat: 1x)\n", at1200 / at300);
    g_fixtures.clear();
    return 0;
}
