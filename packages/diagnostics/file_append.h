#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::diagnostics::Internal {

// Appends the bytes to the file (created when missing) and flushes them to disk.
bool appendToFile(const std::filesystem::path& file, std::string_view bytes, std::string& error);

} // namespace vantrel::diagnostics::Internal
