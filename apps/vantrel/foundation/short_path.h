#pragma once

#include <optional>
#include <string>

namespace vantrel::foundation {

struct ShortPathResult {
    std::optional<std::string> path; // UTF-8; none when the volume gives no short name
    std::string error;               // English, for the log; empty when nothing went wrong
};

// The 8.3 short form of an existing path (UTF-8 in and out). Systems without short
// names answer none without an error.
ShortPathResult shortPathNameUtf8(const std::string& path);

} // namespace vantrel::foundation
