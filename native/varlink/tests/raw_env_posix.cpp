/*
 * Thin wrappers over setenv and getenv that copy the value out.
 */
#include "raw_env.h"

#include <cstdlib>

namespace raw_env {

const bool kHasBufferLimits = false;

bool set(const std::string& name, const std::string& valueUtf8)
{
    return ::setenv(name.c_str(), valueUtf8.c_str(), 1) == 0;
}

std::optional<std::string> get(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // Unlike get_env, this keeps missing apart from empty.
    if (!value)
        return std::nullopt;
    return std::string(value);
}

} // namespace raw_env
