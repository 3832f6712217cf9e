/*
 * Destroys handed-over values on one worker thread shared by the whole process. Handing over
 * queues a value under the mutex and starts the thread on first use; the worker takes the whole
 * queue at once and frees it unlocked. Holds pause the worker, and waiting ends when the queue is
 * empty and no batch is being freed.
 */
#include "project/background_release.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::project {

namespace {

class Releaser
{
public:
    ~Releaser()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void hand(std::shared_ptr<void> garbage)
    {
        std::unique_lock lock(m_mutex);
        // The lock is a local and is released before the parameter is destroyed, so the value's
        // destructor runs outside the mutex.
        if (m_stopping)
            return; // at exit: freed here, as the caller would have
        m_pending.push_back(std::move(garbage));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        lock.unlock();
        m_wake.notify_one();
    }

    void waitUntilEmpty()
    {
        std::unique_lock lock(m_mutex);
        // Blocks for as long as a hold keeps values queued, so the thread that owns the hold must
        // not wait here.
        m_idle.wait(lock, [this] { return m_pending.empty() && !m_freeing; });
    }

    void hold(bool on)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_holds += on ? 1 : -1;
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Stopping overrides holds. What is still queued is freed first, and the thread
            // returns only once the queue is empty.
            m_wake.wait(lock, [this] { return (m_holds == 0 && !m_pending.empty()) || m_stopping; });
            if (m_pending.empty())
                return;
            std::vector<std::shared_ptr<void>> batch;
            batch.swap(m_pending);
            // Set before unlocking: the queue already looks empty, yet the batch is still alive.
            m_freeing = true;
            lock.unlock();
            batch.clear();
            lock.lock();
            m_freeing = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<std::shared_ptr<void>> m_pending;
    std::thread m_thread;
    int m_holds = 0;
    bool m_freeing = false;
    bool m_stopping = false;
};

Releaser& releaser()
{
    static Releaser instance;
    return instance;
}

} // namespace

namespace Internal {

void waitForReleases()
{
    releaser().waitUntilEmpty();
}

void handOver(std::shared_ptr<void> garbage)
{
    if (garbage)
        releaser().hand(std::move(garbage));
}

ReleaseHold::ReleaseHold()
{
    releaser().hold(true);
}

ReleaseHold::~ReleaseHold()
{
    releaser().hold(false);
}

} // namespace Internal

} // namespace vantrel::project
