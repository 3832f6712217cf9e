/*
 * Drives an EditorController over an in-memory Project and checks what reaches the user: phrases,
 * clip records, selection, undo history, signals and save calls. The fixture owns a fake clock, a
 * project and a controller, and rebuilds the last two for a fresh case, so edits go in through the
 * controller and results are read back from the project. Time moves when a test advances the
 * clock, which decides whether nudges share an undo step. Table-driven cases pin exact results,
 * while two seeded random tests compare whole states, one against its own undo history and one
 * against a twin project edited in small steps. Changes made directly on the project bypass the
 * history, and several tests use that to set up data at undo depth 0.
 */
#include "fake_scheduler.h"

#include "project/background_release.h"
#include "project/editor_controller.h"
#include "test_event_loop.h"

#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using namespace vantrel::project;
using namespace std::chrono_literals;
using vantrel::project::testing::FakeScheduler;

namespace {

// Short form of a phrase for test tables. The default text lets cases that are about times leave
// it out.
struct P {
    PhraseId id;
    // Seconds from the start of the video, as the controller takes and returns them.
    double start, end;
    const char* text = "w";
};

using Ids = std::vector<PhraseId>;
using Span = std::pair<double, double>;

// Members are destroyed in reverse order, so the controller goes before the project it was given
// by reference. Keep ed declared after project.
struct Editor : ::testing::Test {
    std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();
    std::unique_ptr<Project> project;
    std::unique_ptr<EditorController> ed;
    int saves = 0;

    // Starts over with a new project and controller, so one test can run many cases, each from
    // undo depth 0. The clock is not replaced and keeps its time. Phrases begin without an
    // original text and records without pads.
    void make(const std::vector<P>& phrases, const std::vector<Ids>& clips = {})
    {
        // The save callback counts into the fixture, not into the controller, so the count has to
        // be zeroed here for each new project.
        saves = 0;
        PhraseList list;
        for (const P& p : phrases)
            list.push_back(makePhrase({p.id, p.start, p.end, QString::fromUtf8(p.text), std::nullopt}));
        ClipRecordList records;
        for (const Ids& ids : clips)
            records.push_back(makeClipRecord({newClipKey(), ids, std::nullopt, std::nullopt}));
        VideoRef video {QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")};
        project = std::make_unique<Project>(video, std::nullopt, ProjectFields {.phrases = list, .clips = records});
        ed = std::make_unique<EditorController>(*project, [this] { ++saves; }, clock);
    }
    // Phrases 1..n, one second each with a gap of 0.5 s.
    void makeRow(int n, const std::vector<Ids>& clips = {})
    {
        std::vector<P> phrases;
        // Phrase 1 is 0 to 1, phrase 2 is 1.5 to 2.5, phrase 3 is 3 to 4. These times are exact in
        // binary, so spans can be compared with ==.
        for (int i = 1; i <= n; ++i)
            phrases.push_back({i, 1.5 * (i - 1), 1.5 * (i - 1) + 1.0, "w"});
        make(phrases, clips);
    }

    std::vector<Ids> clipIds() const
    {
        std::vector<Ids> out;
        for (const auto& r : project->clips())
            out.push_back(r->phraseIds);
        return out;
    }
    // Keys in record order, so the index matches that of clipIds().
    std::vector<QString> clipKeys() const
    {
        std::vector<QString> out;
        for (const auto& r : project->clips())
            out.push_back(r->key);
        return out;
    }
    std::vector<Span> spans() const
    {
        std::vector<Span> out;
        for (const auto& p : project->phrases())
            out.emplace_back(p->start, p->end);
        return out;
    }
    Ids ids() const
    {
        Ids out;
        for (const auto& p : project->phrases())
            out.push_back(p->id);
        return out;
    }
    // The id must exist: the lookup result is dereferenced unchecked.
    QString text(PhraseId id) const { return project->phraseById(id)->text; }
};

} // namespace

// ------------------------------------------------------------------------------------------------
// History

TEST_F(Editor, NudgesOfOneEdgeCoalesceWithinTheWindow)
{
    makeRow(3);
    const auto before = spans();
    ed->nudgeEdge(1, Edge::end, 0.01);
    clock->advance(1100ms);
    // 1.1 s after the first nudge is still inside the window, while the 1.2 s pause further down
    // is outside it. The limit lies between the two.
    ed->nudgeEdge(1, Edge::end, 0.01);
    EXPECT_EQ(ed->undoDepth(), 1);
    ed->undo();
    EXPECT_EQ(spans(), before);

    // A held key: every 0.5 s for 10 s is one step; a pause of 1.2 s starts the next.
    for (int i = 0; i < 20; ++i) {
        // Twenty nudges span far more than one window, yet stay one step, because the window is
        // counted from the last nudge and not from the first.
        ed->nudgeEdge(2, Edge::start, -0.001);
        clock->advance(500ms);
    }
    // The undo above left depth 0, so this single step is the whole held key.
    EXPECT_EQ(ed->undoDepth(), 1);
    // The loop ended with an advance of 0.5 s after its last nudge; these 0.7 s complete the
    // pause.
    clock->advance(700ms); // 1.2 s since the last nudge
    ed->nudgeEdge(2, Edge::start, -0.001);
    EXPECT_EQ(ed->undoDepth(), 2);

    // Another edge has another key.
    ed->nudgeEdge(2, Edge::end, 0.001);
    EXPECT_EQ(ed->undoDepth(), 3);

    // After an undo the same key starts a new step.
    ed->undo();
    // No time has passed since the last nudge of this edge, so only the undo between them can keep
    // the two apart. Depth goes 3, 2, then 3 again.
    ed->nudgeEdge(2, Edge::end, 0.001);
    EXPECT_EQ(ed->undoDepth(), 3);
    EXPECT_FALSE(ed->canRedo());
}

TEST_F(Editor, ThreeHundredAndOneEditsAllowThreeHundredUndos)
{
    makeRow(1);
    // The clock stands still here, so this also shows that text edits are not coalesced as nudges
    // are.
    for (int i = 1; i <= 301; ++i)
        ed->setText(1, QStringLiteral("text %1").arg(i));
    // Each step holds the state before its edit. The 301st edit pushes out the first step, the one
    // holding the text "w", so the oldest state undo can reach is "text 1".
    EXPECT_EQ(ed->undoDepth(), 300);
    int undos = 0;
    while (ed->canUndo()) {
        ed->undo();
        ++undos;
    }
    EXPECT_EQ(undos, 300);
    EXPECT_EQ(text(1), QStringLiteral("text 1")); // the state before the first edit is gone
    EXPECT_EQ(ed->redoDepth(), 300);
    // A new edit ends the redo branch, however long it is.
    ed->setText(1, QStringLiteral("new"));
    EXPECT_FALSE(ed->canRedo());
}

// A step that leaves the history (past the 300th, the redo steps an edit ends, the whole
// history of a controller that goes) is freed on the releasing thread: held there, its phrases
// stay alive after the call has returned.
TEST_F(Editor, StepsThatLeaveTheHistoryAreFreedOffTheCallingThread)
{
    // The two callbacks capture by reference, so they act on the project and controller that
    // makeRow() builds just before they run.
    struct Case {
        const char* what;
        // Makes a phrase that only the step about to leave holds besides the test.
        std::function<PhrasePtr()> prepare;
        std::function<void()> drop;
    };
    const Case cases[] = {
        {"the oldest of 301 steps",
         [&] {
             // Taken before the edit: afterwards the project holds a new phrase 1, and this one
             // lives on in the first undo step.
             const PhrasePtr first = project->phrases()[0];
             ed->setText(1, QStringLiteral("changed")); // the first step alone keeps the old phrase 1
             // 299 edits after the first one fill the history to exactly 300, so the next edit
             // drops the oldest step. They touch phrase 2 so that no later step holds the old
             // phrase 1.
             for (int i = 1; i < 300; ++i)
                 ed->setText(2, QStringLiteral("more %1").arg(i));
             return first;
         },
         [&] { ed->setText(2, QStringLiteral("the 301st since")); }},
        {"the redo steps an edit ends",
         [&] {
             ed->setText(1, QStringLiteral("undone"));
             // After the undo below, this edited phrase is no longer in the project and is held by
             // the redo step alone.
             const PhrasePtr undone = project->phrases()[0];
             ed->undo();
             return undone;
         },
         [&] { ed->setText(2, QStringLiteral("new")); }},
        {"the history of a controller that goes",
         [&] {
             const PhrasePtr first = project->phrases()[0];
             ed->setText(1, QStringLiteral("changed"));
             return first;
         },
         [&] { ed.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeRow(2);
        const PhrasePtr kept = c.prepare();
        // One reference is the test's and one is the history's. Any other count would make the
        // checks below meaningless.
        ASSERT_EQ(kept.use_count(), 2);
        {
            // While this object lives, the releasing thread frees nothing, so a count that falls
            // during the hold can only come from the calling thread. It has to be destroyed before
            // the wait below, hence the inner block.
            const Internal::ReleaseHold hold;
            c.drop();
            EXPECT_EQ(kept.use_count(), 2) << "freed by the call itself";
        }
        // The release happens on another thread at no fixed moment, so the test polls for it
        // instead of checking once.
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return kept.use_count() == 1; }));
    }
}

TEST_F(Editor, UndoRestoresPhrasesClipsAndTheirSourceButNotTheSelectionOrTextSource)
{
    makeRow(4, {{2, 3}});
    TextSource speech;
    speech.kind = TextSourceKind::speech;
    // Set on the project directly, so it makes no undo step and belongs to the starting state.
    project->setPhrasesFrom(speech);
    const PhraseList phrases = project->phrases();
    const ClipRecordList clips = project->clips();

    ed->selectIds({2, 3});
    ed->deleteSelection();
    EXPECT_EQ(ids(), (Ids {1, 4}));
    // The only record named just the two deleted phrases, and a record left without ids is
    // removed.
    EXPECT_TRUE(project->clips().empty());
    // Saves the present state as a step by hand, as needed before changing the project from
    // outside. phrasesReplaced() then tells the controller about the change.
    ed->pushUndo();
    project->setPhrasesFrom(std::nullopt);
    TextSource file;
    file.kind = TextSourceKind::subtitleFile;
    project->setTextSource(file);
    ed->phrasesReplaced();

    ed->undo();
    // The first undo takes back the cleared phrasesFrom, the second the delete.
    ed->undo();
    EXPECT_EQ(project->phrases(), phrases); // the same shared values
    EXPECT_EQ(project->clips(), clips);
    EXPECT_EQ(project->phrasesFrom(), speech);
    // The text source is not part of a step, so the value set after pushUndo() survives both
    // undos.
    EXPECT_EQ(project->textSource().kind, TextSourceKind::subtitleFile);
    EXPECT_EQ(ed->selectedIds(), (Ids {4})); // the focus after the delete, not the deleted ones

    // Goes forward over the delete only; the second redo step is still waiting.
    ed->redo();
    EXPECT_EQ(ids(), (Ids {1, 4}));
    ed->selectIds({1, 4});
    ed->undo(); // brings 2 and 3 back; the selection stays as it is
    ed->redo(); // they are gone again and the selection keeps 1 and 4
    EXPECT_EQ(ed->selectedIds(), (Ids {1, 4}));
}

namespace {

// A copy of everything an undo step covers, held by value. Project lists hold shared pointers,
// which would differ between two projects that reached the same content by separate edits.
struct State {
    std::vector<Phrase> phrases;
    std::vector<ClipRecord> clips;
    std::optional<TextSource> phrasesFrom;
    bool operator==(const State&) const = default;
};

State stateOf(const Project& p)
{
    State s;
    for (const auto& x : p.phrases())
        s.phrases.push_back(*x);
    for (const auto& x : p.clips())
        s.clips.push_back(*x);
    s.phrasesFrom = p.phrasesFrom();
    return s;
}

} // namespace

TEST_F(Editor, RandomEditsUndoAndRedoThroughEveryState)
{
    std::vector<P> start;
    for (int i = 1; i <= 120; ++i)
        start.push_back({i, 2.0 * (i - 1), 2.0 * (i - 1) + 1.5, "раз два три четыре"});
    // Three records of different lengths give the clip operations something to act on from the
    // first step.
    make(start, {{3, 4, 5}, {10}, {20, 21}});

    // The seed is constant, so a failing step number can be reproduced by running the same build
    // again.
    std::mt19937 rng(4105);
    // Picks a present phrase about nine times in ten and otherwise an absent id, so that every
    // operation also meets ids it has to ignore. An empty list is caught first because the
    // remainder by its size would divide by zero.
    auto anyId = [&]() -> PhraseId {
        const auto& list = project->phrases();
        if (list.empty() || rng() % 10 == 0)
            return PhraseId(1000 + rng() % 5); // no such phrase
        return list[rng() % list.size()]->id;
    };
    // One to four ids in random order, possibly repeated or absent.
    auto someIds = [&] {
        Ids out;
        for (int k = 1 + int(rng() % 4); k > 0; --k)
            out.push_back(anyId());
        return out;
    };
    // states[k] is the project after k undo steps, and states[0] is the start. The walk back at
    // the end relies on this.
    std::vector<State> states {stateOf(*project)};
    // 250 edits of at most one step each stay below the limit of 300, so no step is dropped and
    // undo can reach the very first state.
    for (int step = 0; step < 250; ++step) {
        const int before = ed->undoDepth();
        const double t = double(rng() % 90000) / 1000.0;
        const unsigned op = rng() % 16;
        // Values 12 to 15 wrap to 0 to 3, which gives those four cases two chances in sixteen and
        // the others one.
        switch (op < 12 ? op : op - 12) { // moves, nudges, shifts and merges come more often
        case 0: ed->moveEdge(anyId(), rng() % 2 ? Edge::start : Edge::end, t); break;
        case 1: ed->nudgeEdge(anyId(), rng() % 2 ? Edge::start : Edge::end, (double(rng() % 200) - 100) / 100.0); break;
        case 2: ed->shiftFrom(anyId(), rng() % 4 == 0, (double(rng() % 4000) - 2000) / 1000.0); break;
        case 3: { // a short run, so the list does not melt away
            const PhraseId a = anyId();
            const int i = ed->indexOfPhrase(a);
            // An absent id has index -1 and is paired with the first phrase. Otherwise the partner
            // is the same phrase or one of the next two, clamped to the end of the list.
            const size_t j = i < 0 ? 0 : std::min(project->phrases().size() - 1, size_t(i) + rng() % 3);
            ed->selectIds({a, project->phrases().empty() ? a : project->phrases()[j]->id});
            ed->mergeSelected();
            break;
        }
        case 4: ed->mergeWithNext(anyId()); break;
        case 5: {
            const PhrasePtr p = ed->phraseById(anyId());
            // An absent id yields null. One split in three passes a caret from 0 to 11, which may
            // lie past the end of the text; the time falls anywhere from the start up to 99% of
            // the phrase, so some splits are too near an edge and are refused.
            if (p)
                ed->split(p->id, rng() % 3 ? std::nullopt : std::optional<qsizetype>(rng() % 12),
                          p->start + (p->end - p->start) * double(rng() % 100) / 100.0);
            break;
        }
        case 6: ed->deletePhrases({anyId()}); break;
        case 7: ed->setText(anyId(), QStringLiteral("  текст %1 ").arg(rng() % 5)); break;
        case 8: ed->restoreOriginalText(anyId()); break;
        case 9: ed->setMark(someIds(), Mark(rng() % 4)); break;
        case 10:
            // The record is chosen by a remainder of the list size, so an empty list has to be
            // skipped.
            if (!project->clips().empty())
                ed->setClipPads(project->clips()[rng() % project->clips().size()]->key,
                                rng() % 2 ? std::optional<double>(double(rng() % 10) / 10) : std::nullopt, std::nullopt);
            break;
        case 11:
            if (!project->clips().empty())
                ed->unmarkClip(project->clips()[rng() % project->clips().size()]->key);
            break;
        }
        clock->advance(2s); // no coalescing: one step per changing edit

        ASSERT_LE(ed->undoDepth(), before + 1);
        // An edit either adds one step and a new state, or must leave the content as it was. A
        // change without a step would be lost to undo.
        if (ed->undoDepth() == before + 1)
            states.push_back(stateOf(*project));
        else
            ASSERT_EQ(stateOf(*project), states.back()) << "step " << step << " changed without an undo step";

        // Rules that hold after any edit: phrase ids are unique, phrases are ordered by start
        // (equal starts are allowed), and clip keys are unique.
        QSet<PhraseId> seen;
        double lastStart = -1;
        for (const auto& p : project->phrases()) {
            ASSERT_FALSE(seen.contains(p->id)) << "step " << step;
            seen.insert(p->id);
            ASSERT_GE(p->start, lastStart) << "step " << step;
            lastStart = p->start;
        }
        QSet<QString> keys;
        for (const auto& r : project->clips()) {
            ASSERT_FALSE(keys.contains(r->key)) << "step " << step;
            keys.insert(r->key);
        }
    }
    // Guards against a run that proves little because most edits were refused or the phrases were
    // merged away.
    ASSERT_GT(states.size(), 150u);
    ASSERT_GT(project->phrases().size(), 20u);
    // With 200 states this makes 199 undos, comparing with states[198] down to states[0].
    for (size_t k = states.size() - 1; k > 0; --k) {
        ed->undo();
        ASSERT_EQ(stateOf(*project), states[k - 1]) << "undo to state " << k - 1;
    }
    EXPECT_FALSE(ed->canUndo());
    while (ed->canRedo())
        ed->redo();
    EXPECT_EQ(stateOf(*project), states.back());
}

// Bulk deletes and merges against the same edits made one phrase at a time on a twin project:
// records shared by phrases, repeated ids, stale ids, long records and edited texts.
TEST(EditorBulkEdits, EqualOneAtATimeEdits)
{
    std::mt19937 rng(39);
    PhraseList phrases;
    for (int i = 1; i <= 1500; ++i) {
        Phrase p {i, 2.0 * i, 2.0 * i + 1.5, QStringLiteral("т%1").arg(i), std::nullopt};
        if (rng() % 4 == 0)
            p.originalText = QStringLiteral("о%1").arg(i);
        phrases.push_back(makePhrase(std::move(p)));
    }
    ClipRecordList clips;
    for (int c = 0; c < 300; ++c) {
        // Every thirtieth record has 40 ids, so both long and short records are covered.
        const size_t length = c % 30 == 0 ? 40 : 1 + rng() % 6;
        const PhraseId from = 1 + PhraseId(rng() % 1490);
        Ids ids;
        // About one id in fifteen is stale. The rest come from a band of twelve ids, so a record
        // of 40 must repeat some, and neighbouring records share phrases.
        for (size_t k = 0; k < length; ++k)
            ids.push_back(rng() % 15 == 0 ? PhraseId(9000 + rng() % 3) : from + PhraseId(rng() % 12));
        clips.push_back(makeClipRecord({newClipKey(), ids, c % 7 ? std::nullopt : std::optional<double>(0.2), std::nullopt}));
    }
    const auto created = LocalDateTime::now();
    VideoRef video {QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")};
    // Both projects get the same lists, including clip keys made once above. Keys generated
    // separately would make the states differ from the start.
    Project bulkProject(video, std::nullopt, ProjectFields {.phrases = phrases, .clips = clips, .created = created});
    Project stepProject(video, std::nullopt, ProjectFields {.phrases = phrases, .clips = clips, .created = created});
    const auto clock = std::make_shared<FakeScheduler>();
    EditorController bulk(bulkProject, [] {}, clock);
    EditorController step(stepProject, [] {}, clock);

    std::vector<State> states {stateOf(bulkProject)};
    for (int round = 0; round < 40; ++round) {
        const PhraseList& list = bulkProject.phrases();
        // The merge branch subtracts 30 from this unsigned size, so the list has to stay well
        // above that.
        ASSERT_GT(list.size(), 60u);
        if (round % 2 == 0) {
            Ids doomed;
            for (int k = 1 + int(rng() % 20); k > 0; --k)
                doomed.push_back(list[rng() % list.size()]->id); // unordered, some twice
            doomed.push_back(PhraseId(9000 + rng() % 3));        // in records, but no phrase
            bulk.deletePhrases(doomed);
            // The single deletes take each present id once, while the bulk call was given the list
            // with its repeats.
            QSet<PhraseId> gone;
            for (PhraseId id : doomed)
                if (stepProject.phraseById(id) && !gone.contains(id)) {
                    gone.insert(id);
                    step.deletePhrases({id});
                }
            // The last id is stale and names no phrase, so deletePhrases would not serve here. The
            // bulk delete also strips it from the records, and this call does the same for the
            // twin.
            step.replaceIdInClips(doomed.back(), std::nullopt);
        } else {
            const size_t a = rng() % (list.size() - 30);
            // The index a is at most size - 31 and b at most a + 25, so b stays inside the list.
            const size_t b = a + 1 + rng() % 25;
            const PhraseId first = list[a]->id;
            // Given last phrase first: the merge has to go by list position, not by the order of
            // selection.
            bulk.selectIds({list[b]->id, first});
            ASSERT_TRUE(bulk.mergeSelected());
            // With a = 10 and b = 13 this runs three times, and phrase 10 absorbs its next
            // neighbour each time.
            for (size_t k = a; k < b; ++k)
                ASSERT_TRUE(step.mergeWithNext(first));
            EXPECT_EQ(bulk.selection(), (Ids {first}));
        }
        ASSERT_EQ(stateOf(bulkProject), stateOf(stepProject)) << "round " << round;
        // One step per round however many phrases were touched. The clock is not advanced, so bulk
        // edits in a row are not coalesced either.
        ASSERT_EQ(bulk.undoDepth(), round + 1);
        states.push_back(stateOf(bulkProject));
    }
    for (size_t k = states.size() - 1; k > 0; --k) {
        bulk.undo();
        ASSERT_EQ(stateOf(bulkProject), states[k - 1]) << "undo to state " << k - 1;
    }
}

TEST_F(Editor, NotificationsAndSaves)
{
    makeRow(3, {{1}});
    QSignalSpy changed(ed.get(), &EditorController::changed);
    QSignalSpy selection(ed.get(), &EditorController::selectionChanged);
    QSignalSpy focus(ed.get(), &EditorController::focusedIdChanged);

    ed->selectOnly(2);
    ed->selectOnly(2); // an equal set still notifies the selection, not the focus
    EXPECT_EQ(selection.count(), 2);
    // The second call leaves the focus on 2, so it sends no signal for it.
    EXPECT_EQ(focus.count(), 1);
    ed->toggleSelected(3);
    ed->selectRangeTo(1, ids());
    // Selecting is not a document change: it neither signals one nor saves.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(saves, 0);

    ed->setText(2, QStringLiteral("новый"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(saves, 1);
    ed->setText(2, QStringLiteral("новый")); // no change
    // From here on come values that must be refused whole: no signal, no step, no save. The counts
    // below are still those of the one text edit.
    ed->moveEdge(1, Edge::start, std::nan(""));
    ed->setClipPads(project->clips()[0]->key, INFINITY, std::nullopt);
    ed->shiftFrom(1, true, std::nan(""));
    EXPECT_FALSE(ed->split(1, std::nullopt, std::nan("")));
    // Finite, but past what a millisecond rounding can hold.
    EXPECT_FALSE(ed->moveEdge(3, Edge::end, 1e306));
    // The sum is still a finite double, but times 1000 it passes the largest double, about
    // 1.8e308, and would become infinite.
    EXPECT_FALSE(ed->nudgeEdge(3, Edge::end, 1.7e308));
    ed->shiftFrom(1, true, 1e306);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ed->undoDepth(), 1);

    ed->phrasesReplaced();
    EXPECT_EQ(changed.count(), 2);
    // phrasesReplaced() signals the change but leaves saving to its caller.
    EXPECT_EQ(saves, 1);

    // After this the controller sends no more change signals, but edits still reach the project
    // and the save callback.
    ed->dispose();
    ed->setText(2, QStringLiteral("ещё"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(saves, 2); // the document is still saved
}

// ------------------------------------------------------------------------------------------------
// Selection

TEST_F(Editor, SelectionOperations)
{
    makeRow(7, {{3, 4, 6}});

    ed->selectOnly(2);
    ed->toggleSelected(2); // the only selected phrase
    EXPECT_TRUE(ed->selection().empty());
    EXPECT_FALSE(ed->focusedId());
    // The anchor outlives the empty selection, so a later range can still start from 2.
    EXPECT_EQ(ed->anchorId(), 2);

    ed->selectOnly(5);
    ed->toggleSelected(1);
    // selection() keeps the order of picking; selectedIds() further down gives phrase order.
    EXPECT_EQ(ed->selection(), (Ids {5, 1}));
    EXPECT_EQ(ed->focusedId(), 1);
    ed->toggleSelected(1);
    // Removing the focused phrase hands the focus to one that is still selected.
    EXPECT_EQ(ed->focusedId(), 5);

    ed->selectOnly(2);
    ed->selectRangeTo(5, ids());
    EXPECT_EQ(ed->selection(), (Ids {2, 3, 4, 5}));
    EXPECT_EQ(ed->focusedId(), 5);
    // The anchor stays while the focus moves to the far end, so another range would again start
    // from 2.
    EXPECT_EQ(ed->anchorId(), 2);
    // The anchor 2 is missing from this list as well, so no range can be formed and the target is
    // selected alone, becoming the new anchor.
    ed->selectRangeTo(6, {1, 3, 5}); // 6 is not in the shown list
    EXPECT_EQ(ed->selection(), (Ids {6}));
    EXPECT_EQ(ed->anchorId(), 6);

    // A clip of the phrases at positions 3, 4 and 6 (ids 3, 4, 6).
    ed->selectClip(*project->clips()[0]);
    // The selection runs from the clip's first phrase to its last, so 5 is included although the
    // record skips it.
    EXPECT_EQ(ed->selection(), (Ids {3, 4, 5, 6}));
    EXPECT_EQ(ed->focusedId(), 6);
    EXPECT_EQ(ed->anchorId(), 3);
    EXPECT_FALSE(ed->selectedWholeClip()); // 5 is one more than the clip's
    EXPECT_FALSE(ed->selectedClip());

    ed->selectIds({6, 3, 4});
    EXPECT_EQ(ed->selectedIds(), (Ids {3, 4, 6}));
    // A whole clip needs exactly its phrases selected, in any order. The comparison is between
    // shared pointers, so it must be the project's own record.
    EXPECT_EQ(ed->selectedWholeClip(), project->clips()[0]);
    EXPECT_EQ(ed->selectedClip(), project->clips()[0]);
    EXPECT_EQ(ed->selectionEdgePhrase(Edge::start)->id, 3);
    EXPECT_EQ(ed->selectionEdgePhrase(Edge::end)->id, 6);
    ed->selectIds({3, 4});
    EXPECT_FALSE(ed->selectedWholeClip()); // 6 exists and is not selected
    // selectedClip() is the looser question: part of a clip is enough, as long as no phrase from
    // outside it is selected.
    EXPECT_EQ(ed->selectedClip(), project->clips()[0]);
}

// ------------------------------------------------------------------------------------------------
// Clip marks

TEST_F(Editor, SetMarkRegroupsAndKeepsKeysAndPads)
{
    struct Case {
        const char* what;
        std::vector<Ids> clipsBefore;
        // May be unordered and have gaps. For one joined clip the span is filled: 5 and 2 give 2,
        // 3, 4, 5.
        Ids ids;
        Mark mark;
        std::vector<Ids> clipsAfter;
        // An old key goes to the first new clip that holds one of its phrases and is used once.
        // When {1, 2} and {3, 4} are joined on 2 and 3, {1} keeps the first key, {2, 3} therefore
        // takes the second, and {4} gets a new one.
        std::vector<int> keyFrom; // per new clip: index of the old clip whose key it keeps, -1 for a new key
    } cases[] = {
        {"single on 1 to 3", {}, {1, 2, 3}, Mark::single, {{1}, {2}, {3}}, {-1, -1, -1}},
        {"none on singles", {{1}, {2}, {3}}, {1, 2, 3}, Mark::none, {}, {}},
        {"join on 2 to 5 after a clip 1-2", {{1, 2}}, {2, 3, 4, 5}, Mark::join, {{1}, {2, 3, 4, 5}}, {0, -1}},
        {"join on 2 and 5 with gaps", {}, {5, 2}, Mark::end, {{2, 3, 4, 5}}, {-1}},
        {"single in the middle", {{1, 2, 3}}, {2}, Mark::single, {{1}, {2}, {3}}, {0, -1, -1}},
        {"none in the middle", {{1, 2, 3}}, {2}, Mark::none, {{1}, {3}}, {0, -1}},
        {"join across two clips", {{1, 2}, {3, 4}}, {2, 3}, Mark::join, {{1}, {2, 3}, {4}}, {0, 1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeRow(6, c.clipsBefore);
        ClipRecordList old = project->clips();
        if (!old.empty()) {
            // Pads on the first record show whether they travel with the key. Setting them on the
            // project directly leaves the undo depth at 0.
            old[0] = makeClipRecord({old[0]->key, old[0]->phraseIds, 0.1, 0.2});
            project->setClips(old);
        }
        ed->setMark(c.ids, c.mark);
        EXPECT_EQ(clipIds(), c.clipsAfter);
        ASSERT_EQ(project->clips().size(), c.keyFrom.size());
        for (size_t k = 0; k < c.keyFrom.size(); ++k) {
            const auto& r = project->clips()[k];
            if (c.keyFrom[k] >= 0) {
                EXPECT_EQ(r->key, old[size_t(c.keyFrom[k])]->key) << k;
                EXPECT_EQ(r->padBefore, old[size_t(c.keyFrom[k])]->padBefore) << k;
            } else {
                // A new key must match none of the old ones, including those no longer in use, and
                // it brings no pads.
                for (const auto& o : old)
                    EXPECT_NE(r->key, o->key) << k;
                EXPECT_FALSE(r->padBefore) << k;
            }
        }
        EXPECT_EQ(ed->undoDepth(), 1);
    }
}

TEST_F(Editor, AClipIsBuiltPhraseByPhrase)
{
    makeRow(4);
    ed->setMark({4}, Mark::join); // the last phrase
    ASSERT_EQ(clipIds(), (std::vector<Ids> {{4}}));
    // There is no next phrase to join, so the record is just {4}, but the mark is shown as it was
    // set. The text edit below makes the marks be derived from the records again, and a clip of
    // one phrase reads as single.
    EXPECT_EQ(ed->marks().value(4), Mark::join);
    ed->setText(1, QStringLiteral("x"));
    EXPECT_EQ(ed->marks().value(4), Mark::single);

    makeRow(4);
    ed->setMark({2}, Mark::join);
    const QString key = project->clips().at(0)->key;
    // Phrase 2 still carries its join mark, so 3 is added to that clip, which keeps its key. Each
    // of the two calls is its own undo step.
    ed->setMark({3}, Mark::end);
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{2, 3}}));
    EXPECT_EQ(project->clips()[0]->key, key);
    EXPECT_EQ(ed->undoDepth(), 2);

    // A change between the two steps clears the marks as set.
    makeRow(4);
    ed->setMark({2}, Mark::join);
    ed->setText(4, QStringLiteral("y"));
    // The text edit turned the join on 2 into single, so nothing reaches forward to 3 and it
    // becomes a clip of its own.
    ed->setMark({3}, Mark::end);
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{2}, {3}}));

    // The mark a phrase already shows changes nothing.
    makeRow(3, {{1}});
    ed->setMark({1}, Mark::single);
    EXPECT_EQ(ed->undoDepth(), 0);
    EXPECT_EQ(saves, 0);
}

TEST_F(Editor, ClipEdits)
{
    makeRow(6, {{4, 5, 6}, {5}, {1}});
    // {4, 5, 6} first becomes {4, 4, 6} and then loses the repeat; {5} becomes {4}. Two records
    // may name the same phrase.
    ed->replaceIdInClips(5, 4);
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{4, 6}, {4}, {1}}));
    // No replacement means removal, and the record {1}, now empty, goes with it.
    ed->replaceIdInClips(1, std::nullopt);
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{4, 6}, {4}}));
    // Replacing ids changes the records without adding an undo step.
    EXPECT_EQ(ed->undoDepth(), 0);

    const QString key = project->clips()[0]->key;
    ed->unmarkClip(QStringLiteral("no such key"));
    ed->setClipPads(key, std::nullopt, std::nullopt); // the pads it has
    EXPECT_EQ(ed->undoDepth(), 0);
    ed->setClipPads(key, 0.25, std::nullopt);
    EXPECT_EQ(project->clips()[0]->padBefore, 0.25);
    EXPECT_EQ(project->clips()[0]->key, key);
    EXPECT_EQ(ed->undoDepth(), 1);

    ed->unmarkClip(key);
    EXPECT_EQ(ed->marks().value(6, Mark::none), Mark::none);
    // Phrase 6 was only in the unmarked record. Phrase 4 is still in the other one.
    EXPECT_EQ(ed->clipOfPhrase(6), nullptr);
    // A long record keeps each id once, where it first stands; a record without the id keeps
    // even its repeats.
    makeRow(20, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 2, 18, 3}, {2, 2}});
    // Since 1 already stands first, the 4 simply disappears, and so do the later 2 and 3. The
    // record {2, 2} does not contain 4 and is left alone.
    ed->replaceIdInClips(4, 1);
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {2, 2}}));
}

TEST_F(Editor, MarksFromClips)
{
    const auto rec = [](Ids ids) { return makeClipRecord({newClipKey(), std::move(ids), std::nullopt, std::nullopt}); };
    // The first list gives the phrase order, so {3, 2, 99} is read as 2 then 3, with the absent 99
    // ignored. {98} marks nothing, and {6, 5} overrides the single mark that {5} gave.
    const MarkMap marks = EditorController::marksFromClips({1, 2, 3, 4, 5, 6}, {rec({3, 2, 99}), rec({5}), rec({98}), rec({6, 5})});
    EXPECT_EQ(marks.value(2), Mark::join);
    EXPECT_EQ(marks.value(3), Mark::end);
    EXPECT_EQ(marks.value(5), Mark::join); // the later record wins
    EXPECT_EQ(marks.value(6), Mark::end);
    EXPECT_FALSE(marks.contains(1));
    // An explicit none counts the same as no entry.
    EXPECT_TRUE(EditorController::marksEqual(MarkMap {{1, Mark::none}}, MarkMap {}));
    EXPECT_FALSE(EditorController::marksEqual(MarkMap {{1, Mark::join}}, MarkMap {}));
}

// ------------------------------------------------------------------------------------------------
// Phrase edits

TEST_F(Editor, MoveEdgeBoundsAndPushedNeighbours)
{
    struct Case {
        const char* what;
        std::vector<P> phrases;
        PhraseId id;
        Edge edge;
        double time;
        // The time actually applied after bounds and rounding, or nothing when the move is
        // refused.
        std::optional<double> result;
        std::vector<Span> after;
    } cases[] = {
        {"end pushes the next start", {{1, 1, 2}, {2, 2.5, 3}, {3, 4, 5}}, 1, Edge::end, 2.8, 2.8, {{1, 2.8}, {2.8, 3}, {4, 5}}},
        {"the next keeps 0.05", {{1, 1, 2}, {2, 2.5, 3}, {3, 4, 5}}, 1, Edge::end, 3.9, 3.9, {{1, 3.9}, {3.9, 3.95}, {4, 5}}},
        {"stops before the one beyond", {{1, 1, 2}, {2, 2.5, 3}, {3, 4, 5}}, 1, Edge::end, 5, 3.95, {{1, 3.95}, {3.95, 4}, {4, 5}}},
        {"no bound before the last", {{1, 1, 2}, {2, 2.5, 3}}, 1, Edge::end, 9, 9, {{1, 9}, {9, 9.05}}},
        {"no bound on the last", {{1, 1, 2}, {2, 2.5, 3}}, 2, Edge::end, 99.5, 99.5, {{1, 2}, {2.5, 99.5}}},
        {"first start stops at 0", {{1, 1, 2}, {2, 2.5, 3}}, 1, Edge::start, -3, 0, {{0, 2}, {2.5, 3}}},
        {"second start stops at 0.05", {{1, 1, 2}, {2, 2.5, 3}}, 2, Edge::start, -3, 0.05, {{0, 0.05}, {0.05, 3}}},
        {"end at least start + 0.05", {{1, 1, 2}}, 1, Edge::end, 0.5, 1.05, {{1, 1.05}}},
        {"rounded to milliseconds", {{1, 1, 2}}, 1, Edge::end, 1.23456, 1.235, {{1, 1.235}}},
        {"no phrase", {{1, 1, 2}}, 7, Edge::end, 1.5, std::nullopt, {{1, 2}}},
        {"a start past what a millisecond rounding holds", {{1, 0, 1e306}}, 1, Edge::start, 5e305, std::nullopt, {{0, 1e306}}},
    };
    // In the case that stops before the one beyond, phrase 3 starts at 4 and phrase 2 must keep
    // 0.05, so the end of phrase 1 is held at 4 - 0.05 = 3.95. In the case of the second start,
    // phrase 1 is squeezed to 0 to 0.05, which is why the start cannot go lower.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make(c.phrases);
        EXPECT_EQ(ed->moveEdge(c.id, c.edge, c.time), c.result);
        ASSERT_EQ(spans().size(), c.after.size());
        for (size_t k = 0; k < c.after.size(); ++k) {
            // Bounds come from sums such as 3.9 + 0.05, which need not equal the written decimal
            // exactly.
            EXPECT_NEAR(spans()[k].first, c.after[k].first, 1e-9) << k;
            EXPECT_NEAR(spans()[k].second, c.after[k].second, 1e-9) << k;
        }
    }
    // A move to the present time after rounding adds no step.
    make({{1, 1, 2}});
    // The result is the time the edge has, not a sign that something changed: 2.0004 rounds to 2.0
    // and no step is made.
    EXPECT_EQ(ed->moveEdge(1, Edge::end, 2.0004), 2.0);
    EXPECT_EQ(ed->undoDepth(), 0);
    EXPECT_EQ(saves, 0);
}

TEST_F(Editor, ShiftFrom)
{
    make({{1, 1.0, 1.9}, {2, 2.0, 2.6}, {3, 2.8, 2.95}, {4, 3.0, 4.0}, {5, 5.0, 6.0}});
    // Phrases 4 and 5 move by -0.5. Phrase 4 now starts at 2.5, so phrase 3 is cut to end there
    // and keeps 0.05 by starting at 2.45, and phrase 2 is cut to end at 2.45. Phrase 1 ends at 1.9
    // and is not reached.
    ed->shiftFrom(4, false, -0.5);
    EXPECT_EQ(spans(), (std::vector<Span> {{1.0, 1.9}, {2.0, 2.45}, {2.45, 2.5}, {2.5, 3.5}, {4.5, 5.5}}));

    make({{1, 1.0, 2.0}, {2, 3.0, 4.0}, {3, 5.0, 6.0}});
    // Held so that it starts at 0; the answer is the delta applied, not the one asked for.
    EXPECT_EQ(ed->shiftFrom(2, false, -10), -3.0);
    // With phrase 2 at 0 there is no room left before it, so phrase 1 shrinks to nothing at 0
    // instead of keeping 0.05.
    EXPECT_EQ(spans(), (std::vector<Span> {{0.0, 0.0}, {0.0, 1.0}, {2.0, 3.0}}));
    EXPECT_EQ(ed->shiftFrom(1, false, -1), std::nullopt); // already at 0
    EXPECT_EQ(ed->undoDepth(), 1);

    make({{1, 1.0, 2.0}, {2, 3.0, 4.0}});
    // With the flag set every phrase moves, including those before the given one.
    EXPECT_EQ(ed->shiftFrom(2, true, 0.25), 0.25);
    EXPECT_EQ(spans(), (std::vector<Span> {{1.25, 2.25}, {3.25, 4.25}}));
    EXPECT_EQ(ed->shiftFrom(2, false, 0), std::nullopt);
    EXPECT_EQ(ed->shiftFrom(99, false, 1), std::nullopt);
    // Below half a millisecond the times round back: nothing moves, no step to undo.
    EXPECT_EQ(ed->shiftFrom(2, true, 0.0004), std::nullopt);
    EXPECT_EQ(ed->undoDepth(), 1);
    EXPECT_EQ(saves, 1);
}

TEST_F(Editor, MergesJoinTextsAndClips)
{
    make({{1, 1, 2, "A"}, {2, 2, 3, "B"}, {3, 3, 4, "C"}, {4, 4, 5, "D"}}, {{2, 4}, {3}});
    PhraseList list = project->phrases();
    // Phrase 2 now shows "B2" but has "B" as its original text, so the merge has to join the two
    // texts separately.
    list[1] = makePhrase(list[1]->copyWith(std::nullopt, std::nullopt, QStringLiteral("B2")));
    project->setPhrases(list);

    EXPECT_TRUE(ed->mergeWithNext(1));
    EXPECT_EQ(text(1), QStringLiteral("A B2"));
    // Phrase 1 was never edited, so its text also serves as its original.
    EXPECT_EQ(project->phraseById(1)->originalText, QStringLiteral("A B"));
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{1, 4}, {3}}));

    // Merging runs from the first to the last selected phrase in the list, so unselected ones
    // between them are absorbed too.
    ed->selectIds({1, 4}); // merges 3 between them too
    EXPECT_TRUE(ed->mergeSelected());
    EXPECT_EQ(ids(), (Ids {1}));
    EXPECT_EQ(text(1), QStringLiteral("A B2 C D"));
    EXPECT_EQ(spans(), (std::vector<Span> {{1, 5}}));
    // Both records now name only phrase 1. They stay separate records, as equal contents do not
    // make them one.
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{1}, {1}}));
    EXPECT_EQ(ed->selection(), (Ids {1}));

    const int depth = ed->undoDepth();
    EXPECT_FALSE(ed->mergeWithNext(1)); // the last phrase
    EXPECT_FALSE(ed->mergeSelected());  // one selected, nothing after it
    EXPECT_EQ(ed->undoDepth(), depth);
}

TEST_F(Editor, SplitTextsAndIds)
{
    // The ratio, the split time's place within the phrase, is used when there is no caret or the
    // caret is at either end of the text.
    struct Case {
        const char* text;
        std::optional<qsizetype> caret;
        double ratio;
        const char* left;
        const char* right;
    } cases[] = {
        {"w1 w2 w3 w4", std::nullopt, 0.25, "w1", "w2 w3 w4"},
        {"w1 w2 w3 w4", std::nullopt, 0.9, "w1 w2 w3", "w4"},
        {"w1 w2 w3 w4", std::nullopt, 0.01, "w1", "w2 w3 w4"},
        {"w1 w2 w3", std::nullopt, 0.5, "w1 w2", "w3"}, // 1.5 rounds up
        {"один", std::nullopt, 0.5, "один", "один"},
        {"ab cd", 1, 0.9, "a", "b cd"},
        {"ab cd", 0, 0.9, "ab", "cd"},
        {"ab cd", 5, 0.1, "ab", "cd"},
        {"ab  cd", 3, 0.1, "ab", "cd"},
        {"😀 x", 1, 0.9, "\xED\xA0\xBD", "\xED\xB8\x80 x"}, // UTF-16 units, as the editor counts them
    };
    // Without a caret the words are shared out by word count times ratio, rounded and held so that
    // each side gets at least one: 4 x 0.9 = 3.6 rounds to 4 and is held at 3. A single word
    // cannot be shared and goes to both sides. With a caret inside the text, both parts are
    // trimmed.
    for (const auto& c : cases) {
        const auto [l, r] = EditorController::splitPhraseText(QString::fromUtf8(c.text), c.caret, c.ratio);
        // This row cuts a surrogate pair in half. A lone surrogate has no valid UTF-8 form, so the
        // expected strings cannot be decoded and the halves are checked by UTF-16 units instead.
        if (std::string_view(c.text).starts_with("\xF0")) {
            EXPECT_EQ(l.size(), 1);
            EXPECT_EQ(r, QString::fromUtf8(c.text).mid(1));
            continue;
        }
        EXPECT_EQ(l, QString::fromUtf8(c.left)) << c.text;
        EXPECT_EQ(r, QString::fromUtf8(c.right)) << c.text;
    }

    make({{1, 0, 4, "w1 w2 w3 w4"}, {2, 5, 6, "x"}}, {{1, 2}, {1}});
    // A stale record names id 9: the new phrase must not take it.
    ClipRecordList clips = project->clips();
    clips.push_back(makeClipRecord({newClipKey(), {9}, std::nullopt, std::nullopt}));
    project->setClips(clips);
    // Each part needs at least 0.05 s: 0.04 leaves too little on the left and 3.96 too little on
    // the right.
    EXPECT_FALSE(ed->split(1, std::nullopt, 0.04));
    EXPECT_FALSE(ed->split(1, std::nullopt, 3.96));
    EXPECT_EQ(ed->undoDepth(), 0);
    // The time is rounded to 1.0, a quarter of the phrase, so one of the four words stays on the
    // left.
    const auto newId = ed->split(1, std::nullopt, 1.0004);
    // One above the largest id in use, counting ids that only a record names. Taking 9 would have
    // pulled the new phrase into the stale clip.
    ASSERT_EQ(newId, 10);
    EXPECT_EQ(ids(), (Ids {1, 10, 2}));
    EXPECT_EQ(spans()[0], Span(0, 1.0));
    EXPECT_EQ(spans()[1], Span(1.0, 4));
    EXPECT_EQ(text(1), QStringLiteral("w1"));
    EXPECT_EQ(text(10), QStringLiteral("w2 w3 w4"));
    // The new id is placed right behind the old one in each record that has it, so both halves
    // stay in the clip.
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{1, 10, 2}, {1, 10}, {9}}));
}

// The largest id in use leaves no id above it: the split takes a free one, never a taken one.
TEST_F(Editor, SplitBesideTheLargestIdTakesAFreeOne)
{
    // Adding one to this id would overflow, so the usual choice of the largest plus one is not
    // possible.
    constexpr PhraseId largest = std::numeric_limits<PhraseId>::max();
    make({{1, 0, 4, "w1 w2"}, {largest, 5, 6, "x"}, {3, 7, 8, "y"}}, {{2}});
    const auto newId = ed->split(1, std::nullopt, 2.0);
    ASSERT_TRUE(newId);
    EXPECT_EQ(*newId, 4); // 2 is named by a clip record
    EXPECT_EQ(ids(), (Ids {1, 4, largest, 3}));
    // The search for a free id now passes 4 as well, since the first split took it.
    EXPECT_EQ(ed->split(4, std::nullopt, 3.0), 5);
}

TEST_F(Editor, DeleteMovesTheFocus)
{
    makeRow(4, {{4}, {2, 3}});
    ed->deletePhrases({4});
    EXPECT_EQ(ed->focusedId(), 3); // the phrase that is now last
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{2, 3}}));
    ed->selectIds({2});
    // Phrase 3 moves into the place of the deleted 2 and takes the focus; only when nothing
    // follows does the focus fall back to the new last phrase, as above.
    ed->deleteSelection();
    EXPECT_EQ(ed->selection(), (Ids {3}));
    EXPECT_EQ(clipIds(), (std::vector<Ids> {{3}}));
    ed->deletePhrases({77});
    // The unknown id 77 adds no step, so these are the two deletes before it.
    EXPECT_EQ(ed->undoDepth(), 2);
    ed->deletePhrases({1, 3});
    EXPECT_TRUE(project->phrases().empty());
    EXPECT_FALSE(ed->focusedId());
    EXPECT_TRUE(ed->selection().empty());
    EXPECT_TRUE(project->clips().empty());
}

TEST_F(Editor, SetTextTrimsAndRestores)
{
    make({{1, 0, 1, "раз"}});
    ed->setText(1, QStringLiteral("   "));
    ed->restoreOriginalText(1); // never edited
    // Text that is blank after trimming is refused, and there is no original to go back to yet.
    EXPECT_EQ(ed->undoDepth(), 0);
    ed->setText(1, QStringLiteral("  два \n"));
    EXPECT_EQ(text(1), QStringLiteral("два"));
    // The original is the text before the first edit. The second edit below does not overwrite it,
    // so restoring skips the text between.
    EXPECT_EQ(project->phraseById(1)->originalText, QStringLiteral("раз"));
    ed->setText(1, QStringLiteral("три"));
    ed->restoreOriginalText(1);
    EXPECT_EQ(text(1), QStringLiteral("раз"));
    EXPECT_EQ(project->phraseById(1)->originalText, QStringLiteral("раз"));
    // Two accepted texts and the restore, which is an undoable edit like the others.
    EXPECT_EQ(ed->undoDepth(), 3);
}
