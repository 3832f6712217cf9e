#include "project/phrase_id_allocator.h"

#include <algorithm>
#include <limits>

namespace vantrel::project {

PhraseIdAllocator::PhraseIdAllocator(const PhraseList& phrases, const ClipRecordList& clips)
    : m_phrases(phrases), m_clips(clips)
{
    for (const PhrasePtr& p : phrases)
        m_largest = std::max(m_largest, p->id);
    for (const ClipRecordPtr& r : clips)
        for (PhraseId id : r->phraseIds)
            m_largest = std::max(m_largest, id);
}

PhraseId PhraseIdAllocator::next()
{
    if (m_largest < std::numeric_limits<PhraseId>::max())
        return ++m_largest;
    if (!m_taken) {
        m_taken.emplace();
        for (const PhrasePtr& p : m_phrases)
            m_taken->insert(p->id);
        for (const ClipRecordPtr& r : m_clips)
            for (PhraseId id : r->phraseIds)
                m_taken->insert(id);
    }
    while (m_taken->contains(m_probe))
        ++m_probe;
    m_taken->insert(m_probe);
    return m_probe++;
}

} // namespace vantrel::project
