/*
 * Win32 side of the small file read: opens a path, turns away what is not a regular disk file, and
 * hands the bytes on piece by piece. The HANDLE travels as an integer in SmallFileHandle.
 * readSmallFile closes it only after an open that ended in read, so each refusal after CreateFileW
 * has to close it here.
 */
#include "diagnostics/small_file.h"
#include "platform/system_path.h"

#include <windows.h>

namespace vantrel::diagnostics::Internal {

SmallFileStatus openSmallFile(const std::filesystem::path& path, SmallFileHandle& handle, std::uint64_t& size,
                              std::error_code& code)
{
    // Sharing everything lets the open succeed beside a program that has the file open for
    // writing, and lets others rename or delete it meanwhile.
    const HANDLE h = CreateFileW(platform::systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        code = std::error_code(int(error), std::system_category());
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SmallFileStatus::missing
                                                                               : SmallFileStatus::failed;
    }
    // Whatever took the file's place since it was looked at.
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return SmallFileStatus::notAFile;
    }
    if (!GetFileInformationByHandle(h, &info)) {
        code = std::error_code(int(GetLastError()), std::system_category());
        CloseHandle(h);
        return SmallFileStatus::failed;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(h);
        return SmallFileStatus::notAFile;
    }
    handle.value = reinterpret_cast<std::intptr_t>(h);
    // The size comes as two 32-bit halves: high 1 and low 5 make 4294967301.
    size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return SmallFileStatus::read;
}

std::int64_t readSomeOf(SmallFileHandle handle, char* to, std::size_t most, std::error_code& code)
{
    DWORD got = 0;
    // ReadFile counts in a DWORD, so one call asks for 1 GiB at most; readSmallFile loops over
    // short reads.
    const DWORD ask = most > 0x40000000u ? 0x40000000u : DWORD(most);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle.value), to, ask, &got, nullptr)) {
        code = std::error_code(int(GetLastError()), std::system_category());
        return -1;
    }
    return got;
}

void closeSmallFile(SmallFileHandle handle)
{
    if (handle.value != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle.value));
}

} // namespace vantrel::diagnostics::Internal
