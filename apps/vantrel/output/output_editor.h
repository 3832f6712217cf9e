#pragma once

#include "project/clip.h"
#include "project/editor_controller.h"
#include "project/project.h"

#include <functional>
#include <vector>

namespace vantrel::output {

// What the output reads of the open project's editor controller: the edited project (the same
// object its document saves) and its clips by start.
struct OutputEditor {
    std::function<project::Project&()> project;
    std::function<std::vector<project::Clip>()> clips;
    // A number that moves on with every change of the phrases or clip records. Without it the
    // clips may change unseen, and what is worked out from them is worked out on every call.
    std::function<quint64()> revision {};

    // Reads through the editor, which must outlive every use (the output controller stops
    // using it once disposed).
    static OutputEditor of(project::EditorController& editor)
    {
        return {[&editor]() -> project::Project& { return editor.project(); }, [&editor] { return editor.clips(); },
                [&editor] { return editor.revision(); }};
    }
};

} // namespace vantrel::output
