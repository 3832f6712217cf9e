// A process at the close of its console, as the program goes through it: the hook's console
// steps, a close event handed to the system's own dispatcher on a new thread (as the console host
// does), the hook's teardown once the orderly shutdown has ended the event loop, then the end of
// the process. Its exit code tells the test what happened:
//   0  the teardown went through while the handler was still held, and the process ended itself
//   3  the request never reached the owner
//   4  the teardown waited for the handler to be let go
//   5  the system has no dispatcher to call
#include "app/console_events.h"
#include "app/exit_request_gate.h"

#include <windows.h>

#include <cstdio>

int main()
{
    using namespace vantrel::app;
    const HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int owner = 0;
    openConsoleExitRequests(&owner, [asked] { SetEvent(asked); });

    const FARPROC entry = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    if (!entry) {
        std::fputs("kernelbase.dll has no CtrlRoutine\n", stderr);
        return 5;
    }
    const auto dispatcher = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(entry));
    const HANDLE thread = CreateThread(nullptr, 0, dispatcher,
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_CLOSE_EVENT)), 0, nullptr);
    if (!thread || WaitForSingleObject(asked, 20000) != WAIT_OBJECT_0) {
        std::fputs("the close event did not reach the owner\n", stderr);
        return 3;
    }

    closeConsoleExitRequests(&owner);
    if (exitRequestGate().held() != 1) {
        std::fputs("the teardown waited for the handler\n", stderr);
        return 4;
    }
    std::fputs("teardown done, handler held\n", stderr);
    return 0;
}
