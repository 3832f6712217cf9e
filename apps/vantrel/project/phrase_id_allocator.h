#pragma once

#include "project/clip_record.h"
#include "project/phrase.h"

#include <QSet>

#include <optional>

namespace vantrel::project {

// Hands out phrase ids that no phrase and no clip record of the lists holds (so a stale record
// never gains a new phrase): one above the largest while that exists, then the free ones from 1.
// The lists must outlive the allocator and stay as they are while it is used.
class PhraseIdAllocator
{
public:
    PhraseIdAllocator(const PhraseList& phrases, const ClipRecordList& clips);

    PhraseId next();

private:
    const PhraseList& m_phrases;
    const ClipRecordList& m_clips;
    PhraseId m_largest = 0;
    std::optional<QSet<PhraseId>> m_taken; // made only once the ids above the largest are used up
    PhraseId m_probe = 1;
};

} // namespace vantrel::project
