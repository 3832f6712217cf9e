#include "foundation/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace vantrel::foundation {

namespace {

// The file name in a /proc/<pid>/exe target; a binary replaced while it runs (a rebuild)
// reads "<path> (deleted)" there and still names its process.
std::string executableFileName(std::string target)
{
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    const size_t slash = target.rfind('/');
    return target.substr(slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

std::unique_ptr<FileLock> FileLock::acquire(const std::string& pathUtf8, Open open, Wait wait, OsError& error)
{
    const int flags = open == Open::createEmpty    ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
                    : open == Open::createOrOpen ? (O_WRONLY | O_CREAT | O_CLOEXEC)
                                                 : (O_WRONLY | O_APPEND | O_CLOEXEC);
    const int fd = ::open(pathUtf8.c_str(), flags, 0600);
    if (fd < 0) {
        error = {"FileSystemError", errno};
        return nullptr;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | (wait == Wait::no ? LOCK_NB : 0));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = {"FileSystemError", errno};
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock()
{
    ::close(int(m_handle));
}

bool removeFile(const std::string& pathUtf8, OsError& error)
{
    if (::unlink(pathUtf8.c_str()) == 0)
        return true;
    error = {"FileSystemError", errno};
    return false;
}

bool removeUnlockedFile(const std::string& pathUtf8)
{
    OsError error;
    auto lock = FileLock::acquire(pathUtf8, FileLock::Open::existingForAppend, FileLock::Wait::no, error);
    return lock && removeFile(pathUtf8, error);
}

bool isProcessAlive(long long pid, const std::string& exeName, OsError& error)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        // No such process, or one we may not look at, which cannot be ours.
        if (errno != ENOENT && errno != ESRCH && errno != EACCES && errno != EPERM)
            error = {"ProcessError", errno};
        return false;
    }
    return executableFileName(std::string(buffer, size_t(n))) == exeName;
}

void allowForegroundFor(long long) {}

long long currentProcessId()
{
    return ::getpid();
}

std::string currentExecutableName()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return executableFileName(std::string(buffer, size_t(n)));
}

} // namespace vantrel::foundation
