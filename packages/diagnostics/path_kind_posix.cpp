/*
 * Sorts a path into a kind by one stat call, which follows links.
 */
#include "diagnostics/path_kind.h"

#include <sys/stat.h>

#include <cerrno>

namespace vantrel::diagnostics {

PathKind pathKindOf(const std::filesystem::path& path)
{
    struct stat info {};
    // ENOTDIR: a part of the way is no folder, so nothing stands there.
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::unknown;
    if (S_ISREG(info.st_mode))
        return PathKind::regular;
    if (S_ISDIR(info.st_mode))
        return PathKind::folder;
    return PathKind::other;
}

} // namespace vantrel::diagnostics
