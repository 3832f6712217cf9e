#pragma once

#include "project/clip.h"
#include "project/project.h"

#include <functional>
#include <vector>

namespace vantrel::output {

// What the output reads of the open project's editor controller: the edited project (the same
// object its document saves) and its clips by start.
struct OutputEditor {
    std::function<project::Project&()> project;
    std::function<std::vector<project::Clip>()> clips;
};

} // namespace vantrel::output
