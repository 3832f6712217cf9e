/*
 * Creates a file with the given bytes and flushes it to disk, then moves it over its destination.
 * A caller runs writeAndSync on the temporary name first and replaceFile after it, so the
 * destination's name does not lead to partly written data. The move is written through, which is
 * why renameFile is the same operation and syncFolderOf has nothing left to do. Failures go
 * through describe, which fills the error text and the code together.
 */
#include "diagnostics/atomic_file.h"
#include "diagnostics/move_file_win.h"
#include "platform/system_path.h"

#include <windows.h>

namespace vantrel::diagnostics::Internal {

namespace {

// Takes the error number as an argument because the calls made here, and CloseHandle in the
// callers, may overwrite the thread's last error.
std::string describe(const char* what, const std::filesystem::path& p, DWORD err, std::error_code* code)
{
    if (code)
        *code = std::error_code(int(err), std::system_category());
    char buf[256] = {};
    // System messages may contain placeholders such as %1, and no arguments are supplied for them,
    // hence IGNORE_INSERTS. When no text is found, the number is reported instead.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, sizeof buf, nullptr);
    std::string text = n ? std::string(buf, n) : "error " + std::to_string(err);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return std::string(what) + " " + pathText(p) + ": " + text;
}

} // namespace

bool writeAndSync(const std::filesystem::path& file, std::string_view bytes, std::string& error, std::error_code* code)
{
    // Whatever stands at the name (a stale temporary, a link, a second name of another file) goes
    // first, and the file is made anew: opening it would write through a link or into the file
    // behind another name.
    const std::filesystem::path name = platform::systemPath(file);
    // The result is ignored: usually nothing is there, and if something stays, CREATE_NEW below
    // fails and reports it.
    DeleteFileW(name.c_str());
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = describe("cannot create", file, GetLastError(), code);
        return false;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so larger data goes in steps of 1 GiB: 2.5 GiB is
        // written as 1, 1 and 0.5.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : DWORD(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) {
            error = describe("cannot write", file, GetLastError(), code);
            CloseHandle(h);
            return false;
        }
        // Advances by what was actually written, so a short write continues from the right byte.
        p += written;
        left -= written;
    }
    if (!FlushFileBuffers(h)) {
        error = describe("cannot flush", file, GetLastError(), code);
        CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                 std::error_code* code)
{
    // moveFile gives zero on success and otherwise the error code itself, so GetLastError is not
    // consulted.
    if (const DWORD failed = moveFile(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = describe("cannot rename", from, failed, code);
        return false;
    }
    return true;
}

bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                std::error_code* code)
{
    return replaceFile(from, to, error, code);
}

void syncFolderOf(const std::filesystem::path&) {}

} // namespace vantrel::diagnostics::Internal
