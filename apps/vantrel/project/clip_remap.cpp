/*
 * Carries clip records from an old phrase list to a new one by comparing times. Each record
 * becomes one span over its surviving old phrases, and a binary search over the new phrases sorted
 * by start narrows down which ones to test for overlap. Records that end up with phrases are
 * rebuilt with the same key and pads; the others are only counted as lost.
 */
#include "project/clip_remap.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace vantrel::project {

namespace {

// Whole milliseconds keep the half-overlap test exact, free of floating-point error at the
// boundary.
long long ms(double seconds)
{
    return std::llround(seconds * 1000);
}

constexpr long long kLeastSpanMs = 10;

struct Span {
    long long start;
    long long end;
    // A phrase that ends before it starts counts as having no length.
    long long length() const { return std::max(0LL, end - start); }
};

} // namespace

RemapResult remapClipMarks(const PhraseList& oldPhrases, const ClipRecordList& oldClips, const PhraseList& newPhrases)
{
    QHash<PhraseId, Span> oldById;
    oldById.reserve(qsizetype(oldPhrases.size()));
    // When an id occurs twice, the first phrase with it wins.
    for (const PhrasePtr& p : oldPhrases)
        if (!oldById.contains(p->id))
            oldById.insert(p->id, {ms(p->start), ms(p->end)});

    // The new phrases by start, so each record looks only at those that can overlap it.
    std::vector<Span> spans;
    spans.reserve(newPhrases.size());
    long long longest = 0;
    for (const PhrasePtr& p : newPhrases) {
        spans.push_back({ms(p->start), ms(p->end)});
        longest = std::max(longest, spans.back().length());
    }
    // Indices are sorted and not the spans, so a hit still leads back to its phrase in newPhrases.
    std::vector<size_t> byStart(spans.size());
    for (size_t i = 0; i < byStart.size(); ++i)
        byStart[i] = i;
    std::stable_sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
    const auto startOf = [&](size_t k) { return spans[k].start; };

    RemapResult result;
    std::vector<size_t> joining;
    for (const ClipRecordPtr& record : oldClips) {
        bool any = false;
        Span clip {0, 0};
        for (const PhraseId id : record->phraseIds) {
            const auto it = oldById.constFind(id);
            if (it == oldById.constEnd())
                continue;
            clip = any ? Span {std::min(clip.start, it->start), std::max(clip.end, it->end)} : *it;
            any = true;
        }
        if (!any) {
            ++result.lost;
            continue;
        }
        // A joining phrase overlaps by at least 5 ms, so it starts before the clip's end and
        // no earlier than the longest phrase before its start.
        const auto from = std::lower_bound(byStart.begin(), byStart.end(), clip.start - longest,
                                           [&](size_t k, long long t) { return startOf(k) < t; });
        const auto to = std::lower_bound(from, byStart.end(), clip.end, [&](size_t k, long long t) { return startOf(k) < t; });
        joining.clear();
        for (auto it = from; it != to; ++it) {
            const Span& phrase = spans[*it];
            const long long overlap = std::max(0LL, std::min(phrase.end, clip.end) - std::max(phrase.start, clip.start));
            // Doubling the overlap avoids halving an odd length. For a clip of 1000–3000 ms, a
            // phrase at 2500–3500 overlaps by 500, and 1000 >= 1000 joins; one at 2600–3600 gives
            // 800 and stays out.
            if (2 * overlap >= std::max(kLeastSpanMs, std::min(phrase.length(), clip.length())))
                joining.push_back(*it);
        }
        if (joining.empty()) {
            ++result.lost;
            continue;
        }
        // The hits came in order of start; sorting the indices stores the ids in the order of the
        // new list.
        std::sort(joining.begin(), joining.end());
        ClipRecord moved {record->key, {}, record->padBefore, record->padAfter};
        moved.phraseIds.reserve(joining.size());
        for (const size_t k : joining)
            moved.phraseIds.push_back(newPhrases[k]->id);
        result.clips.push_back(makeClipRecord(std::move(moved)));
    }
    return result;
}

} // namespace vantrel::project
