#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace vantrel::app {

// Between the system's request to end the program, which arrives on a thread of the system's,
// and the hook that owns the orderly shutdown. For a closed console the system ends the process
// as soon as its handler returns, so the handler is held here until the process has ended by
// itself, its teardown done, or a limit has passed; the hook going away does not let it go.
// Needs no Qt.
class ExitRequestGate
{
public:
    // Keeps a handler from returning; by default it sleeps out the limit, and the end of the
    // process ends it first.
    using Hold = std::function<void(std::chrono::milliseconds limit)>;
    explicit ExitRequestGate(Hold hold = {});

    // The owner's way to ask for the orderly shutdown; called with the gate held, so that it
    // never runs after the owner's close(). A later owner takes the place of an earlier one.
    void open(const void* owner, std::function<void()> request);
    // The owner is gone: no request reaches it any more. Returns once no request is being
    // forwarded; a held handler stays held. Another owner's close does nothing.
    void close(const void* owner);

    // From the system's thread. Forwards the request when an owner is there; with hold, then
    // holds the caller, outside the gate. False when there was no owner and no request before:
    // the system's default handling is left to end the process.
    bool request(bool hold, std::chrono::milliseconds limit);
    // How many handlers are being held at this moment.
    int held() const { return m_held; }

private:
    Hold m_hold;
    std::mutex m_mutex;
    const void* m_owner = nullptr;
    std::function<void()> m_request;
    bool m_requested = false;
    std::atomic<int> m_held = 0;
};

// The one gate of the process; never destroyed, as a handler may still be held in it while the
// process ends.
ExitRequestGate& exitRequestGate();

} // namespace vantrel::app
