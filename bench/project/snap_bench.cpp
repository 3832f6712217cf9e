// Snap to pauses over peaks held in memory: every phrase of a 2-hour track (about 2,500) and
// 10,000 phrases, each against building the same level envelopes alone (what any snap must
// read); and moving 2,000 clip records onto 10,000 new phrases, against numbering those
// phrases from their drafts (the step the replacement takes just before).
#include "project/clip_remap.h"
#include "project/editor_controller.h"
#include "project/level_envelope.h"
#include "project/pause_edges.h"
#include "project/phrases_from_words.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

using namespace vantrel;
using namespace vantrel::project;

namespace {

// Measures two editing steps on made-up data in memory, each beside a reference that does a known
// part of the work. A Lecture holds peaks with a regular rhythm of speech and pause, the phrases
// laid over them and a source of levels; the snap benchmarks give all of this to an editor, while
// their references call the level source directly. Remap holds the old and new phrases for the
// other pair. main builds the three inputs before the run, so no timing includes them, and then
// looks the results up by benchmark name.
bench::TimingReporter g_reporter;

// Gives the editor a scheduler that drops delayed calls and a steady clock that stands still, so
// no timer work can fall into a measurement.
class NoTimers : public Scheduler
{
public:
    std::unique_ptr<ScheduledCall> callLater(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
    LocalDateTime localNow() override { return LocalDateTime::now(); }
    std::chrono::steady_clock::time_point steadyNow() override { return {}; }
};

// Speech of `speech` seconds, then a pause of `pause` seconds, over and over; the phrases sit
// 0.07 s inside each stretch of speech, so every one has edges to move.
struct Lecture {
    // The peaks of the whole track in order, kPeaksPerBucket to an element; the last element may
    // be shorter or empty.
    std::vector<media::BucketPeaks> buckets;
    PhraseList phrases;
    std::vector<PhraseId> ids;

    Lecture(int count, double speech, double pause)
    {
        const double period = speech + pause;
        // A second has 100 peaks. The 400 extra ones cover the 1 s of quiet at the start and 3 s
        // past the last period, so a window reaching 2 s beyond the last phrase still lies within
        // the track.
        const auto peaks = size_t(std::ceil(count * period * 100)) + 400;
        buckets.resize(peaks / media::kPeaksPerBucket + 1);
        for (size_t i = 0; i < peaks; ++i) {
            const double t = double(i) / 100;
            // With a period of 2.88 s and 2.3 s of speech, t = 3.2 is 2.2 s into its period and
            // counts as speech, while t = 3.5 is 2.5 s in and counts as a pause.
            const bool speaking = t >= 1.0 && std::fmod(t - 1.0, period) < speech;
            // Speech wavers between 0.3 and 0.6; pauses keep a little noise.
            const auto level = speaking ? std::int8_t(40 + (i * 7919) % 37) : std::int8_t(1 + i % 2);
            media::BucketPeaks& b = buckets[i / media::kPeaksPerBucket];
            // Minimum and maximum mirror each other. The level is at most 40 + 36 = 76, so both
            // fit in an int8.
            b.minima.push_back(std::int8_t(-level));
            b.maxima.push_back(level);
        }
        for (int k = 0; k < count; ++k) {
            // For the first phrase, speech runs from 1.0 to 3.3 s and the phrase from 1.07 to 3.23
            // s.
            const double start = 1.0 + k * period;
            phrases.push_back(makePhrase({k + 1, start + 0.07, start + speech - 0.07, QStringLiteral("фраза"), std::nullopt}));
            ids.push_back(k + 1);
        }
    }
    // The returned function keeps a pointer to this object and hands out pointers into buckets, so
    // the Lecture must outlive it and must not move. Indexes outside the track, negative ones
    // included, give null.
    media::BucketLookup lookup() const
    {
        return [this](int b) { return b >= 0 && size_t(b) < buckets.size() ? &buckets[size_t(b)] : nullptr; };
    }
    // The lambda owns its copy of the lookup, but that copy still points to this Lecture, so the
    // same lifetime rule holds.
    LevelSource levels() const
    {
        return [lookup = lookup()](double from, double to) { return levelEnvelope(lookup, from, to); };
    }
};

const Lecture& twoHours()
{
    static const Lecture l(2500, 2.3, 0.58); // 2,500 × 2.88 s = 2 h
    return l;
}
// The same rhythm as twoHours() with four times the phrases: 28,800 s, or 8 hours.
const Lecture& tenThousand()
{
    static const Lecture l(10000, 2.3, 0.58);
    return l;
}

// Each round snaps a new project made from the lecture's phrases, because a second snap of the
// same project would start from edges already moved. Building it is kept out of the time.
void snapAll(benchmark::State& state, const Lecture& lecture)
{
    int moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Project project(VideoRef {QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")}, AudioRef {1, 1},
                        ProjectFields {.phrases = lecture.phrases});
        EditorController editor(project, [] {}, std::make_shared<NoTimers>());
        state.ResumeTiming();
        moved = editor.snapPhrasesToPauses(lecture.ids, lecture.levels()).moved;
    }
    // Each phrase was laid out with edges to move, so a smaller count means the time covers less
    // work than intended. This only warns; the result is still reported.
    if (moved != int(lecture.ids.size()))
        std::fprintf(stderr, "only %d of %zu phrases moved\n", moved, lecture.ids.size());
}

// Asks for the levels of each phrase with 2 s on either side, cut off at the start of the track:
// the first phrase, 1.07 to 3.23 s, reads from 0 to 5.23 s.
void envelopesOnly(benchmark::State& state, const Lecture& lecture)
{
    const LevelSource levels = lecture.levels();
    for (auto _ : state)
        for (const PhrasePtr& p : lecture.phrases)
            benchmark::DoNotOptimize(levels(std::max(0.0, p->start - 2), p->end + 2));
}

void BM_Snap2h(benchmark::State& s) { snapAll(s, twoHours()); }
void BM_Envelopes2h(benchmark::State& s) { envelopesOnly(s, twoHours()); }
void BM_Snap10k(benchmark::State& s) { snapAll(s, tenThousand()); }
void BM_Envelopes10k(benchmark::State& s) { envelopesOnly(s, tenThousand()); }

struct Remap {
    PhraseList oldPhrases;
    ClipRecordList clips;
    PhraseDrafts drafts;
    PhraseList newPhrases;

    // Clips take the first three of every five old phrases, so phrases 4 and 5 of each group
    // belong to no clip. The new phrases straddle the old borders: the first, 0.25 to 2.15 s,
    // shares 1.35 s with old phrase 1 and 0.15 s with old phrase 2.
    Remap()
    {
        for (int i = 0; i < 10000; ++i)
            oldPhrases.push_back(makePhrase({i + 1, 2.0 * i, 2.0 * i + 1.6, QStringLiteral("старая"), std::nullopt}));
        for (int c = 0; c < 2000; ++c)
            clips.push_back(makeClipRecord({newClipKey(), {c * 5 + 1, c * 5 + 2, c * 5 + 3}, std::nullopt, std::nullopt}));
        // New phrases cut at other places: 10,000 of 1.9 s, shifted by a quarter second.
        for (int i = 0; i < 10000; ++i)
            drafts.push_back({2.0 * i + 0.25, 2.0 * i + 2.15, QStringLiteral("новая")});
        // The drafts stay in the struct because the reference benchmark turns the same ones into
        // phrases again.
        newPhrases = phrasesFromDrafts(drafts);
    }
};

const Remap& remap()
{
    static const Remap r;
    return r;
}

void BM_Remap(benchmark::State& state)
{
    const Remap& r = remap();
    for (auto _ : state)
        benchmark::DoNotOptimize(remapClipMarks(r.oldPhrases, r.clips, r.newPhrases));
}

void BM_PhrasesFromDrafts(benchmark::State& state)
{
    const Remap& r = remap();
    for (auto _ : state)
        benchmark::DoNotOptimize(phrasesFromDrafts(r.drafts));
}

} // namespace

BENCHMARK(BM_Snap2h)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
BENCHMARK(BM_Envelopes2h)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
BENCHMARK(BM_Snap10k)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
BENCHMARK(BM_Envelopes10k)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
BENCHMARK(BM_Remap)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
BENCHMARK(BM_PhrasesFromDrafts)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    twoHours();
    tenThousand();
    remap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    // Prints a line only when both times are above zero. The aim is printed beside the time but
    // not compared with it, so a slow run does not change the exit code.
    const auto line = [](const char* what, const char* name, const char* reference, double aimMs) {
        const double s = g_reporter.seconds(name);
        const double r = g_reporter.seconds(reference);
        if (s > 0 && r > 0)
            std::printf("%s: %.1f ms (aim under %.0f ms), %.2fx of %s\n", what, s * 1e3, aimMs, s / r, reference);
    };
    // The aims for the two snaps allow the same 0.04 ms a phrase: 100 ms for 2,500 and 400 ms for
    // 10,000.
    line("snap 2 h, ~2,500 phrases", "BM_Snap2h", "BM_Envelopes2h", 100);
    line("snap 10,000 phrases", "BM_Snap10k", "BM_Envelopes10k", 400);
    line("remap 2,000 clips onto 10,000 phrases", "BM_Remap", "BM_PhrasesFromDrafts", 50);
    return 0;
}
