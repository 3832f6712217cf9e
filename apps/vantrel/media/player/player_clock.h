#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace vantrel::media {

// A running timer; destroying it stops it.
class PlayerTimer
{
public:
    virtual ~PlayerTimer() = default;
};

// The player session's steady clock and timers, replaced by a virtual one in tests.
class PlayerClock
{
public:
    virtual ~PlayerClock() = default;

    // Microseconds of a steady clock.
    virtual qint64 nowMicroseconds() = 0;
    // Calls back on this thread after the interval, once or every interval, until the handle is gone.
    virtual std::unique_ptr<PlayerTimer> start(std::chrono::milliseconds interval, bool periodic,
                                               std::function<void()> callback) = 0;

    // Qt timers and the steady clock.
    static std::shared_ptr<PlayerClock> system();
};

} // namespace vantrel::media
