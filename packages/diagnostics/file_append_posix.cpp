#include "diagnostics/file_append.h"

#include "diagnostics/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::diagnostics::Internal {

namespace {

bool writeAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

} // namespace

bool appendLines(const std::filesystem::path& file, const std::deque<std::string>& lines, std::string& error)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + pathText(file) + ": " + std::strerror(errno);
        return false;
    }
    constexpr size_t kChunk = 1 << 20;
    std::string chunk;
    chunk.reserve(kChunk);
    for (const std::string& line : lines) {
        chunk += line;
        if (chunk.size() >= kChunk) {
            if (!writeAll(fd, chunk)) {
                error = "cannot write " + pathText(file) + ": " + std::strerror(errno);
                ::close(fd);
                return false;
            }
            chunk.clear();
        }
    }
    if (!chunk.empty() && !writeAll(fd, chunk)) {
        error = "cannot write " + pathText(file) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (::fdatasync(fd) != 0) {
        error = "cannot flush " + pathText(file) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace vantrel::diagnostics::Internal
