#pragma once

#include <filesystem>

#include <windows.h>

namespace vantrel::diagnostics::Internal {

// MoveFileExW with the paths as the system takes them (platform/system_path.h). Another program
// may hold a file for a moment (a scanner, an indexer, a sync client, a viewer of the file), and
// the move then fails whatever its sharing mode: while the file in the way (the one replaced, or
// the one renamed when none is) is not read-only, the move is taken again for a few seconds. 0
// or the system's code; a move refused to the end because that file is open elsewhere gives
// ERROR_SHARING_VIOLATION, which tells "busy" apart from "no access".
DWORD moveFile(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags);

} // namespace vantrel::diagnostics::Internal
