#include "diagnostics/path_kind.h"
#include "platform/system_path.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>

namespace vantrel::diagnostics {

namespace {

// The names that are devices in every folder ("NUL", "con.txt", "COM1 "), and the device
// namespace ("\\.\pipe\…", "\\?\GLOBALROOT\…"), which the attributes do not tell apart.
bool namesDevice(const std::filesystem::path& path)
{
    const std::wstring_view whole = path.native();
    if (whole.starts_with(L"\\\\.\\") || whole.starts_with(L"//./"))
        return true;
    if (whole.starts_with(L"\\\\?\\") && whole.size() > 6 && whole[5] != L':')
        return !whole.starts_with(L"\\\\?\\UNC\\");
    std::wstring name = path.filename().native();
    name.resize(std::min(name.size(), name.find(L'.')));
    while (!name.empty() && (name.back() == L' ' || name.back() == L'.'))
        name.pop_back();
    for (wchar_t& c : name)
        c = wchar_t(std::towupper(c));
    if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" || name == L"CONOUT$")
        return true;
    return name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT")) && name[3] >= L'1'
        && name[3] <= L'9';
}

// What a failed look at the path says about it.
PathKind kindOfFailure(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::missing : PathKind::unknown;
}

// A link is judged by what it leads to: its own attributes are those of the link. A handle
// without read or write access reads nothing and waits for no one.
PathKind kindBehindLink(const std::filesystem::path& path)
{
    const HANDLE handle = CreateFileW(platform::systemPath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kindOfFailure(GetLastError());
    PathKind kind = PathKind::other;
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info))
        kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::regular;
    CloseHandle(handle);
    return kind;
}

} // namespace

PathKind pathKindOf(const std::filesystem::path& path)
{
    if (namesDevice(path))
        return PathKind::other;
    const DWORD attributes = GetFileAttributesW(platform::systemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return kindOfFailure(GetLastError());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return kindBehindLink(path);
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return PathKind::other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::folder;
    return PathKind::regular;
}

} // namespace vantrel::diagnostics
