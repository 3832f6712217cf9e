#pragma once

#include "sources/cue.h"

namespace vantrel::sources {

// Every cue moved by delta seconds; a start that falls below 0 becomes 0, and a cue that then
// ends at or before 0 is dropped. Order is kept.
CueList shiftCues(const CueList& cues, double delta);

} // namespace vantrel::sources
