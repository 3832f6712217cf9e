#pragma once

#include "media/player/player_clock.h"

#include <memory>
#include <vector>

namespace vantrel::media::testing {

// Virtual time: timers fire only inside advance, in the order they fall due.
class ManualPlayerClock : public PlayerClock
{
public:
    qint64 nowMicroseconds() override { return m_now; }
    std::unique_ptr<PlayerTimer> start(std::chrono::milliseconds interval, bool periodic,
                                       std::function<void()> callback) override;

    void advance(std::chrono::milliseconds by);
    // Timers that have not been stopped and will fire again.
    int runningTimers() const;

private:
    struct Entry
    {
        qint64 due = 0;
        qint64 interval = 0;
        bool periodic = false;
        bool alive = true;
        std::function<void()> callback;
    };
    class Handle;

    qint64 m_now = 1'000'000;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace vantrel::media::testing
