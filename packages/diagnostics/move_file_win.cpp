#include "diagnostics/move_file_win.h"

#include "platform/system_path.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace vantrel::diagnostics::Internal {

namespace {

// Long enough for a scan of a large file, short enough for a save the user waits for.
constexpr std::chrono::milliseconds kHeldFor {3000};
constexpr DWORD kFirstPause = 10;
constexpr DWORD kLongestPause = 500;

// The file replaced, or the file renamed when nothing is replaced (a second name of a held file
// is held too); none when it is read-only, a folder or gone.
std::optional<std::filesystem::path> writableFileInTheWay(const std::filesystem::path& from,
                                                          const std::filesystem::path& to)
{
    DWORD attributes = GetFileAttributesW(to.c_str());
    const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
    if (!replacing)
        attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return std::nullopt;
    return replacing ? to : from;
}

// Whether the refusal came from the rights, not from a program holding the file: the right to
// delete it is what a move over it needs. An open without that sharing fails as a sharing
// violation, and one with it succeeds, so both mean the file is only held.
bool rightsRefuse(const std::filesystem::path& file)
{
    const HANDLE handle = CreateFileW(file.c_str(), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(handle);
    return false;
}

} // namespace

DWORD moveFile(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags)
{
    const std::filesystem::path source = platform::systemPath(from);
    const std::filesystem::path target = platform::systemPath(to);
    const auto until = std::chrono::steady_clock::now() + kHeldFor;
    DWORD pause = kFirstPause;
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags))
            return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            return error;
        const std::optional<std::filesystem::path> held = writableFileInTheWay(source, target);
        if (!held || rightsRefuse(*held))
            return error;
        if (std::chrono::steady_clock::now() >= until)
            return ERROR_SHARING_VIOLATION;
        Sleep(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
}

} // namespace vantrel::diagnostics::Internal
