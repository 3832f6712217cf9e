#pragma once

#include <string_view>

namespace vantrel::project {

enum class TextSourceKind { none, subtitleTrack, subtitleFile, speech, script };

// The stored name: "none", "subtitleTrack", "subtitleFile", "speech", "script".
std::string_view textSourceKindName(TextSourceKind kind);
// none for a name that is not one of the above.
TextSourceKind textSourceKindFromName(std::string_view name);

} // namespace vantrel::project
