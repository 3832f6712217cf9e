#include "runner_platform.h"
#include "win32_runner.h"

#include <windows.h>
#include <objbase.h>

namespace vantrel::runner {

void prepareProcess()
{
    const std::wstring name = instanceMutexName();
    if (!name.empty())
        holdInstanceMutex(name);
    attachConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void finishProcess()
{
    CoUninitialize();
}

std::vector<std::string> programArguments(int, char**)
{
    return commandLineArgsUtf8();
}

} // namespace vantrel::runner
