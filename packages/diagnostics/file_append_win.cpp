#include "diagnostics/file_append.h"

#include "diagnostics/atomic_file.h"
#include "platform/system_path.h"

#include <windows.h>

namespace vantrel::diagnostics::Internal {

namespace {

bool writeAll(HANDLE h, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : DWORD(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr))
            return false;
        p += written;
        left -= written;
    }
    return true;
}

std::string describe(const char* what, const std::filesystem::path& file, std::error_code* code)
{
    const DWORD err = GetLastError();
    if (code)
        *code = std::error_code(int(err), std::system_category());
    return std::string(what) + " " + pathText(file) + ": error " + std::to_string(err);
}

} // namespace

bool appendLines(const std::filesystem::path& file, const std::deque<std::string>& lines, std::string& error,
                 std::error_code* code)
{
    // Readers (the diagnostics screen, a report) may hold the file open meanwhile. Plain write
    // access rather than append-only, so that a failed append can be cut off again.
    HANDLE h = CreateFileW(platform::systemPath(file).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = describe("cannot open", file, code);
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error = "cannot write " + pathText(file) + ": not a regular file";
        if (code)
            *code = std::make_error_code(std::errc::invalid_argument);
        CloseHandle(h);
        return false;
    }
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(h, &before) || !SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) {
        error = describe("cannot open", file, code);
        CloseHandle(h);
        return false;
    }
    // A write that fails half-way (a full disk) is taken back, so the file never holds a torn
    // line and the lines, kept for a later flush, are not written twice.
    const auto fail = [&](const char* what) {
        error = describe(what, file, code);
        if (SetFilePointerEx(h, before, nullptr, FILE_BEGIN))
            SetEndOfFile(h);
        CloseHandle(h);
        return false;
    };
    if (!writeInChunks(lines, [&](const std::string& chunk) { return writeAll(h, chunk); }))
        return fail("cannot write");
    if (!FlushFileBuffers(h))
        return fail("cannot flush");
    CloseHandle(h);
    return true;
}

} // namespace vantrel::diagnostics::Internal
