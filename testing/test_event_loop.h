#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QThread>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vantrel::testing {

// Spins the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Thrown out of a test body by awaitResult: GoogleTest reports it as the
// test's failure, where result() on the unfinished future would block.
struct WaitTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Spins the event loop until the future finishes and hands back its result,
// rethrowing what the work threw. A future still running when the time is up
// fails the test at once.
template <typename T>
T awaitResult(const QFuture<T>& future, int timeoutMs = 20000)
{
    if (!waitUntil([&] { return future.isFinished(); }, timeoutMs))
        throw WaitTimedOut("the future did not finish within " + std::to_string(timeoutMs) + " ms");
    if constexpr (std::is_void_v<T>)
        QFuture<void>(future).waitForFinished();
    else
        return future.result();
}

} // namespace vantrel::testing
