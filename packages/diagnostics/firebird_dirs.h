#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantrel::diagnostics::Internal {

// The fixed folders where a Firebird server keeps its log on this platform, with their
// source labels; none on Linux.
std::vector<std::pair<std::string, std::string>> fixedFirebirdLogFolders();

// The form in which two candidate paths are compared: the same file however its separators
// are written (C:\app/firebird.log and C:/app/firebird.log on Windows; a doubled "/") and, on
// Windows, whatever the letter case.
std::string firebirdLogPathKey(const std::string& path);

} // namespace vantrel::diagnostics::Internal
