#pragma once

#include <functional>

namespace vantrel::app {

// Windows only (console_events_win.cpp), needs no Qt. From now on the system's console events
// ask the owner for the orderly shutdown, through exitRequestGate().
void openConsoleExitRequests(const void* owner, std::function<void()> request);
// The owner is going: no request reaches it any more.
void closeConsoleExitRequests(const void* owner);

} // namespace vantrel::app
