#include "sources/growing_ass.h"

namespace vantrel::sources::Internal {

GrowingAss::Summary GrowingAss::summary()
{
    // An LF, not a CR, ends what is done: a CR at the end may still get its LF.
    if (const qsizetype lf = m_pending.lastIndexOf(u'\n'); lf >= 0) {
        CueList cues;
        m_events.read(m_pending.left(lf + 1), cues);
        m_doneCount += cues.size();
        if (!cues.isEmpty())
            m_doneLast = cues.last();
        m_pending.remove(0, lf + 1);
    }
    Summary s {m_doneCount, m_doneLast};
    if (!m_pending.isEmpty()) {
        AssEvents rest = m_events; // the unfinished line is read again next time
        CueList tail;
        rest.read(m_pending, tail);
        s.count += tail.size();
        if (!tail.isEmpty())
            s.last = tail.last();
    }
    return s;
}

} // namespace vantrel::sources::Internal
