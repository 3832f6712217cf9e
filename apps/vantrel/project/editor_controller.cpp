/*
 * Applies edits to a project's phrases and clip records and keeps the selection, undo history and
 * clip marks in step with them. An edit checks its input, opens an undo step with beginStep, swaps
 * in new lists through putPhrases and putClips, and ends in finishEdit, which closes the step and
 * tells the listeners. The first swap of a list inside a step moves the old list into the newest
 * undo entry, so beginStep must come before the swaps it is to undo. Phrases and records are
 * replaced, not changed in place, so lists and undo entries can share the untouched ones. Marks
 * are derived from the records on demand and cached; setMark goes the other way and rebuilds the
 * records from marks.
 */
#include "project/editor_controller.h"
#include "project/phrase_id_allocator.h"
#include "project/project_paths.h"

#include "foundation/formatters.h"
#include "project/background_release.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::project {

using foundation::roundToMs;

namespace {

// Guards the times that callers pass in: a NaN would slip through the range checks, since
// comparisons with it are false.
bool finite(double v)
{
    return std::isfinite(v);
}

// No value counts as valid here, because setClipPads takes an absent pad as a legal setting.
bool finiteOrNone(const std::optional<double>& v)
{
    return !v || std::isfinite(*v);
}

bool contains(const std::vector<PhraseId>& ids, PhraseId id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

// An empty onChanged is allowed, as it is tested before each call. The scheduler is used without a
// test when a step is opened, so it must not be null.
EditorController::EditorController(Project& project, std::function<void()> onChanged,
                                   std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), m_project(project), m_onChanged(std::move(onChanged)), m_scheduler(std::move(scheduler))
{
}

// Both stacks are moved out here instead of being destroyed with the other members, since a long
// history can hold many lists.
EditorController::~EditorController()
{
    releaseInBackground(std::move(m_undo));
    releaseInBackground(std::move(m_redo));
}

// ------------------------------------------------------------------------------------------------
// Selection

void EditorController::setFocusedId(std::optional<PhraseId> id)
{
    // Setting the same focus again emits nothing, unlike setSelection, which emits on each call
    // even if the ids are equal.
    if (m_focusedId == id)
        return;
    m_focusedId = id;
    if (!m_disposed)
        emit focusedIdChanged();
}

void EditorController::setSelection(std::vector<PhraseId> ids)
{
    m_selection = std::move(ids);
    if (!m_disposed)
        emit selectionChanged();
}

std::vector<PhraseId> EditorController::phraseIds() const
{
    std::vector<PhraseId> ids;
    ids.reserve(m_project.phrases().size());
    for (const PhrasePtr& p : m_project.phrases())
        ids.push_back(p->id);
    return ids;
}

void EditorController::selectOnly(PhraseId id)
{
    // Focus changes before the selection, so a slot connected directly to focusedIdChanged still
    // sees the old selection.
    setFocusedId(id);
    setSelection({id});
    m_anchorId = id;
}

// Selects the ids from the anchor to id, in either direction. The anchor stays where it is, so a
// further call pivots on it: with the anchor at index 2, a call for index 5 selects 2 to 5, and
// one for index 0 then selects 0 to 2.
void EditorController::selectRangeTo(PhraseId id, const std::vector<PhraseId>& orderedIds)
{
    const PhraseId start = m_anchorId ? *m_anchorId : m_focusedId ? *m_focusedId : id;
    const auto from = std::find(orderedIds.begin(), orderedIds.end(), start);
    const auto to = std::find(orderedIds.begin(), orderedIds.end(), id);
    // The anchor can be an id that is no longer in the list, as pruneSelection leaves it alone.
    // The range then shrinks to the one phrase, which also becomes the new anchor.
    if (from == orderedIds.end() || to == orderedIds.end()) {
        selectOnly(id);
        return;
    }
    // Both iterators were checked against end above, so hi + 1 is at most end.
    const auto [lo, hi] = std::minmax(from, to);
    setSelection(std::vector<PhraseId>(lo, hi + 1));
    setFocusedId(id);
}

// Adds or removes one id. With focus on 4 and an empty selection, toggling 7 gives {4, 7} with
// focus on 7; toggling 7 again gives {4} with focus back on 4.
void EditorController::toggleSelected(PhraseId id)
{
    std::vector<PhraseId> ids = m_selection;
    // The focused phrase counts as selected even when it is not in m_selection, as in selectedIds,
    // so it has to join the set before the toggle or it would be lost.
    if (m_focusedId && !contains(ids, *m_focusedId))
        ids.push_back(*m_focusedId);
    const bool had = contains(ids, id);
    if (had)
        std::erase(ids, id);
    else
        ids.push_back(id);
    const std::optional<PhraseId> focus = !had ? std::optional<PhraseId>(id)
                                               : ids.empty() ? std::nullopt : std::optional<PhraseId>(ids.back());
    setSelection(std::move(ids));
    setFocusedId(focus);
    m_anchorId = id;
}

// Selects the stretch from the clip's first remaining phrase to its last, in project order.
// Phrases that lie between them are selected too, even if the record does not name them.
void EditorController::selectClip(const ClipRecord& record)
{
    std::vector<PhraseId> ids;
    for (const PhrasePtr& p : m_project.phrases())
        if (contains(record.phraseIds, p->id))
            ids.push_back(p->id);
    if (ids.empty())
        return;
    selectOnly(ids.front());
    if (ids.size() >= 2)
        selectRangeTo(ids.back(), phraseIds());
}

// Keeps the ids in the given order and drops repeats. The first id takes both focus and anchor; an
// empty list leaves the selection as it was.
void EditorController::selectIds(const std::vector<PhraseId>& ids)
{
    if (ids.empty())
        return;
    std::vector<PhraseId> unique;
    QSet<PhraseId> seen;
    for (PhraseId id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.push_back(id);
        }
    setFocusedId(ids.front());
    setSelection(std::move(unique));
    m_anchorId = ids.front();
}

// Has to run after the new phrase list is in the project, because it tests the ids against that
// list. Signals go out only for what really changed.
void EditorController::pruneSelection()
{
    QSet<PhraseId> existing;
    for (const PhrasePtr& p : m_project.phrases())
        existing.insert(p->id);
    if (m_focusedId && !existing.contains(*m_focusedId))
        setFocusedId(std::nullopt);
    std::vector<PhraseId> kept;
    for (PhraseId id : m_selection)
        if (existing.contains(id))
            kept.push_back(id);
    if (kept.size() != m_selection.size())
        setSelection(std::move(kept));
}

// ------------------------------------------------------------------------------------------------
// Queries

std::vector<PhraseId> EditorController::selectedIds() const
{
    // The result is the selection plus the focused phrase, in project order and not in the order
    // of clicking. Ids without a phrase drop out, so callers can use front and back as the outer
    // phrases.
    QSet<PhraseId> chosen(m_selection.begin(), m_selection.end());
    if (m_focusedId)
        chosen.insert(*m_focusedId);
    std::vector<PhraseId> out;
    if (chosen.isEmpty())
        return out;
    for (const PhrasePtr& p : m_project.phrases())
        if (chosen.contains(p->id))
            out.push_back(p->id);
    return out;
}

PhrasePtr EditorController::phraseById(std::optional<PhraseId> id) const
{
    return id ? m_project.phraseById(*id) : nullptr;
}

PhrasePtr EditorController::selectionEdgePhrase(Edge edge) const
{
    const auto ids = selectedIds();
    if (ids.empty())
        return nullptr;
    return phraseById(edge == Edge::start ? ids.front() : ids.back());
}

// Gives -1 for an unknown id. The index holds only until the phrase list is next replaced or
// sorted.
int EditorController::indexOfPhrase(PhraseId id) const
{
    const auto& phrases = m_project.phrases();
    for (size_t i = 0; i < phrases.size(); ++i)
        if (phrases[i]->id == id)
            return int(i);
    return -1;
}

ClipRecordPtr EditorController::clipOfPhrase(PhraseId id) const
{
    for (const ClipRecordPtr& r : m_project.clips())
        if (contains(r->phraseIds, id))
            return r;
    return nullptr;
}

// Gives a clip when all selected phrases belong to it; a part of the clip is enough.
// selectedWholeClip asks for all of its phrases.
ClipRecordPtr EditorController::selectedClip() const
{
    const auto ids = selectedIds();
    if (ids.empty())
        return nullptr;
    ClipRecordPtr record = clipOfPhrase(ids.front());
    if (!record)
        return nullptr;
    for (PhraseId id : ids)
        if (!contains(record->phraseIds, id))
            return nullptr;
    return record;
}

ClipRecordPtr EditorController::selectedWholeClip() const
{
    const auto ids = selectedIds();
    if (ids.empty())
        return nullptr;
    ClipRecordPtr record = clipOfPhrase(ids.front());
    if (!record)
        return nullptr;
    // A record may still name ids that have no phrase. They are left out of the comparison, since
    // they cannot be selected and the clip would otherwise never count as whole.
    QSet<PhraseId> existing;
    for (PhraseId id : record->phraseIds)
        if (m_project.phraseById(id))
            existing.insert(id);
    return QSet<PhraseId>(ids.begin(), ids.end()) == existing ? record : nullptr;
}

// ------------------------------------------------------------------------------------------------
// History

UndoEntry EditorController::snapshot() const
{
    return UndoEntry {m_project.phrases(), m_project.clips(), m_project.phrasesFrom()};
}

// Tells whether an edit continues the newest undo step: same key, close enough in time, and a step
// to continue. It also records the action, so call it once per edit.
bool EditorController::joinsNewestStep(const std::optional<ActionKey>& key)
{
    const auto now = m_scheduler->steadyNow();
    if (key && m_lastActionKey == key && now - m_lastActionAt < kCoalesceWindow && !m_undo.empty()) {
        // The window restarts with each joined edit, so a long run stays one step as long as no
        // single pause reaches kCoalesceWindow.
        m_lastActionAt = now;
        return true;
    }
    // An edit without a key stores none, which ends a run: a later edit with the earlier key
    // starts a new step.
    m_lastActionKey = key;
    m_lastActionAt = now;
    return false;
}

// Adds a step, drops the oldest ones beyond kUndoLimit and empties the redo stack, since its
// states no longer follow from the project once a new edit is made. Removed entries wait in
// m_dropped until announceChange.
void EditorController::pushStep(UndoEntry entry)
{
    m_undo.push_back(std::move(entry));
    while (m_undo.size() > size_t(kUndoLimit)) {
        m_dropped.add(std::move(m_undo.front()));
        m_undo.pop_front();
    }
    if (!m_redo.empty())
        m_dropped.add(std::exchange(m_redo, {}));
}

void EditorController::pushUndo(std::optional<ActionKey> key)
{
    // The caller changes the lists itself: the step holds them whole before it does.
    endStep();
    if (!joinsNewestStep(key))
        pushStep(snapshot());
}

// Opens a step whose lists are still empty; putPhrases and putClips fill them with the lists they
// replace, which saves a copy. Until endStep runs, the newest undo entry is incomplete, so
// whatever touches the stacks closes an open step first.
void EditorController::beginStep(std::optional<ActionKey> key)
{
    endStep();
    // With no step open, the lists replaced by this edit go to m_dropped, and undo leads back to
    // the state before the whole run.
    if (joinsNewestStep(key))
        return; // the newest step already holds the state before the run of edits
    pushStep(UndoEntry {{}, {}, m_project.phrasesFrom()});
    m_openStep = OpenStep {};
}

// Only the first swap in a step holds the state before the edit. A second swap in the same step
// replaces an intermediate list, which must not overwrite the saved one.
void EditorController::putPhrases(PhraseList phrases)
{
    PhraseList replaced = m_project.exchangePhrases(std::move(phrases));
    if (m_openStep && !m_openStep->phrases) {
        m_undo.back().phrases = std::move(replaced);
        m_openStep->phrases = true;
    } else {
        m_dropped.add(std::move(replaced));
    }
}

void EditorController::putClips(ClipRecordList clips)
{
    ClipRecordList replaced = m_project.exchangeClips(std::move(clips));
    if (m_openStep && !m_openStep->clips) {
        m_undo.back().clips = std::move(replaced);
        m_openStep->clips = true;
    } else {
        m_dropped.add(std::move(replaced));
    }
}

// Completes the newest entry with a copy of each list the step did not replace. This must happen
// before those lists change again, or undo would bring back a later state. Without an open step it
// does nothing.
void EditorController::endStep()
{
    if (!m_openStep)
        return;
    UndoEntry& step = m_undo.back();
    if (!m_openStep->phrases)
        step.phrases = m_project.phrases();
    if (!m_openStep->clips)
        step.clips = m_project.clips();
    m_openStep.reset();
}

// Serves both directions: undo passes the undo stack as from, redo the redo stack. An empty stack
// changes nothing and sends no signal.
void EditorController::restoreFrom(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to)
{
    endStep();
    if (from.empty())
        return;
    // The lists trade places: the restored ones go into the project, the current ones into the
    // other stack.
    UndoEntry entry = std::move(from.back());
    from.pop_back();
    // The initialisers run from left to right, and phrasesFrom is read here before the next
    // statement overwrites it, so current describes the state being left.
    UndoEntry current {m_project.exchangePhrases(std::move(entry.phrases)),
                       m_project.exchangeClips(std::move(entry.clips)), m_project.phrasesFrom()};
    m_project.setPhrasesFrom(std::move(entry.phrasesFrom));
    to.push_back(std::move(current));
    // Without this, an edit with the same key soon after an undo would join an older step and
    // leave the redo stack filled with states that no longer fit.
    m_lastActionKey.reset();
    pruneSelection();
    finishEdit();
}

void EditorController::undo()
{
    restoreFrom(m_undo, m_redo);
}

void EditorController::redo()
{
    restoreFrom(m_redo, m_undo);
}

// Last call of an edit. Selection changes belong before it, so that listeners to changed() find
// lists and selection that agree.
void EditorController::finishEdit()
{
    endStep();
    m_marksCache.reset();
    if (m_onChanged)
        m_onChanged();
    announceChange();
}

void EditorController::announceChange()
{
    // The revision goes up before the signal, so slots read the new number, and it goes up even
    // after dispose. The replaced lists are handed over last, once directly connected slots have
    // returned.
    ++m_revision;
    if (!m_disposed)
        emit changed();
    m_dropped.handOver();
}

// For phrases that were replaced from outside the edit methods: drops what was derived from the
// old list and signals, but adds no undo step and does not call m_onChanged.
void EditorController::phrasesReplaced()
{
    m_marksCache.reset();
    pruneSelection();
    announceChange();
}

// Silences the object without stopping it: edits still change the project and call m_onChanged,
// but these signals are no longer emitted.
void EditorController::dispose()
{
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

// ------------------------------------------------------------------------------------------------
// Clip marks

MarkMap EditorController::marksFromClips(const std::vector<PhraseId>& orderedIds, const ClipRecordList& records)
{
    QHash<PhraseId, qsizetype> position;
    position.reserve(qsizetype(orderedIds.size()));
    for (size_t i = 0; i < orderedIds.size(); ++i)
        if (!position.contains(orderedIds[i]))
            position.insert(orderedIds[i], qsizetype(i));
    MarkMap marks;
    std::vector<std::pair<qsizetype, PhraseId>> found;
    for (const ClipRecordPtr& r : records) {
        found.clear();
        for (PhraseId id : r->phraseIds) {
            const auto it = position.constFind(id);
            if (it != position.constEnd())
                found.emplace_back(*it, id);
        }
        if (found.empty())
            continue;
        // A record's ids need not be in project order, but the end mark has to land on the phrase
        // that comes last there.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (found.size() == 1) {
            marks.insert(found.front().second, Mark::single);
            continue;
        }
        for (size_t k = 0; k + 1 < found.size(); ++k)
            marks.insert(found[k].second, Mark::join);
        marks.insert(found.back().second, Mark::end);
    }
    return marks;
}

// A missing key and Mark::none mean the same. Both directions are needed, because a key can be in
// just one of the maps.
bool EditorController::marksEqual(const MarkMap& a, const MarkMap& b)
{
    for (auto it = a.constBegin(); it != a.constEnd(); ++it)
        if (b.value(it.key(), Mark::none) != it.value())
            return false;
    for (auto it = b.constBegin(); it != b.constEnd(); ++it)
        if (a.value(it.key(), Mark::none) != it.value())
            return false;
    return true;
}

// The reference points into the cache, which finishEdit drops and setMark overwrites, so copy the
// map before an edit if it is needed afterwards.
const MarkMap& EditorController::marks()
{
    if (!m_marksCache)
        m_marksCache = marksFromClips(phraseIds(), m_project.clips());
    return *m_marksCache;
}

// Marks several phrases as one clip, or sets a mark on each alone, then rebuilds the records. Ids
// without a phrase are ignored and repeats count once.
void EditorController::setMark(const std::vector<PhraseId>& ids, Mark mark)
{
    const std::vector<PhraseId> ordered = phraseIds();
    const MarkMap current = marks();
    MarkMap next = current;

    QHash<PhraseId, qsizetype> position;
    position.reserve(qsizetype(ordered.size()));
    for (size_t i = 0; i < ordered.size(); ++i)
        if (!position.contains(ordered[i]))
            position.insert(ordered[i], qsizetype(i));
    std::vector<qsizetype> positions;
    for (PhraseId id : ids) {
        const auto it = position.constFind(id);
        if (it != position.constEnd())
            positions.push_back(*it);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.empty())
        return;

    auto put = [&next](PhraseId id, Mark m) {
        if (m == Mark::none)
            next.remove(id);
        else
            next.insert(id, m);
    };
    // A single or none mark needs no repair of the phrase before it, as regroupClips closes a
    // running group when it meets either.
    if (positions.size() == 1 || mark == Mark::single || mark == Mark::none) {
        for (qsizetype p : positions)
            put(ordered[size_t(p)], mark);
    } else {
        // The whole stretch becomes one clip, gaps included: ids at positions 1 and 3 put join on
        // 1 and 2 and end on 3, whether join or end was asked for.
        const qsizetype first = positions.front();
        const qsizetype last = positions.back();
        for (qsizetype p = first; p < last; ++p)
            put(ordered[size_t(p)], Mark::join);
        put(ordered[size_t(last)], Mark::end);
        // The clip before must not run into the new one.
        if (first > 0 && next.value(ordered[size_t(first - 1)], Mark::none) == Mark::join)
            put(ordered[size_t(first - 1)], Mark::end);
    }
    if (marksEqual(next, current))
        return;

    // finishEdit is not used here, because it would drop the marks cache that is set below; its
    // other steps are made one by one instead.
    beginStep();
    putClips(regroupClips(ordered, next, m_project.clips()));
    endStep();
    // The marks as set, not as derived: a run can then be built phrase by phrase.
    m_marksCache = std::move(next);
    if (m_onChanged)
        m_onChanged();
    announceChange();
}

// Cuts the phrases into groups by their marks, then gives each group the old record that shares
// most phrases with it, so that key and pads survive a change of range. Old records that win no
// group vanish; groups without a record get a new key. The result follows phrase order.
ClipRecordList EditorController::regroupClips(const std::vector<PhraseId>& orderedIds, const MarkMap& marks,
                                              const ClipRecordList& oldRecords)
{
    std::vector<std::vector<PhraseId>> groups;
    std::vector<PhraseId> run;
    auto close = [&] {
        if (!run.empty()) {
            groups.push_back(std::move(run));
            // A moved-from vector has no promised content, so it is cleared before the next run
            // uses it.
            run.clear();
        }
    };
    for (PhraseId id : orderedIds) {
        switch (marks.value(id, Mark::none)) {
        case Mark::none: close(); break;
        case Mark::single:
            close();
            run.push_back(id);
            close();
            break;
        case Mark::join: run.push_back(id); break;
        case Mark::end:
            run.push_back(id);
            close();
            break;
        }
    }
    // A run of joins that reaches the last phrase without an end mark still becomes a group.
    close();

    QHash<PhraseId, size_t> groupOf;
    groupOf.reserve(qsizetype(orderedIds.size()));
    for (size_t g = 0; g < groups.size(); ++g)
        for (PhraseId id : groups[g])
            if (!groupOf.contains(id))
                groupOf.insert(id, g);

    struct Candidate {
        size_t count, group, record;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(oldRecords.size());
    std::vector<std::pair<size_t, size_t>> counts; // group, shared ids; a record meets few groups
    for (size_t r = 0; r < oldRecords.size(); ++r) {
        counts.clear();
        for (PhraseId id : oldRecords[r]->phraseIds) {
            const auto it = groupOf.constFind(id);
            if (it == groupOf.constEnd())
                continue;
            const auto c = std::find_if(counts.begin(), counts.end(), [g = *it](const auto& x) { return x.first == g; });
            if (c == counts.end())
                counts.emplace_back(*it, 1);
            else
                ++c->second;
        }
        // One record can compete for several groups. If {1, 2, 3, 4, 5} is cut into {1}, {2, 3}
        // and {4, 5}, the counts are 1, 2 and 2; the tie goes to the earlier group, so {2, 3}
        // keeps the key and pads and the other two get new keys.
        for (const auto& [group, count] : counts)
            candidates.push_back({count, group, r});
    }
    // Highest count first; ties in generation order (group, then record).
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.group != b.group)
            return a.group < b.group;
        return a.record < b.record;
    });
    std::vector<std::optional<size_t>> recordOfGroup(groups.size());
    std::vector<bool> recordTaken(oldRecords.size(), false);
    // Taking the pairs from best to worst, each group and each record is used at most once.
    for (const Candidate& c : candidates) {
        if (recordOfGroup[c.group] || recordTaken[c.record])
            continue;
        recordOfGroup[c.group] = c.record;
        recordTaken[c.record] = true;
    }

    ClipRecordList out;
    out.reserve(groups.size());
    std::optional<QSet<QString>> takenKey6; // only once a new clip needs a key
    for (size_t g = 0; g < groups.size(); ++g) {
        // This tests whether a record was assigned, not its index, so record 0 counts as well.
        if (const auto r = recordOfGroup[g]) {
            const ClipRecordPtr& old = oldRecords[*r];
            if (old->phraseIds == groups[g])
                out.push_back(old); // unchanged: keep sharing the value
            else
                out.push_back(makeClipRecord({old->key, groups[g], old->padBefore, old->padAfter}));
        } else {
            if (!takenKey6) {
                takenKey6.emplace();
                // Keys of records that are about to vanish count as taken too.
                for (const ClipRecordPtr& r : oldRecords)
                    takenKey6->insert(clipKey6(r->key));
            }
            out.push_back(makeClipRecord({newClipKey(*takenKey6), groups[g], std::nullopt, std::nullopt}));
        }
    }
    return out;
}

void EditorController::unmarkClip(const QString& key)
{
    for (const ClipRecordPtr& r : m_project.clips())
        if (r->key == key) {
            // The return below is required: setMark can replace the list this loop walks over.
            setMark(r->phraseIds, Mark::none);
            return;
        }
}

// Sets both pads at once; an absent value clears that pad. Non-finite values, an unknown key and
// unchanged pads leave the project and the history alone.
void EditorController::setClipPads(const QString& key, std::optional<double> padBefore, std::optional<double> padAfter)
{
    if (!finiteOrNone(padBefore) || !finiteOrNone(padAfter))
        return;
    ClipRecordList clips = m_project.clips();
    for (ClipRecordPtr& r : clips) {
        if (r->key != key)
            continue;
        if (r->padBefore == padBefore && r->padAfter == padAfter)
            return;
        beginStep();
        // r refers into the local copy, which the next line moves away, so nothing may use r or go
        // on with the loop after that.
        r = makeClipRecord({r->key, r->phraseIds, padBefore, padAfter});
        putClips(std::move(clips));
        finishEdit();
        return;
    }
}

// Opens no step and sends no signal. The caller must have begun a step, or the old records cannot
// be brought back by undo.
void EditorController::replaceIdInClips(PhraseId id, std::optional<PhraseId> replacement)
{
    replaceIdsInClips({{id, replacement}});
}

// Maps ids in the records: a value renames an id, an absent value removes it. With 2 and 3 both
// mapped to 1, a record {1, 2, 3} becomes {1}. Like replaceIdInClips, it relies on the caller for
// the step and for finishEdit.
void EditorController::replaceIdsInClips(const QHash<PhraseId, std::optional<PhraseId>>& replacements)
{
    if (replacements.isEmpty())
        return;
    const ClipRecordList& old = m_project.clips();
    const auto affected = [&](const ClipRecord& r) {
        return std::any_of(r.phraseIds.begin(), r.phraseIds.end(), [&](PhraseId x) { return replacements.contains(x); });
    };
    const auto firstHit = std::find_if(old.begin(), old.end(), [&](const ClipRecordPtr& r) { return affected(*r); });
    if (firstHit == old.end())
        return;

    // Records before the first hit are taken over as they are. If there is no hit, the method has
    // already returned and the step copies the clip list in endStep.
    ClipRecordList clips(old.begin(), firstHit);
    clips.reserve(old.size());
    QSet<PhraseId> seen;
    for (auto it = firstHit; it != old.end(); ++it) {
        const ClipRecord& r = **it;
        if (!affected(r)) {
            clips.push_back(*it); // unchanged: keep sharing the value
            continue;
        }
        // Each id once, where it first appears; a long record looks up a set instead of scanning.
        const bool large = r.phraseIds.size() > 16;
        seen.clear();
        std::vector<PhraseId> ids;
        ids.reserve(r.phraseIds.size());
        for (PhraseId x : r.phraseIds) {
            const auto found = replacements.constFind(x);
            const std::optional<PhraseId> put = found == replacements.constEnd() ? std::optional<PhraseId>(x) : *found;
            if (!put || (large ? seen.contains(*put) : contains(ids, *put)))
                continue;
            ids.push_back(*put);
            if (large)
                seen.insert(*put);
        }
        if (!ids.empty()) // a record left without phrases disappears
            clips.push_back(makeClipRecord({r.key, std::move(ids), r.padBefore, r.padAfter}));
    }
    putClips(std::move(clips));
}

// ------------------------------------------------------------------------------------------------
// Phrase edits

void EditorController::sortPhrases(PhraseList& phrases)
{
    // Phrases with equal starts keep their order, since both the check and the sort compare starts
    // only.
    const auto byStart = [](const PhrasePtr& a, const PhrasePtr& b) { return a->start < b->start; };
    if (!std::is_sorted(phrases.begin(), phrases.end(), byStart)) // most edits keep the order
        std::stable_sort(phrases.begin(), phrases.end(), byStart);
}

// Moves one edge and returns where it landed, which may differ from time, or nothing for an
// unknown id or unusable time. A neighbour in the way gives ground, but the phrase beyond it
// limits the move. With a minimum length under one second, phrases 0 to 5 and 5 to 10 become 0 to
// 7 and 7 to 10 when the first end moves to 7; moving it to 4 leaves a gap.
std::optional<double> EditorController::moveEdge(PhraseId id, Edge edge, double time, std::optional<ActionKey> key)
{
    const int found = indexOfPhrase(id);
    if (found < 0 || !finite(time))
        return std::nullopt;
    const size_t i = size_t(found);
    const PhraseList& list = m_project.phrases();
    const PhrasePtr moved = list[i]; // kept alive while the list is replaced
    const Phrase& p = *moved;
    double newStart = p.start;
    double newEnd = p.end;
    std::optional<size_t> neighbourAt;
    Phrase neighbour;

    if (edge == Edge::end) {
        const double lower = p.start + kMinPhraseLength;
        // Leaves room for the next phrase at minimum length before the one after it. Without such
        // a phrase there is no upper limit.
        double upper = i + 2 < list.size() ? list[i + 2]->start - kMinPhraseLength : std::numeric_limits<double>::infinity();
        // In tightly packed phrases the limits can cross, and std::clamp is undefined for crossed
        // limits. The phrase's own minimum length wins.
        if (upper < lower)
            upper = lower;
        newEnd = roundToMs(std::clamp(time, lower, upper));
        if (i + 1 < list.size() && list[i + 1]->start < newEnd) {
            const Phrase& next = *list[i + 1];
            neighbourAt = i + 1;
            // The neighbour keeps its end unless that would make it too short; then the end moves
            // out as well.
            neighbour = next.copyWith(newEnd, roundToMs(std::max(next.end, newEnd + kMinPhraseLength)));
        }
    } else {
        double lower = 0;
        // The first phrase may go down to 0. The second must leave one minimum length for the
        // phrase before it, and later ones must leave it after the end of the phrase two places
        // back.
        if (i >= 1)
            lower = i >= 2 ? list[i - 2]->end + kMinPhraseLength : kMinPhraseLength;
        const double upper = p.end - kMinPhraseLength;
        if (lower > upper)
            lower = upper;
        newStart = roundToMs(std::clamp(time, lower, upper));
        if (i >= 1 && list[i - 1]->end > newStart) {
            const Phrase& prev = *list[i - 1];
            neighbourAt = i - 1;
            neighbour = prev.copyWith(roundToMs(std::min(prev.start, newStart - kMinPhraseLength)), newStart);
        }
    }
    // A finite time far enough out still overflows when rounded to milliseconds.
    if (!finite(newStart) || !finite(newEnd) || (neighbourAt && !finite(neighbour.end)))
        return std::nullopt;
    // An edge that stays put can still need an edit: with phrases 0 to 5 and 4 to 8, moving the
    // end to 5 changes only the neighbour, to 5 to 8. If nothing changes at all, no undo step is
    // made.
    if (newStart == p.start && newEnd == p.end && !neighbourAt)
        return edge == Edge::start ? p.start : p.end;

    beginStep(std::move(key));
    PhraseList phrases = list;
    phrases[i] = makePhrase(p.copyWith(newStart, newEnd));
    if (neighbourAt)
        phrases[*neighbourAt] = makePhrase(std::move(neighbour));
    // When the limits crossed above, the neighbour's new start can lie past the start of the
    // phrase after it.
    sortPhrases(phrases);
    putPhrases(std::move(phrases));
    finishEdit();
    return edge == Edge::start ? newStart : newEnd;
}

std::optional<double> EditorController::nudgeEdge(PhraseId id, Edge edge, double delta)
{
    const PhrasePtr p = m_project.phraseById(id);
    if (!p || !finite(delta))
        return std::nullopt;
    const double at = edge == Edge::start ? p->start : p->end;
    // Repeated nudges of the same edge share this key and so join into one undo step; the other
    // edge or another phrase starts a new one.
    return moveEdge(id, edge, at + delta, ActionKey {QStringLiteral("nudge"), id, edge});
}

// Shifts the phrase and those after it by delta, or the whole list if all is set, in which case id
// is ignored. Returns the shift really made, or nothing if no time changed.
std::optional<double> EditorController::shiftFrom(PhraseId id, bool all, double delta)
{
    const int firstIndex = all ? (m_project.phrases().empty() ? -1 : 0) : indexOfPhrase(id);
    if (firstIndex < 0 || delta == 0 || !finite(delta))
        return std::nullopt;
    const size_t first = size_t(firstIndex);
    PhraseList phrases = m_project.phrases();
    // The first shifted phrase stops at 0 and the rest follow by the same amount: with its start
    // at 2, a delta of -5 becomes -2.
    if (delta < -phrases[first]->start)
        delta = -phrases[first]->start;
    if (delta == 0)
        return std::nullopt;

    bool moved = false;
    for (size_t k = first; k < phrases.size(); ++k) {
        const double start = roundToMs(phrases[k]->start + delta);
        const double end = roundToMs(phrases[k]->end + delta);
        if (!finite(start) || !finite(end))
            return std::nullopt; // a shift that overflows the times changes nothing
        moved = moved || start != phrases[k]->start || end != phrases[k]->end;
        // This works on a copy, so the overflow return above can leave halfway through without
        // touching the project.
        phrases[k] = makePhrase(phrases[k]->copyWith(start, end));
    }
    // A delta below half a millisecond rounds back to the same times.
    if (!moved)
        return std::nullopt;
    const double applied = roundToMs(phrases[first]->start - m_project.phrases()[first]->start);
    beginStep();
    double f = phrases[first]->start;
    // Walks back from the shifted phrases and trims what they now overlap. If 5 to 8 moves by -2
    // to 3 to 6, a phrase 1 to 4 before it becomes 1 to 3, given a minimum length of at most 2.
    // The walk ends at the first phrase that ends in time.
    for (size_t k = first; k-- > 0;) {
        const Phrase& p = *phrases[k];
        if (p.end <= f)
            break;
        const double start = roundToMs(std::max(0.0, std::min(p.start, f - kMinPhraseLength)));
        phrases[k] = makePhrase(p.copyWith(start, roundToMs(f)));
        f = start;
    }
    putPhrases(std::move(phrases));
    finishEdit();
    return applied;
}

// Needs first < last < size and an open step, because it swaps the clip records itself. The phrase
// list is the caller's copy, which the caller has to put back.
void EditorController::mergeRange(PhraseList& phrases, size_t first, size_t last)
{
    // Folds the phrases in one by one, as merging each with the next would, but builds one
    // phrase and rewrites the clip records once.
    Phrase merged = *phrases[first];
    QHash<PhraseId, std::optional<PhraseId>> replacements;
    for (size_t k = first + 1; k <= last; ++k) {
        const Phrase& b = *phrases[k];
        merged.start = std::min(merged.start, b.start);
        // The last phrase need not end last, as phrases can overlap.
        merged.end = std::max(merged.end, b.end);
        // Must come before the text is extended: a phrase without an original text lends its
        // current one. Text "a b" with original "a x", merged with a plain "c", gives the original
        // "a x c".
        if (merged.originalText || b.originalText)
            merged.originalText = merged.originalText.value_or(merged.text) + QLatin1Char(' ') + b.originalText.value_or(b.text);
        merged.text += QLatin1Char(' ');
        merged.text += b.text;
        // The first phrase's id survives, so clip records that named an absorbed phrase point to
        // the merged one.
        replacements.insert(b.id, merged.id);
    }
    phrases[first] = makePhrase(std::move(merged));
    phrases.erase(phrases.begin() + qsizetype(first) + 1, phrases.begin() + qsizetype(last) + 1);
    replaceIdsInClips(replacements);
}

// Merges everything from the first selected phrase to the last, including phrases between them
// that are not selected. A single selected phrase is merged with the one after it.
bool EditorController::mergeSelected()
{
    const auto ids = selectedIds();
    if (ids.size() >= 2) {
        const int a = indexOfPhrase(ids.front());
        const int b = indexOfPhrase(ids.back());
        if (a < 0 || a >= b)
            return false;
        beginStep();
        PhraseList phrases = m_project.phrases();
        mergeRange(phrases, size_t(a), size_t(b));
        const PhraseId merged = phrases[size_t(a)]->id;
        putPhrases(std::move(phrases));
        selectOnly(merged);
        finishEdit();
        return true;
    }
    if (ids.size() == 1)
        return mergeWithNext(ids.front());
    return false;
}

bool EditorController::mergeWithNext(PhraseId id)
{
    const int i = indexOfPhrase(id);
    if (i < 0 || size_t(i) + 1 >= m_project.phrases().size())
        return false;
    beginStep();
    PhraseList phrases = m_project.phrases();
    mergeRange(phrases, size_t(i), size_t(i) + 1);
    putPhrases(std::move(phrases));
    finishEdit();
    return true;
}

// Cuts at the caret if that leaves text on both sides, otherwise by words in proportion to ratio.
// Four words at 0.7 give 2.8, rounded to 3 words left and 1 right.
std::pair<QString, QString> EditorController::splitPhraseText(const QString& text, std::optional<qsizetype> caret,
                                                              double ratio)
{
    if (caret && *caret > 0 && *caret < text.size()) {
        const QString left = text.left(*caret).trimmed();
        const QString right = text.mid(*caret).trimmed();
        if (!left.isEmpty() && !right.isEmpty())
            return {left, right};
    }
    // White space as a JavaScript \s matches it.
    static const QRegularExpression blanks(QStringLiteral(
        "[\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    const qsizetype n = words.size();
    // A text of fewer than two words cannot be divided, so both halves get all of it and neither
    // half loses its text.
    if (n < 2)
        return {text, text};
    // The limits keep at least one word on each side, even for a ratio near 0 or 1.
    const qsizetype k = std::clamp<qsizetype>(qsizetype(std::llround(double(n) * ratio)), 1, n - 1);
    return {words.mid(0, k).join(QLatin1Char(' ')), words.mid(k).join(QLatin1Char(' '))};
}

// Splits a phrase at time and returns the id of the right half, or nothing if either half would be
// shorter than kMinPhraseLength. The left half keeps the old id.
std::optional<PhraseId> EditorController::split(PhraseId id, std::optional<qsizetype> caret, double time)
{
    const int found = indexOfPhrase(id);
    if (found < 0 || !finite(time))
        return std::nullopt;
    const size_t i = size_t(found);
    const PhrasePtr p = m_project.phrases()[i];
    if (time - p->start < kMinPhraseLength || p->end - time < kMinPhraseLength)
        return std::nullopt;
    // The length check above rules out a division by zero.
    const double ratio = (time - p->start) / (p->end - p->start);
    const auto [leftText, rightText] = splitPhraseText(p->text, caret, ratio);
    std::optional<QString> leftOriginal, rightOriginal;
    if (p->originalText) {
        // The caret is an offset in the current text and means nothing in the original, so that
        // one is divided by ratio alone.
        const auto halves = splitPhraseText(*p->originalText, std::nullopt, ratio);
        leftOriginal = halves.first;
        rightOriginal = halves.second;
    }

    beginStep();
    const PhraseId newId = PhraseIdAllocator(m_project.phrases(), m_project.clips()).next();

    const double at = roundToMs(time);
    PhraseList phrases = m_project.phrases();
    phrases[i] = makePhrase({p->id, p->start, at, leftText, leftOriginal});
    phrases.insert(phrases.begin() + qsizetype(i) + 1, makePhrase({newId, at, p->end, rightText, rightOriginal}));
    // With overlapping phrases the right half may belong further back: splitting 0 to 6 at 5
    // before a phrase 4 to 8 puts the half 5 to 6 behind it.
    sortPhrases(phrases);
    putPhrases(std::move(phrases));

    ClipRecordList clips = m_project.clips();
    bool touched = false;
    for (ClipRecordPtr& r : clips) {
        const auto pos = std::find(r->phraseIds.begin(), r->phraseIds.end(), p->id);
        if (pos == r->phraseIds.end())
            continue;
        std::vector<PhraseId> ids = r->phraseIds;
        // The new id goes right after the old one, so both halves stay in the clip.
        ids.insert(ids.begin() + (pos - r->phraseIds.begin()) + 1, newId);
        r = makeClipRecord({r->key, std::move(ids), r->padBefore, r->padAfter});
        touched = true;
    }
    if (touched)
        putClips(std::move(clips));
    finishEdit();
    return newId;
}

void EditorController::deletePhrases(const std::vector<PhraseId>& ids)
{
    const QSet<PhraseId> doomed(ids.begin(), ids.end());
    const PhraseList& list = m_project.phrases();
    const auto firstHit = std::find_if(list.begin(), list.end(), [&](const PhrasePtr& p) { return doomed.contains(p->id); });
    if (firstHit == list.end())
        return;
    // Kept as an index because the iterator belongs to the list that is replaced below.
    const size_t i = size_t(firstHit - list.begin());

    beginStep();
    PhraseList kept;
    kept.reserve(list.size());
    for (const PhrasePtr& p : list)
        if (!doomed.contains(p->id))
            kept.push_back(p);
    putPhrases(std::move(kept));
    QHash<PhraseId, std::optional<PhraseId>> dropped;
    dropped.reserve(doomed.size());
    for (PhraseId id : doomed)
        dropped.insert(id, std::nullopt);
    // Removes the ids from the clip records within the same step, so one undo brings back phrases
    // and clips together.
    replaceIdsInClips(dropped);
    const PhraseList& rest = m_project.phrases();
    if (!rest.empty()) {
        // Selects the phrase that moved into the first deleted place, or the last one left.
        // Deleting indexes 1 and 3 of five selects the old index 2; deleting index 4 selects index
        // 3.
        selectOnly(rest[std::min(i, rest.size() - 1)]->id);
    } else {
        setFocusedId(std::nullopt);
        setSelection({});
    }
    finishEdit();
}

void EditorController::deleteSelection()
{
    const auto ids = selectedIds();
    if (!ids.empty())
        deletePhrases(ids);
}

// Trims the text first. A blank text is refused, and a text equal to the current one makes no undo
// step.
void EditorController::setText(PhraseId id, const QString& text)
{
    const int i = indexOfPhrase(id);
    const QString trimmed = text.trimmed();
    if (i < 0 || trimmed.isEmpty())
        return;
    const PhrasePtr p = m_project.phrases()[size_t(i)];
    if (p->text == trimmed)
        return;
    beginStep();
    PhraseList phrases = m_project.phrases();
    phrases[size_t(i)] = makePhrase(p->copyWith(std::nullopt, std::nullopt, trimmed));
    putPhrases(std::move(phrases));
    finishEdit();
}

void EditorController::restoreOriginalText(PhraseId id)
{
    const PhrasePtr p = m_project.phraseById(id);
    // Goes through setText, so the change can be undone like typed text. The local p keeps the
    // phrase alive while the text passed by reference is in use and the list is replaced.
    if (p && p->originalText)
        setText(id, *p->originalText);
}

} // namespace vantrel::project
