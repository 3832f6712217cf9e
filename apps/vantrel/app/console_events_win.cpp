#include "app/console_events.h"
#include "app/exit_request_gate.h"

#include <windows.h>

namespace vantrel::app {

namespace {

// The system gives a closed console, a logoff or a shutdown a few seconds and ends the process
// when they have passed; the limit only keeps a handler from waiting forever should it not.
constexpr std::chrono::milliseconds kEndWaitLimit{30000};

// Runs on a thread of the system's; the request is queued to the UI thread. After a close,
// logoff or shutdown the system ends the process once the handler returns, so the handler
// stays until the orderly shutdown has ended it. Ctrl+C and Ctrl+Break leave the process
// running, and the handler returns at once.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    const bool processEndsOnReturn = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT
        || type == CTRL_SHUTDOWN_EVENT;
    return exitRequestGate().request(processEndsOnReturn, kEndWaitLimit) ? TRUE : FALSE;
}

} // namespace

void openConsoleExitRequests(const void* owner, std::function<void()> request)
{
    exitRequestGate().open(owner, std::move(request));
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

void closeConsoleExitRequests(const void* owner)
{
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    exitRequestGate().close(owner);
}

} // namespace vantrel::app
