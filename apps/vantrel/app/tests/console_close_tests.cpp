#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The child beside this test's own executable.
std::wstring childPath()
{
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"app_console_close_child.exe";
}

} // namespace

// Through the system's dispatcher, which holds its handler lock while a handler runs: the
// program's teardown must not wait for the handler it holds, and the process ends by itself,
// with its own exit code, once that teardown is done.
TEST(ConsoleClose, TheTeardownGoesOnWhileTheHandlerIsHeldAndTheProcessEndsItself)
{
    std::wstring command = L"\"" + childPath() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        << GetLastError();
    // Longer than the handler's own limit: a child that waited for it still ends and says so.
    const DWORD waited = WaitForSingleObject(child.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(child.hProcess, 99);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
    EXPECT_EQ(code, 0u);
}
