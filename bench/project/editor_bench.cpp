// The editor on a project of 10,000 phrases and 2,000 clips: one nudge with its undo step (as a
// key repeats, and back to back), one mark change with regrouping, clips() and marks() after a
// change, one undo and one redo, each against copying the two lists (what an undo step costs at
// least); and the memory that 300 undo steps hold. Then the bulk edits at 1,000, 10,000 and
// 100,000 phrases (clips a fifth of that): deleting a tenth of the phrases, deleting 100 and
// merging 100, against one copy of the two lists of the same size, and their growth from 10,000
// to 100,000 phrases against n log n.
#include "project/background_release.h"
#include "project/editor_controller.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace vantrel::project;

namespace {

vantrel::bench::TimingReporter g_reporter;

// Every clock reading is 2 s after the last, so no two edits coalesce.
class SteppingScheduler : public Scheduler
{
public:
    std::unique_ptr<ScheduledCall> callLater(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
    LocalDateTime localNow() override { return LocalDateTime::now(); }
    std::chrono::steady_clock::time_point steadyNow() override
    {
        m_now += std::chrono::seconds(2);
        return m_now;
    }

private:
    std::chrono::steady_clock::time_point m_now {};
};

std::unique_ptr<Project> bigProject(int n = 10000)
{
    PhraseList phrases;
    for (int i = 1; i <= n; ++i)
        phrases.push_back(makePhrase({i, 2.0 * i, 2.0 * i + 1.5, QStringLiteral("фраза номер %1 из длинной лекции").arg(i), std::nullopt}));
    ClipRecordList clips;
    for (int c = 0; c < n / 5; ++c)
        clips.push_back(makeClipRecord({newClipKey(), {c * 5 + 1, c * 5 + 2, c * 5 + 3}, std::nullopt, std::nullopt}));
    VideoRef video {QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")};
    return std::make_unique<Project>(video, AudioRef {1, 1}, ProjectFields {.phrases = phrases, .clips = clips});
}

struct Bench {
    std::unique_ptr<Project> project = bigProject();
    EditorController editor {*project, [] {}, std::make_shared<SteppingScheduler>()};
};

void BM_CopyLists(benchmark::State& state)
{
    Bench b;
    for (auto _ : state) {
        UndoEntry e {b.project->phrases(), b.project->clips(), b.project->phrasesFrom()};
        benchmark::DoNotOptimize(e);
    }
}

// Back to back: the thread that frees the steps leaving the full history works beside the
// nudges and shares their phrases' counts.
void BM_NudgeWithUndoStep(benchmark::State& state)
{
    Bench b;
    double delta = 0.01;
    for (auto _ : state) {
        b.editor.nudgeEdge(5000, Edge::end, delta);
        delta = -delta;
    }
}

// As a held key nudges, tens of milliseconds apart: what the thread frees is gone before the
// next nudge. The history is full, so every nudge drops its oldest step.
void BM_NudgeAsAKeyRepeats(benchmark::State& state)
{
    Bench b;
    double delta = 0.01;
    for (int i = 0; i < kUndoLimit; ++i) {
        b.editor.nudgeEdge(4000, Edge::end, delta);
        delta = -delta;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Internal::waitForReleases();
        state.ResumeTiming();
        b.editor.nudgeEdge(5000, Edge::end, delta);
        delta = -delta;
    }
}

void BM_SetMarkWithRegroup(benchmark::State& state)
{
    Bench b;
    bool on = true;
    for (auto _ : state) {
        b.editor.setMark({5004, 5005}, on ? Mark::join : Mark::none);
        on = !on;
    }
}

void BM_ClipsAfterChange(benchmark::State& state)
{
    Bench b;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.editor.clips());
}

void BM_MarksAfterChange(benchmark::State& state)
{
    Bench b;
    for (auto _ : state) {
        b.editor.phrasesReplaced(); // drops the cached marks
        benchmark::DoNotOptimize(b.editor.marks());
    }
}

void BM_UndoAndRedo(benchmark::State& state)
{
    Bench b;
    for (int i = 0; i < 10; ++i)
        b.editor.setText(100 + i, QStringLiteral("правка"));
    for (auto _ : state) {
        b.editor.undo();
        b.editor.redo();
    }
}

double us(const char* name)
{
    return g_reporter.seconds(name) * 1e6;
}

void printAgainstCopy(const char* what, const char* name, double divisor = 1.0)
{
    const double ours = us(name) / divisor;
    if (ours > 0 && us("BM_CopyLists") > 0)
        std::printf("%-32s %9.1f us  (list copy %7.1f us, ratio %.1f)\n", what, ours, us("BM_CopyLists"),
                    ours / us("BM_CopyLists"));
}

// Heap bytes that 300 undo steps of single-phrase edits hold.
double undoMegabytes()
{
    auto project = bigProject();
    EditorController editor(*project, [] {}, std::make_shared<SteppingScheduler>());
    Internal::waitForReleases();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 300; ++i)
        editor.nudgeEdge(100 + i * 20, Edge::end, 0.01);
    Internal::waitForReleases(); // what the edits dropped is no longer held
    const size_t after = mallinfo2().uordblks;
    return double(after - before) / (1024.0 * 1024.0);
}

// --- bulk edits by size

constexpr int kSizes[] = {1000, 10000, 100000};

std::string sized(const char* name, int n)
{
    return std::string(name) + "_" + std::to_string(n / 1000) + "k";
}

struct Edit {
    const char* name;
    const char* what;
    // Makes the edit; the undo that follows is not timed.
    void (*run)(EditorController& editor, int n);
};

std::vector<PhraseId> everyKth(int n, int k)
{
    std::vector<PhraseId> ids;
    for (int i = k / 2; i < n; i += k)
        ids.push_back(PhraseId(i + 1));
    return ids;
}

const Edit kEdits[] = {
    {"delete_tenth", "delete a tenth", [](EditorController& e, int n) { e.deletePhrases(everyKth(n, 10)); }},
    {"delete_100", "delete 100", [](EditorController& e, int n) { e.deletePhrases(everyKth(n, n / 100)); }},
    {"merge_100", "merge 100", [](EditorController& e, int n) {
         e.selectIds({PhraseId(n / 2), PhraseId(n / 2 + 99)});
         e.mergeSelected();
     }},
};

void copyListsOfSize(benchmark::State& state, int n)
{
    const auto project = bigProject(n);
    for (auto _ : state) {
        UndoEntry e {project->phrases(), project->clips(), project->phrasesFrom()};
        benchmark::DoNotOptimize(e);
    }
}

void bulkEdit(benchmark::State& state, const Edit* edit, int n)
{
    const auto project = bigProject(n);
    EditorController editor(*project, [] {}, std::make_shared<SteppingScheduler>());
    for (auto _ : state) {
        edit->run(editor, n);
        state.PauseTiming();
        editor.undo(); // the same project for every round, and a short history
        Internal::waitForReleases();
        state.ResumeTiming();
    }
}

void registerBulkEdits()
{
    for (const int n : vantrel::bench::sizes(kSizes)) {
        benchmark::RegisterBenchmark(sized("copy_lists", n).c_str(), copyListsOfSize, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()->Apply(vantrel::bench::once);
        for (const Edit& edit : kEdits)
            benchmark::RegisterBenchmark(sized(edit.name, n).c_str(), bulkEdit, &edit, n)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()->Apply(vantrel::bench::once);
    }
}

void printBulkEdits()
{
    std::printf("bulk edits (clips a fifth of the phrases), against one copy of the two lists:\n");
    for (const Edit& edit : kEdits) {
        for (const int n : kSizes) {
            const double ours = g_reporter.seconds(sized(edit.name, n));
            const double copy = g_reporter.seconds(sized("copy_lists", n));
            if (ours > 0 && copy > 0)
                std::printf("  %-15s %6d phrases: %9.3f ms  (list copy %7.3f ms, ratio %.1f)\n", edit.what, n,
                            ours * 1e3, copy * 1e3, ours / copy);
        }
        const double at10k = g_reporter.seconds(sized(edit.name, 10000));
        const double at100k = g_reporter.seconds(sized(edit.name, 100000));
        const double nLogN = 10.0 * std::log(100000.0) / std::log(10000.0);
        if (at10k > 0 && at100k > 0)
            std::printf("  %-15s growth 10k -> 100k: %.1fx, n log n %.1fx: ratio %.2f (n^2: 100x)\n", edit.what,
                        at100k / at10k, nLogN, at100k / at10k / nLogN);
    }
}

} // namespace

BENCHMARK(BM_CopyLists)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_NudgeWithUndoStep)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_NudgeAsAKeyRepeats)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_SetMarkWithRegroup)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_ClipsAfterChange)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_MarksAfterChange)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_UndoAndRedo)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerBulkEdits();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    std::printf("editor: 10000 phrases, 2000 clips\n");
    printAgainstCopy("nudge as a key repeats", "BM_NudgeAsAKeyRepeats");
    printAgainstCopy("nudges back to back", "BM_NudgeWithUndoStep");
    printAgainstCopy("setMark with regrouping", "BM_SetMarkWithRegroup");
    printAgainstCopy("clips() after a change", "BM_ClipsAfterChange");
    printAgainstCopy("marks() after a change", "BM_MarksAfterChange");
    printAgainstCopy("one undo (half of undo+redo)", "BM_UndoAndRedo", 2.0);
    std::printf("300 undo steps hold %.1f MB\n", undoMegabytes());
    printBulkEdits();
    return 0;
}
