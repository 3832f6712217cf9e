#include "diagnostics/small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::diagnostics::Internal {

SmallFileStatus openSmallFile(const std::filesystem::path& path, SmallFileHandle& handle, std::uint64_t& size,
                              std::error_code& code)
{
    // Links are followed: the program's own files may be links the user made. O_NONBLOCK keeps
    // the open from waiting should a pipe have taken the file's place since it was looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        code = std::error_code(errno, std::generic_category());
        return errno == ENOENT || errno == ENOTDIR ? SmallFileStatus::missing : SmallFileStatus::failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        code = std::error_code(errno, std::generic_category());
        ::close(fd);
        return SmallFileStatus::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return SmallFileStatus::notAFile;
    }
    handle.value = fd;
    size = info.st_size > 0 ? std::uint64_t(info.st_size) : 0;
    return SmallFileStatus::read;
}

std::int64_t readSomeOf(SmallFileHandle handle, char* to, std::size_t most, std::error_code& code)
{
    for (;;) {
        const ssize_t got = ::read(int(handle.value), to, most);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            code = std::error_code(errno, std::generic_category());
            return -1;
        }
    }
}

void closeSmallFile(SmallFileHandle handle)
{
    if (handle.value >= 0)
        ::close(int(handle.value));
}

} // namespace vantrel::diagnostics::Internal
