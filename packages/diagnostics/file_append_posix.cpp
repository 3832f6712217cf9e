#include "diagnostics/file_append.h"

#include "diagnostics/atomic_file.h"
#include "diagnostics/write_all_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::diagnostics::Internal {

bool appendLines(const std::filesystem::path& file, const std::deque<std::string>& lines, std::string& error,
                 std::error_code* code)
{
    // O_NONBLOCK: opening a named pipe for writing would wait for a reader.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (code)
            *code = std::error_code(errno, std::generic_category());
        error = "cannot open " + pathText(file) + ": " + std::strerror(errno);
        return false;
    }
    struct stat before{};
    const bool sized = ::fstat(fd, &before) == 0;
    if (sized && !S_ISREG(before.st_mode)) {
        ::close(fd);
        if (code)
            *code = std::make_error_code(std::errc::invalid_argument);
        error = "cannot write " + pathText(file) + ": not a regular file";
        return false;
    }
    // A write that fails half-way (a full disk) is taken back, so the file never holds a torn
    // line and the lines, kept for a later flush, are not written twice.
    const auto fail = [&](const char* what) {
        if (code)
            *code = std::error_code(errno, std::generic_category());
        error = std::string(what) + " " + pathText(file) + ": " + std::strerror(errno);
        if (sized)
            (void)::ftruncate(fd, before.st_size);
        ::close(fd);
        return false;
    };
    if (!writeInChunks(lines, [&](const std::string& chunk) { return writeAll(fd, chunk); }))
        return fail("cannot write");
    if (::fdatasync(fd) != 0)
        return fail("cannot flush");
    ::close(fd);
    return true;
}

} // namespace vantrel::diagnostics::Internal
