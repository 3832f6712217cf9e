#pragma once

#include "project/phrase.h"

#include <vector>

namespace vantrel::project {

// The counts of one snap-to-pauses run.
struct SnapResult {
    int moved = 0;                      // phrases whose edges changed
    int already = 0;                    // phrases already on their pauses (within 0.0005 s)
    std::vector<PhraseId> noPauseIds {}; // no usable pause found, in phrase-list order
    int unread = 0;                     // no level envelope for the phrase's audio

    friend bool operator==(const SnapResult&, const SnapResult&) = default;
};

} // namespace vantrel::project
