/*
 * Flushes an existing file through a descriptor of its own, so writers should have handed their
 * buffered data to the system first.
 */
#include "output/file_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::output {

bool syncFileToDisk(const std::filesystem::path& file, std::string& error, std::error_code* code)
{
    // Without O_CREAT or O_TRUNC a missing file is an error and existing content stays as it is.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        error = "cannot open " + file.string() + ": " + std::strerror(cause);
        if (code)
            *code = std::error_code(cause, std::generic_category());
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) {
        // Saved at once, since building the text or closing may change errno.
        const int cause = errno;
        error = "cannot flush " + file.string() + ": " + std::strerror(cause);
        if (code)
            *code = std::error_code(cause, std::generic_category());
    }
    ::close(fd);
    return ok;
}

} // namespace vantrel::output
