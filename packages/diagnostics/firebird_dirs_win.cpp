#include "diagnostics/firebird_dirs.h"

#include <cstdlib>

#include <windows.h>

namespace vantrel::diagnostics::Internal {

namespace {

// In the system's own upper case (the invariant mapping its file names are compared by), so
// that "C:\Program Files" and "c:\program files" meet; the text as it is when it cannot be mapped.
std::string upperCased(const std::string& utf8)
{
    if (utf8.empty())
        return utf8;
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (wide <= 0)
        return utf8;
    std::wstring text(std::size_t(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), text.data(), wide);
    std::wstring upper(text.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), int(text.size()), upper.data(),
                      int(upper.size()), nullptr, nullptr, 0)
        != int(text.size()))
        return utf8;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, upper.data(), int(upper.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return utf8;
    std::string out(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, upper.data(), int(upper.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> fixedFirebirdLogFolders()
{
    std::vector<std::pair<std::string, std::string>> dirs = {
        {"C:\\Program Files\\Firebird\\Firebird_5_0", "win:programFiles"},
        {"C:\\Program Files\\Firebird\\Firebird_4_0", "win:programFiles"},
    };
    if (const char* data = std::getenv("ProgramData"); data && *data)
        dirs.emplace_back(std::string(data) + "\\Firebird", "win:programData");
    return dirs;
}

// Both separators count alike and a run of them as one, but for the pair a network path begins
// with; letter case does not count.
std::string firebirdLogPathKey(const std::string& path)
{
    std::string key;
    key.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i] == '/' ? '\\' : path[i];
        if (c == '\\' && i > 1 && key.back() == '\\')
            continue;
        key.push_back(c);
    }
    return upperCased(key);
}

} // namespace vantrel::diagnostics::Internal
