#pragma once

#include "output/cut_state.h"
#include "project/clip.h"

#include <vector>

namespace vantrel::output {

// The clips of the project with the cut state of each, as the clips panel shows them.
struct CutStates {
    std::vector<project::Clip> clips; // EditorController.clips, by start
    std::vector<CutState> states;     // one a clip, in the same order
    int toCut = 0;                    // the clips whose state is not done
};

} // namespace vantrel::output
