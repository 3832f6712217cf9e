#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace vantrel::testing {

// Holds every thread of Qt's global pool, so that a job started meanwhile waits until release()
// (or until 20 s have passed, so that a failing test never hangs).
class PoolHold
{
public:
    PoolHold()
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([held = m_held] { held->tryAcquire(1, 20000); });
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    void release()
    {
        if (!m_released)
            m_held->release(m_threads);
        m_released = true;
    }

private:
    const int m_threads = QThreadPool::globalInstance()->maxThreadCount();
    const std::shared_ptr<QSemaphore> m_held = std::make_shared<QSemaphore>();
    bool m_released = false;
};

} // namespace vantrel::testing
