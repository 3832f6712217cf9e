#pragma once

#include <functional>

namespace vantrel::app {

// Windows only (console_events_win.cpp), needs no Qt. From now on the system's console events
// (Ctrl+C, Ctrl+Break, a closed console) ask the owner for the orderly shutdown, through
// exitRequestGate().
void openConsoleExitRequests(const void* owner, std::function<void()> request);
// The owner is going: no request reaches it any more. A handler held for a console close stays
// held, so that the process is not ended in the middle of its teardown; it ends with the process.
void closeConsoleExitRequests(const void* owner);

} // namespace vantrel::app
