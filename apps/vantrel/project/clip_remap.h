#pragma once

#include "project/clip_record.h"
#include "project/phrase.h"

namespace vantrel::project {

struct RemapResult {
    ClipRecordList clips {}; // in the order of the old records
    int lost = 0;            // old records that kept no phrase
};

// Moves clip records onto a new phrase list by time. An old record spans its existing phrases
// (earliest start to latest end); a new phrase joins it when their overlap is at least half of
// the shorter of the two lengths (at least 0.01 s), compared in whole milliseconds. A record
// keeps its key and pads; one that gets no phrase is lost. A new phrase may join several records.
RemapResult remapClipMarks(const PhraseList& oldPhrases, const ClipRecordList& oldClips, const PhraseList& newPhrases);

} // namespace vantrel::project
