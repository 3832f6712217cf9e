#include "diagnostics/atomic_file.h"
#include "diagnostics/write_all_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::diagnostics::Internal {

namespace {

std::string describe(const char* what, const std::filesystem::path& p, int err, std::error_code* code)
{
    if (code)
        *code = std::error_code(err, std::generic_category());
    return std::string(what) + " " + pathText(p) + ": " + std::strerror(err);
}

// Makes the rename itself durable; a folder that cannot be opened or synced is no failure.
void syncParent(const std::filesystem::path& file)
{
    std::filesystem::path dir = file.parent_path();
    if (dir.empty())
        dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool writeAndSync(const std::filesystem::path& file, std::string_view bytes, std::string& error, std::error_code* code)
{
    // Made anew: whatever stands at the name (a link, a pipe, another writer's file) is neither
    // followed nor opened.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        // What stayed there is a folder the caller could not remove: said as such.
        if (struct stat st {}; err == EEXIST && ::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            err = EISDIR;
        error = describe("cannot create", file, err, code);
        return false;
    }
    if (!writeAll(fd, bytes)) {
        error = describe("cannot write", file, errno, code);
        ::close(fd);
        return false;
    }
    if (::fsync(fd) != 0) {
        error = describe("cannot flush", file, errno, code);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = describe("cannot close", file, errno, code);
        return false;
    }
    return true;
}

bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                std::error_code* code)
{
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) {
        error = "cannot rename " + pathText(from) + " to " + pathText(to) + ": " + ec.message();
        if (code)
            *code = ec;
        return false;
    }
    return true;
}

void syncFolderOf(const std::filesystem::path& file)
{
    syncParent(file);
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                 std::error_code* code)
{
    if (!renameFile(from, to, error, code))
        return false;
    syncParent(to);
    return true;
}

} // namespace vantrel::diagnostics::Internal
