/*
 * Runs timers on a time that moves only in advance(), so tests decide when callbacks fire. The
 * clock and the timer's handle share an entry; destroying the handle marks it dead, and advance()
 * drops it.
 */
#include "media/testing/manual_player_clock.h"

#include <algorithm>

namespace vantrel::media::testing {

class ManualPlayerClock::Handle : public PlayerTimer
{
public:
    explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Handle() override { m_entry->alive = false; }

private:
    std::shared_ptr<Entry> m_entry;
};

std::unique_ptr<PlayerTimer> ManualPlayerClock::start(std::chrono::milliseconds interval, bool periodic,
                                                      std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    // Milliseconds become microseconds, the unit of m_now and due.
    entry->interval = qint64(interval.count()) * 1000;
    entry->due = m_now + entry->interval;
    entry->periodic = periodic;
    entry->callback = std::move(callback);
    m_entries.push_back(entry);
    return std::make_unique<Handle>(entry);
}

void ManualPlayerClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_now + qint64(by.count()) * 1000;
    for (;;) {
        // Repeated each round, because the last callback may have stopped timers.
        std::erase_if(m_entries, [](const auto& entry) { return !entry->alive; });
        const auto next = std::min_element(m_entries.begin(), m_entries.end(),
                                           [](const auto& a, const auto& b) { return a->due < b->due; });
        if (next == m_entries.end() || (*next)->due > target)
            break;
        // A copy of the pointer, since the callback may start a timer and reallocate the vector.
        const std::shared_ptr<Entry> entry = *next;
        m_now = entry->due;
        if (entry->periodic)
            entry->due += std::max<qint64>(entry->interval, 1);
        else
            entry->alive = false;
        entry->callback();
    }
    m_now = target;
}

int ManualPlayerClock::runningTimers() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& entry) { return entry->alive; }));
}

} // namespace vantrel::media::testing
