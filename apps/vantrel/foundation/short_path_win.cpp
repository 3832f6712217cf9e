/*
 * Turns the UTF-8 path into UTF-16, asks Windows for its short form in two calls, one for the size
 * and one for the text, and converts the answer back. Only malformed UTF-8 sets the error text;
 * when Windows gives no short form, both fields stay empty.
 */
#include "foundation/short_path.h"
#include "platform/system_path.h"

#include <windows.h>

namespace vantrel::foundation {

namespace {

bool toWide(const std::string& text, std::wstring& out)
{
    // MultiByteToWideChar fails on a zero length, so empty text is answered here.
    if (text.empty()) {
        out.clear();
        return true;
    }
    // The flag makes malformed UTF-8 fail instead of turning into replacement characters.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0)
        return false;
    out.assign(size_t(n), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), n) == n;
}

std::string toUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

ShortPathResult shortPathNameUtf8(const std::string& path)
{
    ShortPathResult result;
    std::wstring wide;
    if (!toWide(path, wide)) {
        result.error = "path is not valid UTF-8";
        return result;
    }
    // The first call tells the length including the terminating NUL. A long path goes in with
    // its prefix and comes back without it: its short form may well fit.
    const std::filesystem::path name = vantrel::platform::systemPath(wide);
    const DWORD needed = GetShortPathNameW(name.c_str(), nullptr, 0);
    if (needed == 0)
        return result;
    std::wstring buffer(needed, L'\0');
    const DWORD written = GetShortPathNameW(name.c_str(), buffer.data(), needed);
    // On success the count leaves out the NUL: for an 11-character short form needed is 12 and
    // written is 11. A count of 12 or more would mean the buffer was too small.
    if (written == 0 || written >= needed)
        return result;
    buffer.resize(written);
    result.path = toUtf8(vantrel::platform::plainPath(buffer).native());
    return result;
}

} // namespace vantrel::foundation
