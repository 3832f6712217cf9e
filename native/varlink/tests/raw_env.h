#pragma once
// The process environment reached past varlink, through the system's own
// calls with buffers of any size.
#include <optional>
#include <string>

namespace raw_env {

// Windows keeps values in UTF-16 behind fixed buffers in varlink; elsewhere
// there are no such limits.
extern const bool kHasBufferLimits;

bool set(const std::string& name, const std::string& valueUtf8);
std::optional<std::string> get(const std::string& name);

} // namespace raw_env
