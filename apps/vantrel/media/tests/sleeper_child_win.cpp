#include "sleeper_child.h"

#include "media/tools/tool_platform.h"

#include <windows.h>

#include <string>

namespace vantrel::media::testing {

namespace {

std::wstring selfCommand()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return L"\"" + std::wstring(self) + L"\"";
}

// Starts this test program again with the variable set; the startup information may put it into a job.
bool startSelf(const wchar_t* variable, const wchar_t* value, PROCESS_INFORMATION& info, STARTUPINFOW* startup,
               DWORD flags, BOOL inherit = FALSE)
{
    std::wstring command = selfCommand();
    SetEnvironmentVariableW(variable, value);
    const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                                   startup, &info);
    SetEnvironmentVariableW(variable, nullptr);
    return ok != FALSE;
}

// Starts a sleeper, writes its id to the standard output and sleeps; never returns.
[[noreturn]] void startSleeperTellAndSleep(STARTUPINFOW* startup, DWORD flags)
{
    PROCESS_INFORMATION info{};
    if (!startup || !startSelf(L"VANTREL_MEDIA_SLEEPER", L"1", info, startup, flags))
        ExitProcess(1);
    const DWORD pid = info.dwProcessId;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &pid, sizeof(pid), &written, nullptr);
    Sleep(60000);
    ExitProcess(0);
}

// The child is this test program again: asked to sleep, it does so before any test runs; asked
// to start a family, it starts a sleeper, writes its id to its standard output and sleeps.
[[maybe_unused]] const bool g_sleeper = [] {
    if (GetEnvironmentVariableW(L"VANTREL_MEDIA_SLEEPER", nullptr, 0) > 0) {
        Sleep(60000);
        ExitProcess(0);
    }
    if (GetEnvironmentVariableW(L"VANTREL_MEDIA_FAMILY", nullptr, 0) > 0) {
        SetEnvironmentVariableW(L"VANTREL_MEDIA_FAMILY", nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startSleeperTellAndSleep(&startup, 0);
    }
    if (GetEnvironmentVariableW(L"VANTREL_MEDIA_HOLDER", nullptr, 0) > 0) {
        SetEnvironmentVariableW(L"VANTREL_MEDIA_HOLDER", nullptr);
        // Never destroyed here: only the end of this process closes the job.
        auto* group = new platform::ProcessGroup;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startSleeperTellAndSleep(static_cast<STARTUPINFOW*>(group->startupInside(&startup)),
                                 EXTENDED_STARTUPINFO_PRESENT);
    }
    return false;
}();

} // namespace

SleeperChild startSleeper()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!startSelf(L"VANTREL_MEDIA_SLEEPER", L"1", info, &startup, 0))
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

namespace {

// Starts this test program again with the variable set, inside the group when one is given, and
// reads the id of the sleeper it starts from its standard output.
SleeperFamily startWithPipe(const wchar_t* variable, platform::ProcessGroup* group)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return {};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    auto* inside = group ? static_cast<STARTUPINFOW*>(group->startupInside(&startup)) : &startup;
    PROCESS_INFORMATION info{};
    const bool started = inside
        && startSelf(variable, L"1", info, inside, group ? EXTENDED_STARTUPINFO_PRESENT : 0, TRUE);
    CloseHandle(writeEnd);
    SleeperFamily family;
    if (started) {
        CloseHandle(info.hThread);
        family.child = {std::int64_t(info.dwProcessId), info.hProcess};
        DWORD pid = 0;
        DWORD read = 0;
        if (ReadFile(readEnd, &pid, sizeof(pid), &read, nullptr) && read == sizeof(pid))
            family.grandchild = {std::int64_t(pid), OpenProcess(SYNCHRONIZE, FALSE, pid)};
    }
    CloseHandle(readEnd);
    return family;
}

} // namespace

SleeperFamily startSleeperFamily(platform::ProcessGroup& group) { return startWithPipe(L"VANTREL_MEDIA_FAMILY", &group); }

bool waitForGrandchildEnd(SleeperChild& grandchild, int timeoutMs) { return waitForEnd(grandchild, timeoutMs); }

SleeperFamily startGroupHolder() { return startWithPipe(L"VANTREL_MEDIA_HOLDER", nullptr); }

void killAtOnce(SleeperChild& child)
{
    if (child.handle)
        TerminateProcess(HANDLE(child.handle), 9);
}

} // namespace vantrel::media::testing
