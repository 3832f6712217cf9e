/*
 * Runs scheduled callbacks on a hand-driven clock, so delays take no real time in a test. A
 * scheduled call is one entry shared by the queue and the handle given to the caller, and dropping
 * the handle cancels it. The clock starts at zero and moves only inside advance; wall time and
 * steady time are both worked out from it.
 */
#pragma once

#include "project/scheduler.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vantrel::project::testing {

// Virtual time: calls run only when the test advances the clock.
class FakeScheduler : public Scheduler
{
public:
    std::unique_ptr<ScheduledCall> callLater(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        auto entry = std::make_shared<Entry>(Entry {m_now + delay, m_nextOrder++, std::move(callback), false});
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }
    LocalDateTime localNow() override
    {
        return LocalDateTime::fromMicrosSinceEpoch(m_wallStartMicros
                                                   + std::chrono::duration_cast<std::chrono::microseconds>(m_now).count());
    }
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::time_point(m_now); }

    // Moves the clock on, running every call that falls due, in time order.
    void advance(std::chrono::milliseconds by)
    {
        const auto until = m_now + by;
        // The search starts afresh after every call, because a callback may schedule or cancel
        // others. If a call due at 30 ms schedules another 50 ms later, advance(100ms) runs both,
        // at 30 and at 80.
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : m_entries)
                if (!e->cancelled && e->due <= until && (!next || std::tie(e->due, e->order) < std::tie(next->due, next->order)))
                    next = e;
            if (!next)
                break;
            // A call scheduled with a negative delay must not turn the clock back.
            m_now = std::max(m_now, next->due);
            // Marked and removed before it runs, so pending() no longer counts it if the callback
            // asks.
            next->cancelled = true;
            std::erase(m_entries, next);
            next->callback();
        }
        m_now = until;
        std::erase_if(m_entries, [](const auto& e) { return e->cancelled; });
    }
    int pending() const
    {
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return !e->cancelled; }));
    }
    std::chrono::milliseconds now() const { return m_now; }

private:
    struct Entry {
        std::chrono::milliseconds due;
        int order;
        std::function<void()> callback;
        bool cancelled;
    };
    struct Handle : ScheduledCall {
        explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        ~Handle() override { entry->cancelled = true; }
        std::shared_ptr<Entry> entry;
    };

    std::chrono::milliseconds m_now {0};
    qint64 m_wallStartMicros = 1772370309120457LL; // a fixed local moment
    int m_nextOrder = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace vantrel::project::testing
