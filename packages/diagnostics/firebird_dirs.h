#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantrel::diagnostics::Internal {

// The fixed folders where a Firebird server keeps its log on this platform, with their
// source labels; none on Linux.
std::vector<std::pair<std::string, std::string>> fixedFirebirdLogFolders();

} // namespace vantrel::diagnostics::Internal
