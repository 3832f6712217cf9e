#include "diagnostics/atomic_file.h"
#include "diagnostics/publish_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::diagnostics {

PublishResult publishWithoutReplacing(const std::filesystem::path& part, const std::filesystem::path& target)
{
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {PublishOutcome::published, {}};
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // No no-replace rename on this file system: a hard link fails just the same on a taken name.
        if (::link(part.c_str(), target.c_str()) == 0) {
            ::unlink(part.c_str());
            return {PublishOutcome::published, {}};
        }
        err = errno;
    }
    if (err == EEXIST)
        return {PublishOutcome::taken, {}};
    return {PublishOutcome::failed, "cannot publish " + Internal::pathText(part) + " as " + Internal::pathText(target)
                                        + ": " + std::strerror(err)};
}

} // namespace vantrel::diagnostics
