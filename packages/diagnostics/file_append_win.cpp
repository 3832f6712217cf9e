#include "diagnostics/file_append.h"

#include <windows.h>

namespace vantrel::diagnostics::Internal {

bool appendToFile(const std::filesystem::path& file, std::string_view bytes, std::string& error)
{
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + file.string() + ": error " + std::to_string(GetLastError());
        return false;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : DWORD(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) {
            error = "cannot write " + file.string() + ": error " + std::to_string(GetLastError());
            CloseHandle(h);
            return false;
        }
        p += written;
        left -= written;
    }
    if (!FlushFileBuffers(h)) {
        error = "cannot flush " + file.string() + ": error " + std::to_string(GetLastError());
        CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    return true;
}

} // namespace vantrel::diagnostics::Internal
