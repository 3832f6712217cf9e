#include "platform/system_path.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace vantrel::platform {

namespace {

constexpr std::wstring_view kLocal = L"\\\\?\\";
constexpr std::wstring_view kServer = L"\\\\?\\UNC\\";
// CreateDirectoryW's limit, the lowest of the calls: a folder's name leaves room for an 8.3 name.
constexpr size_t kLongFrom = MAX_PATH - 12;

bool prefixed(std::wstring_view text)
{
    return text.starts_with(kLocal) || text.starts_with(L"\\\\.\\") || text.starts_with(L"\\??\\");
}

std::wstring fullPathOf(const std::wstring& text)
{
    std::wstring full(text.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(text.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (n == 0)
            return text;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
}

} // namespace

std::filesystem::path systemPath(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    if (text.empty() || prefixed(text) || (path.is_absolute() && text.size() < kLongFrom))
        return path;
    const std::wstring full = fullPathOf(text);
    if (full.size() < kLongFrom || prefixed(full))
        return path;
    if (full.starts_with(L"\\\\"))
        return std::wstring(kServer) + full.substr(2);
    return std::wstring(kLocal) + full;
}

std::filesystem::path plainPath(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    if (text.starts_with(kServer))
        return L"\\\\" + text.substr(kServer.size());
    if (text.starts_with(kLocal) && text.size() >= kLocal.size() + 2 && text[kLocal.size() + 1] == L':')
        return text.substr(kLocal.size());
    return path;
}

} // namespace vantrel::platform
