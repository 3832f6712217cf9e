#pragma once

#include <deque>
#include <filesystem>
#include <string>

namespace vantrel::diagnostics::Internal {

// Appends the lines, in order, to the file (created when missing) and flushes them to disk.
// The file is opened first, so a folder that cannot be written fails at once.
bool appendLines(const std::filesystem::path& file, const std::deque<std::string>& lines, std::string& error);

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
