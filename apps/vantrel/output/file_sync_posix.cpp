#include "output/file_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::output {

bool syncFileToDisk(const std::filesystem::path& file, std::string& error)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        error = "cannot flush " + file.string() + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

} // namespace vantrel::output
