/*
 * Moves the start and end of chosen phrases onto pauses found in the audio levels around them. The
 * loop edits a copy of the phrase list, which reaches the project only at the end, through
 * beginStep, putPhrases and finishEdit in that order. Each chosen phrase lands in exactly one
 * tally of the result: unread, without a pause, already in place or moved.
 */
#include "project/editor_controller.h"
#include "project/pause_edges.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace vantrel::project {

SnapResult EditorController::snapPhrasesToPauses(const std::vector<PhraseId>& ids, const LevelSource& levels)
{
    using namespace pause_search;
    const QSet<PhraseId> chosen(ids.begin(), ids.end());
    PhraseList phrases = m_project.phrases();
    SnapResult result;
    bool recorded = false;
    for (size_t i = 0; i < phrases.size(); ++i) {
        const Phrase& phrase = *phrases[i];
        if (!chosen.contains(phrase.id))
            continue;
        const std::optional<LevelEnvelope> envelope =
            levels ? levels(std::max(0.0, phrase.start - kReadAround), phrase.end + kReadAround) : std::nullopt;
        if (!envelope) {
            ++result.unread;
            continue;
        }
        // A neighbour snapped earlier in this run counts with its new end.
        const double prevEnd = i > 0 ? phrases[i - 1]->end : 0.0;
        // The next phrase has not been visited yet, so this is its start from before the run;
        // infinity leaves the last phrase unbounded.
        const double nextStart = i + 1 < phrases.size() ? phrases[i + 1]->start : std::numeric_limits<double>::infinity();
        const PauseEdges edges = findPauseEdges(*envelope, phrase.start, phrase.end, prevEnd, nextStart);
        if (!edges.any()) {
            result.noPauseIds.push_back(phrase.id);
            continue;
        }
        // An edge without a pause keeps its time, so one found edge can move a phrase.
        const double start = edges.start.value_or(phrase.start);
        const double end = edges.end.value_or(phrase.end);
        if (std::abs(start - phrase.start) < kTolerance && std::abs(end - phrase.end) < kTolerance) {
            ++result.already;
            continue;
        }
        if (!recorded) {
            beginStep(); // the whole run is one step
            recorded = true;
        }
        phrases[i] = makePhrase(phrase.copyWith(start, end));
        ++result.moved;
    }
    if (recorded) {
        sortPhrases(phrases);
        putPhrases(std::move(phrases));
        finishEdit();
    }
    return result;
}

} // namespace vantrel::project
