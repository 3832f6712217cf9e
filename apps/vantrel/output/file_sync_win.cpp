/*
 * Flushes an existing file to disk through a handle opened just for that, reporting a failure as
 * English text and, on request, as a system error code.
 */
#include "output/file_sync.h"

#include "platform/system_path.h"

#include <windows.h>

namespace vantrel::output {

namespace {

// u8string() yields char8_t units, which std::string does not take directly, so the bytes are
// copied one by one.
std::string utf8(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

} // namespace

bool syncFileToDisk(const std::filesystem::path& file, std::string& error, std::error_code* code)
{
    // FlushFileBuffers needs a handle with write access; OPEN_EXISTING makes a missing file fail
    // instead of creating an empty one.
    HANDLE h = CreateFileW(platform::systemPath(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The code is taken before anything else runs: the operands of + may be evaluated in any order.
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        error = "cannot open " + utf8(file) + ": error " + std::to_string(cause);
        if (code)
            *code = std::error_code(int(cause), std::system_category());
        return false;
    }
    const bool ok = FlushFileBuffers(h) != 0;
    if (!ok) {
        // Read before the text is built and the handle closed, as either may replace the last
        // error.
        const DWORD cause = GetLastError();
        error = "cannot flush " + utf8(file) + ": error " + std::to_string(cause);
        if (code)
            *code = std::error_code(int(cause), std::system_category());
    }
    CloseHandle(h);
    return ok;
}

} // namespace vantrel::output
