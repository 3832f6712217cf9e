#include "diagnostics/atomic_file.h"
#include "platform/system_path.h"

#include <windows.h>

#include <string>

namespace vantrel::diagnostics::Internal {

// A link (a symbolic link, a junction, any reparse point) is followed by the system itself: a
// handle opened through it names the file at the end of every link, in its real folder. A link
// that cannot be opened (it leads nowhere, or in a circle) is refused, so nothing is replaced.
bool followLinks(std::filesystem::path& path, std::string& error, std::error_code& code)
{
    const std::filesystem::path name = platform::systemPath(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD failed = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    std::wstring real(MAX_PATH, L'\0');
    if (!failed) {
        // Too small a buffer gives the size it needs, the final NUL counted.
        DWORD n = GetFinalPathNameByHandleW(handle, real.data(), DWORD(real.size()), FILE_NAME_NORMALIZED);
        if (n >= real.size()) {
            real.resize(n);
            n = GetFinalPathNameByHandleW(handle, real.data(), DWORD(real.size()), FILE_NAME_NORMALIZED);
        }
        if (n == 0)
            failed = GetLastError();
        else if (n >= real.size())
            failed = ERROR_INSUFFICIENT_BUFFER;
        real.resize(n);
        CloseHandle(handle);
    }
    if (failed) {
        code = std::error_code(int(failed), std::system_category());
        error = "cannot follow the link " + pathText(path) + ": error " + std::to_string(failed);
        return false;
    }
    path = platform::plainPath(real);
    return true;
}

} // namespace vantrel::diagnostics::Internal
