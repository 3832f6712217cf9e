/*
 * Reads and writes the environment through the wide Windows calls, asking for the needed size
 * before each conversion or read, so length is not capped by a fixed buffer.
 */
#include "raw_env.h"

#include <windows.h>

#include <vector>

namespace raw_env {

const bool kHasBufferLimits = true;

namespace {

std::wstring wide(const std::string& utf8)
{
    // The explicit length leaves the terminator out of n; the string adds its own.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

bool set(const std::string& name, const std::string& valueUtf8)
{
    return SetEnvironmentVariableW(wide(name).c_str(), wide(valueUtf8).c_str()) != 0;
}

std::optional<std::string> get(const std::string& name)
{
    const std::wstring key = wide(name);
    // Cleared so that an error left by an earlier call is not taken for a missing variable.
    SetLastError(0);
    const DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    std::vector<wchar_t> buffer(needed);
    // needed counts the terminator, length does not: "abc" gives 4, then 3.
    const DWORD length = GetEnvironmentVariableW(key.c_str(), buffer.data(), needed);
    return narrow(std::wstring(buffer.data(), length));
}

} // namespace raw_env
