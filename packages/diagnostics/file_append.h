#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::diagnostics::Internal {

// Appends the lines, in order, to the file (created when missing) and flushes them to disk.
// The file is opened first, so a folder that cannot be written fails at once. On failure error
// says what failed, and code (when given) gets the system's reason.
bool appendLines(const std::filesystem::path& file, const std::deque<std::string>& lines, std::string& error,
                 std::error_code* code = nullptr);

// Hands the lines to write() joined in pieces of about 1 MiB, so a batch costs few system calls;
// false at the first piece that write() refuses.
template <typename Write>
bool writeInChunks(const std::deque<std::string>& lines, Write&& write)
{
    constexpr size_t kChunk = 1 << 20;
    std::string chunk;
    chunk.reserve(kChunk);
    for (const std::string& line : lines) {
        chunk += line;
        if (chunk.size() >= kChunk) {
            if (!write(chunk))
                return false;
            chunk.clear();
        }
    }
    return chunk.empty() || write(chunk);
}

} // namespace vantrel::diagnostics::Internal
