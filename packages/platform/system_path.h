#pragma once

#include <filesystem>

namespace vantrel::platform {

// The path as a system call takes it. On Windows a path of MAX_PATH characters and more works
// only with the "\\?\" prefix ("\\?\UNC\" for a server's share), which also turns off the
// system's own tidying of the text, so such a path is made absolute and tidied first
// (separators, "." and ".."); shorter paths and those already prefixed stay as they are, so
// reserved names and trailing dots mean what they always did. Elsewhere the path itself.
std::filesystem::path systemPath(const std::filesystem::path& path);

// A path the system gave back (a handle's final name) as people write it: without "\\?\",
// "\\?\UNC\" as "\\". Elsewhere the path itself.
std::filesystem::path plainPath(const std::filesystem::path& path);

} // namespace vantrel::platform
