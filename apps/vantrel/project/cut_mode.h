#pragma once

#include <string_view>

namespace vantrel::project {

// exact re-encodes so the clip starts where it should; fast copies the streams from a key frame.
enum class CutMode { exact, fast };

std::string_view cutModeName(CutMode mode);
// exact for a name that is not "exact" or "fast".
CutMode cutModeFromName(std::string_view name);

} // namespace vantrel::project
