#pragma once

#include <deque>
#include <filesystem>
#include <string>

namespace vantrel::diagnostics::Internal {

// Appends the lines, in order, to the file (created when missing) and flushes them to disk.
// The file is opened first, so a folder that cannot be written fails at once.
bool appendLines(const std::filesystem::path& file, const std::deque<std::string>& lines, std::string& error);

} // namespace vantrel::diagnostics::Internal
