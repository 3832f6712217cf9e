#include "app/exit_request_gate.h"

#include <thread>

namespace vantrel::app {

ExitRequestGate::ExitRequestGate(Hold hold)
    : m_hold(hold ? std::move(hold) : Hold([](std::chrono::milliseconds limit) { std::this_thread::sleep_for(limit); }))
{
}

void ExitRequestGate::open(const void* owner, std::function<void()> request)
{
    std::lock_guard lock(m_mutex);
    m_owner = owner;
    m_request = std::move(request);
}

void ExitRequestGate::close(const void* owner)
{
    std::lock_guard lock(m_mutex);
    if (owner != m_owner)
        return;
    m_owner = nullptr;
    m_request = nullptr;
}

bool ExitRequestGate::request(bool hold, std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_request) {
            m_request();
            m_requested = true;
        } else if (!m_requested) {
            return false;
        }
        // Counted before the gate is let go: an owner that closes it as soon as the request
        // arrives already sees this handler held.
        if (hold)
            ++m_held;
    }
    if (hold) {
        m_hold(limit);
        --m_held;
    }
    return true;
}

ExitRequestGate& exitRequestGate()
{
    static auto* gate = new ExitRequestGate;
    return *gate;
}

} // namespace vantrel::app
