#pragma once

#include "project/local_date_time.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vantrel::project {

// A pending one-shot call; destroying the handle cancels the call.
class ScheduledCall
{
public:
    virtual ~ScheduledCall() = default;
};

// Timers and clocks of the project's controllers, replaced by a virtual one in tests.
class Scheduler
{
public:
    virtual ~Scheduler() = default;

    // Runs the callback once on this thread after the delay, unless the handle is gone by then.
    virtual std::unique_ptr<ScheduledCall> callLater(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // The local wall clock (stored times).
    virtual LocalDateTime localNow() = 0;
    // A steady clock (durations).
    virtual std::chrono::steady_clock::time_point steadyNow() = 0;

    // Qt timers and the system clocks.
    static std::shared_ptr<Scheduler> system();
};

} // namespace vantrel::project
