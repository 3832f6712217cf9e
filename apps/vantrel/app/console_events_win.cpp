#include "app/console_events.h"
#include "app/exit_request_gate.h"

#include <windows.h>

#include <mutex>

namespace vantrel::app {

namespace {

// The system ends the process a few seconds after a console close in any case; the limit only
// keeps a handler from being held forever should it not.
constexpr std::chrono::milliseconds kEndWaitLimit{30000};

// Runs on a thread of the system's, inside the system's handler lock; the request is queued to
// the UI thread. After a console close the system ends the process as soon as the handler
// returns, so the handler is held until the process has ended itself. Ctrl+C and Ctrl+Break
// leave the process running, and the handler returns at once. Logoff and shutdown events reach
// only services: this program's end of session comes as WM_QUERYENDSESSION and WM_ENDSESSION,
// which Qt turns into aboutToQuit, and is handled there.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return exitRequestGate().request(false, kEndWaitLimit) ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
        return exitRequestGate().request(true, kEndWaitLimit) ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void openConsoleExitRequests(const void* owner, std::function<void()> request)
{
    exitRequestGate().open(owner, std::move(request));
    // Registered once and never taken back: taking it back waits for the system's handler lock,
    // which a held handler keeps; without an owner the gate leaves events to the system's default.
    static std::once_flag registered;
    std::call_once(registered, [] { SetConsoleCtrlHandler(&onConsoleEvent, TRUE); });
}

void closeConsoleExitRequests(const void* owner)
{
    exitRequestGate().close(owner);
}

} // namespace vantrel::app
