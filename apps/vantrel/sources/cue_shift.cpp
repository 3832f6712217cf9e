/*
 * Builds a shifted copy of a cue list, testing each end before the start is clamped.
 */
#include "sources/cue_shift.h"

#include <algorithm>

namespace vantrel::sources {

CueList shiftCues(const CueList& cues, double delta)
{
    CueList shifted;
    shifted.reserve(cues.size());
    for (const Cue& cue : cues) {
        const double end = cue.end + delta;
        // Negated so a NaN end is dropped too.
        if (!(end > 0))
            continue;
        shifted.append(Cue{std::max(0.0, cue.start + delta), end, cue.text});
    }
    return shifted;
}

} // namespace vantrel::sources
