/*
 * Checks how phrase edges are moved to the pauses around speech, from the arithmetic up to the
 * editor command. Peaks become an envelope of 100 levels a second, findPauseEdges looks in it for
 * the nearest pause on either side of a phrase, and EditorController applies the edges found as
 * one undoable edit. The envelopes are synthetic blocks of loud and quiet frames, so the expected
 * edges can be worked out by hand. The Snap fixture replaces the audio with a Track and counts
 * saves through the editor's callback.
 */
#include "fake_scheduler.h"

#include "project/editor_controller.h"
#include "project/level_envelope.h"
#include "project/pause_edges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>

namespace vantrel::project {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PauseEdges; elsewhere a failed check would print raw bytes.
void PrintTo(const PauseEdges& edges, std::ostream* os)
{
    const auto text = [](const std::optional<double>& t) { return t ? std::to_string(*t) : std::string("none"); };
    *os << "{start " << text(edges.start) << ", end " << text(edges.end) << "}";
}
} // namespace vantrel::project

using namespace vantrel::project;
using vantrel::media::BucketPeaks;
using vantrel::project::testing::FakeScheduler;

namespace {

constexpr float kQuiet = 0.005f; // below the lowest noise level of 1/127
constexpr float kSpeech = 0.5f;

// An envelope from (level, seconds) segments, 100 frames a second, beginning at `start`.
LevelEnvelope envelopeOf(std::initializer_list<std::pair<float, double>> segments, double start = 0)
{
    LevelEnvelope envelope {start, {}};
    // Rounding matters: 2.05 · 100 is slightly below 205 in a double, and plain truncation would
    // drop a frame and shift everything after it.
    for (const auto& [level, seconds] : segments)
        envelope.values.insert(envelope.values.end(), size_t(std::llround(seconds * 100)), level);
    return envelope;
}

TEST(Percentile, IndexRoundedHalfAway)
{
    // The index is (n − 1) · q on the sorted values. For five values, 0.1 gives 0.4 and so index
    // 0, and 0.9 gives 3.6 and so index 4. The input is unsorted to show that its order does not
    // matter.
    const std::vector<float> values {5, 1, 3, 2, 4};
    EXPECT_EQ(percentile(values, 0.1), 1);
    EXPECT_EQ(percentile(values, 0.9), 5);
    EXPECT_EQ(percentile(values, 0.5), 3);
    // An empty list gives 0 instead of reading past its end.
    EXPECT_EQ(percentile(std::vector<float> {}, 0.9), 0);
    // (6 − 1) · 0.1 = 0.5 goes up to index 1.
    EXPECT_EQ(percentile(std::vector<float> {9, 8, 7, 6, 5, 4}, 0.1), 5);
}

TEST(NearestCandidate, EarlierWinsATie)
{
    // The envelope begins at 1.0 s, so frame 50 lies at 1.0 + 50 / 100 = 1.5 s.
    const LevelEnvelope envelope {1.0, std::vector<float>(300, 0)};
    EXPECT_EQ(nearestCandidate(envelope, {}, 2.0), std::nullopt);
    EXPECT_EQ(nearestCandidate(envelope, {50, 150}, 2.0), 50);  // 1.5 and 2.5: both 0.5 away
    EXPECT_EQ(nearestCandidate(envelope, {150, 50}, 2.0), 150); // the earlier in the list
    // Frame 120 is at 2.2 s, 0.05 away; frame 140 is at 2.4 s, 0.15 away.
    EXPECT_EQ(nearestCandidate(envelope, {50, 120, 140}, 2.25), 120);
    EXPECT_EQ(frameAt(envelope, 1.125), 13); // half a frame rounds away from zero
    // The index is not clamped: a time before the envelope gives a negative frame, so it must be
    // checked before it is used as a subscript.
    EXPECT_EQ(frameAt(envelope, 0.875), -13);
}

TEST(FindPauseEdges, Cases)
{
    // Stands for a phrase with none after it, so the end has no upper bound.
    const double inf = std::numeric_limits<double>::infinity();
    // Quiet 0–1 s, speech 1–2 s, a pause of 0.3 s, speech 2.3–5.3 s, quiet to 6.3 s.
    const LevelEnvelope afterPause =
        envelopeOf({{kQuiet, 1}, {kSpeech, 1}, {0.01f, 0.3}, {kSpeech, 3}, {kQuiet, 1}});
    const LevelEnvelope shortPause =
        envelopeOf({{kQuiet, 1}, {kSpeech, 1}, {0.01f, 0.09}, {kSpeech, 3}, {kQuiet, 1}});
    // Speech 1–3 s between quiet stretches.
    const LevelEnvelope ending = envelopeOf({{kQuiet, 1}, {kSpeech, 2}, {kQuiet, 2}});
    // Pauses end at 1.5 s and 2.5 s, both 0.5 s from a start at 2.0 s.
    const LevelEnvelope twoPauses =
        envelopeOf({{kQuiet, 1}, {kSpeech, 0.4}, {kQuiet, 0.1}, {kSpeech, 0.9}, {kQuiet, 0.1}, {kSpeech, 2}, {kQuiet, 1}});
    // One burst of three loud frames, 2.05–2.08 s.
    const LevelEnvelope burst = envelopeOf({{kQuiet, 2.05}, {kSpeech, 0.03}, {kQuiet, 2}});

    struct Case {
        const char* name;
        // Some cases bind a temporary here. Brace initialisation of the aggregate keeps it alive
        // as long as the array; giving Case a constructor would leave the reference dangling.
        const LevelEnvelope& envelope;
        double start, end, prevEnd, nextStart;
        PauseEdges expected;
    };
    // A start goes 0.02 s before the speech and an end 0.02 s after it: speech from 2.3 s gives
    // 2.28, speech up to 3.0 s gives 3.02. Distance is measured to the speech itself, before that
    // margin: 0.5 s is still in reach and 2.81 − 2.3 = 0.51 is not. In the burst case the bounds
    // turn 2.03 and 2.10 into 2.045 and 2.085, only 0.04 apart, so both edges are dropped.
    const Case cases[] = {
        {"steady silence", envelopeOf({{kQuiet, 6}}), 2, 4, 0, inf, {}},
        {"start 0.25 s after a pause of 0.3 s", afterPause, 2.55, 4.5, 0, inf, {2.28, std::nullopt}},
        {"a pause of 0.09 s is not enough", shortPause, 2.54, 4.5, 0, inf, {}},
        {"never before the previous end", afterPause, 2.55, 4.5, 2.29, inf, {2.29, std::nullopt}},
        {"previous end past the pause", afterPause, 2.55, 4.5, 2.31, inf, {}},
        {"end just after the last loud frame", ending, 1.1, 2.8, 0, inf, {0.98, 3.02}},
        {"never after the next start", ending, 1.1, 2.8, 0, 3.01, {0.98, 3.01}},
        {"start candidate farther than the reach", afterPause, 2.81, 4.5, 0, inf, {}},
        {"start candidate past end − 0.05", afterPause, 2.0, 2.34, 0, inf, {}},
        {"equal distance: the earlier pause", twoPauses, 2.0, 3.5, 0, inf, {1.48, std::nullopt}},
        {"edges closer than 0.05 s", burst, 2.0, 2.1, 2.045, 2.085, {}},
        {"no frames inside", ending, 7, 8, 0, inf, {}},
        {"empty envelope", LevelEnvelope {}, 1, 2, 0, inf, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findPauseEdges(c.envelope, c.start, c.end, c.prevEnd, c.nextStart), c.expected) << c.name;

    // Without the clamps the burst gives both edges.
    EXPECT_EQ(findPauseEdges(burst, 2.0, 2.1, 0, inf), (PauseEdges {2.03, 2.1}));
    // At the end of the audio the search works on the frames there are.
    const LevelEnvelope cut = envelopeOf({{kQuiet, 1}, {kSpeech, 1}, {kQuiet, 0.15}});
    // Only 0.15 s of quiet follows the speech, yet it is enough for an end at 2.02.
    EXPECT_EQ(findPauseEdges(cut, 1.1, 1.9, 0, inf), (PauseEdges {0.98, 2.02}));
}

TEST(LevelEnvelope, FromBucketPeaks)
{
    // A bucket holds 3000 frames, 30 s. Frame 2999 gets a minimum of −127 so that the join between
    // buckets 0 and 1 shows in the values.
    std::map<int, BucketPeaks> buckets;
    buckets[0].minima.assign(3000, -10);
    buckets[0].maxima.assign(3000, 20);
    buckets[0].minima[2999] = -127;
    buckets[1].minima.assign(50, -30);
    buckets[1].maxima.assign(50, 0);
    // Returns null for a bucket that is not there. Pointers into a std::map stay valid while other
    // entries are added.
    const vantrel::media::BucketLookup lookup = [&](int b) -> const BucketPeaks* {
        const auto it = buckets.find(b);
        return it == buckets.end() ? nullptr : &it->second;
    };

    const auto envelope = levelEnvelope(lookup, 29.985, 31);
    ASSERT_TRUE(envelope);
    // The start is rounded down to a whole frame: 29.985 s falls in frame 2998, which begins at
    // 29.98.
    EXPECT_DOUBLE_EQ(envelope->start, 29.98);
    ASSERT_EQ(envelope->values.size(), 52u) << "two frames of bucket 0, then bucket 1 ends after 50";
    // A level is the larger of |minimum| and |maximum| over 127, so −10 and 20 give 20 / 127, and
    // −30 and 0 give 30 / 127.
    EXPECT_FLOAT_EQ(envelope->values[0], 20 / 127.0f);
    EXPECT_FLOAT_EQ(envelope->values[1], 1.0f);
    EXPECT_FLOAT_EQ(envelope->values[2], 30 / 127.0f);

    // A start before zero is moved to 0, which leaves frames 0 to 2.
    const auto head = levelEnvelope(lookup, -2, 0.03);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->start, 0);
    EXPECT_EQ(head->values.size(), 3u);

    // A short bucket just ends the envelope early, but a missing one gives no envelope at all, so
    // unread audio is not taken for silence.
    EXPECT_FALSE(levelEnvelope(lookup, 61, 62)) << "bucket 2 is missing";
    EXPECT_FALSE(levelEnvelope(lookup, 5, 5));
    EXPECT_FALSE(levelEnvelope(lookup, std::numeric_limits<double>::quiet_NaN(), 5));
}

// A whole track of levels, sliced for each phrase; the range in `unread` has no peaks.
struct Track {
    LevelEnvelope levels;
    // The default range lies before zero and so overlaps no request within the track.
    std::pair<double, double> unread {-1, -1};

    LevelSource source() const
    {
        // The lambda keeps a pointer to this Track, which must outlive the source.
        return [this](double from, double to) -> std::optional<LevelEnvelope> {
            if (from < unread.second && to > unread.first)
                return std::nullopt;
            const auto first = size_t(std::llround(from * 100));
            const auto stop = std::min(levels.values.size(), size_t(std::llround(to * 100)));
            LevelEnvelope slice {double(first) / 100, {}};
            // Past the end of the track the slice is empty but present, which is a different
            // answer from peaks that are not read.
            if (first < stop)
                slice.values.assign(levels.values.begin() + std::ptrdiff_t(first), levels.values.begin() + std::ptrdiff_t(stop));
            return slice;
        };
    }
};

// The editor refers to the project, so it is declared after it and destroyed first.
struct Snap : ::testing::Test {
    std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();
    std::unique_ptr<Project> project;
    std::unique_ptr<EditorController> editor;
    int saves = 0;
    // Speech at 1–2, 3–4, 10–11 and 20–21 s (whose peaks are missing), quiet between.
    Track track {envelopeOf({{kQuiet, 1}, {kSpeech, 1}, {kQuiet, 1}, {kSpeech, 1}, {kQuiet, 6}, {kSpeech, 1},
                             {kQuiet, 9}, {kSpeech, 1}, {kQuiet, 2}}),
                 {20.4, 20.5}};

    void SetUp() override
    {
        PhraseList phrases;
        // Phrases 1 and 2 sit inside their speech, 3 lies in the quiet between 4 and 10 s, 4
        // already has the 0.02 s margins around 10–11 s, and 5 covers the unread range.
        const std::vector<std::pair<double, double>> spans {{1.1, 1.9}, {3.1, 3.9}, {8.0, 8.5}, {9.98, 11.02}, {20.1, 20.9}};
        for (size_t i = 0; i < spans.size(); ++i)
            phrases.push_back(makePhrase({PhraseId(i + 1), spans[i].first, spans[i].second,
                                          QStringLiteral("фраза %1").arg(i + 1), QStringLiteral("исходная")}));
        project = std::make_unique<Project>(VideoRef {QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")}, AudioRef {1, 1},
                                            ProjectFields {.phrases = phrases});
        editor = std::make_unique<EditorController>(*project, [this] { ++saves; }, clock);
    }
    std::vector<std::pair<double, double>> spans() const
    {
        std::vector<std::pair<double, double>> out;
        for (const auto& p : project->phrases())
            out.emplace_back(p->start, p->end);
        return out;
    }
};

TEST_F(Snap, OneRunIsOneUndoStep)
{
    const auto before = spans();
    const SnapResult result = editor->snapPhrasesToPauses({1, 2, 3, 4, 5}, track.source());
    // Phrases 1 and 2 move, 4 is already in place, 3 has no pause edge near it and 5 has no
    // levels.
    EXPECT_EQ(result, (SnapResult {.moved = 2, .already = 1, .noPauseIds = {3}, .unread = 1}));
    EXPECT_EQ(spans(), (std::vector<std::pair<double, double>> {{0.98, 2.02}, {2.98, 4.02}, {8.0, 8.5}, {9.98, 11.02}, {20.1, 20.9}}));
    EXPECT_EQ(project->phrases()[0]->text, "фраза 1");
    EXPECT_EQ(project->phrases()[0]->originalText, "исходная");
    EXPECT_EQ(editor->undoDepth(), 1);
    EXPECT_EQ(saves, 1);

    // Nothing left to move: no step, no save.
    const SnapResult again = editor->snapPhrasesToPauses({1, 2, 4}, track.source());
    EXPECT_EQ(again, (SnapResult {.already = 3}));
    EXPECT_EQ(editor->undoDepth(), 1);
    EXPECT_EQ(saves, 1);

    editor->undo();
    EXPECT_EQ(spans(), before);
}

TEST_F(Snap, OnlyTheChosenPhrasesMove)
{
    const SnapResult result = editor->snapPhrasesToPauses({2}, track.source());
    EXPECT_EQ(result.moved, 1);
    EXPECT_EQ(spans()[0], (std::pair<double, double> {1.1, 1.9}));
    EXPECT_EQ(spans()[1], (std::pair<double, double> {2.98, 4.02}));

    // Without a level source a chosen phrase counts as unread, and the call still returns
    // normally.
    const SnapResult none = editor->snapPhrasesToPauses({1}, nullptr);
    EXPECT_EQ(none.unread, 1);
}

} // namespace
