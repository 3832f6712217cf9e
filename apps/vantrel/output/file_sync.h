#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::output {

// Forces the file's written bytes onto the disk (fsync, FlushFileBuffers), so that a rename
// that follows never exposes a file whose data is still only in the cache. The error text is
// English, for the log; the system's code, when asked for, tells the user why.
bool syncFileToDisk(const std::filesystem::path& file, std::string& error, std::error_code* code = nullptr);

} // namespace vantrel::output
