#include "win32_runner.h"

#include <windows.h>
#include <shellapi.h>

namespace vantrel::runner {

std::string utf8FromWide(const wchar_t* text)
{
    if (!text)
        return {};
    const int length = static_cast<int>(wcsnlen(text, 32767));
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length,
        nullptr, 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::string result(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length,
            result.data(), size, nullptr, nullptr) == 0)
        return {};
    return result;
}

std::vector<std::string> argsUtf8FromCommandLine(const wchar_t* commandLine)
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(commandLine, &count);
    if (!args)
        return {};
    std::vector<std::string> result;
    // The first entry is the program path, which the application does not get.
    for (int i = 1; i < count; ++i)
        result.push_back(utf8FromWide(args[i]));
    LocalFree(args);
    return result;
}

std::vector<std::string> commandLineArgsUtf8()
{
    return argsUtf8FromCommandLine(GetCommandLineW());
}

} // namespace vantrel::runner
