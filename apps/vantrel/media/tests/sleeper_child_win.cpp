#include "sleeper_child.h"

#include <windows.h>

#include <string>

namespace vantrel::media::testing {

namespace {

// The child is this test program again: asked to sleep, it does so before any test runs.
[[maybe_unused]] const bool g_sleeper = [] {
    if (GetEnvironmentVariableW(L"VANTREL_MEDIA_SLEEPER", nullptr, 0) > 0) {
        Sleep(60000);
        ExitProcess(0);
    }
    return false;
}();

} // namespace

SleeperChild startSleeper()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    SetEnvironmentVariableW(L"VANTREL_MEDIA_SLEEPER", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableW(L"VANTREL_MEDIA_SLEEPER", nullptr);
    if (!ok)
        return {};
    CloseHandle(info.hThread);
    return {std::int64_t(info.dwProcessId), info.hProcess};
}

bool waitForEnd(SleeperChild& child, int timeoutMs)
{
    return child.handle && WaitForSingleObject(HANDLE(child.handle), DWORD(timeoutMs)) == WAIT_OBJECT_0;
}

bool endedByTerminate(const SleeperChild& child)
{
    DWORD code = 0;
    return child.handle && GetExitCodeProcess(HANDLE(child.handle), &code) && code == 15;
}

} // namespace vantrel::media::testing
