#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>

#include <coroutine>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vantrel::project::Internal {

// A future that ended without a result and without an error.
class FutureCancelled : public std::runtime_error
{
public:
    FutureCancelled() : std::runtime_error("the operation was cancelled") {}
};

// A coroutine on the UI thread that yields one value through a QFuture. It runs at once up to
// its first co_await; "co_await future" resumes on the UI thread's event loop when the future has
// finished, and gives its result or rethrows its error. An error that escapes the coroutine
// fails the future. Awaiting a future whose promise went away unfinished throws FutureCancelled.
template <typename T>
class Flow
{
public:
    struct promise_type;

    QFuture<T> future() const { return m_future; }
    operator QFuture<T>() const { return m_future; } // NOLINT: a flow is its future

private:
    explicit Flow(QFuture<T> future) : m_future(std::move(future)) {}
    QFuture<T> m_future;
};

template <typename U>
struct FutureAwaiter {
    QFuture<U> future;

    bool await_ready() const { return future.isFinished(); }
    void await_suspend(std::coroutine_handle<> resume)
    {
        // The watcher signals on this thread, also for a future that fails or is cancelled.
        auto* watcher = new QFutureWatcher<U>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, resume] {
            watcher->deleteLater();
            resume.resume();
        });
        watcher->setFuture(future);
    }
    U await_resume()
    {
        future.waitForFinished(); // rethrows a stored error
        if constexpr (std::is_void_v<U>) {
            if (future.isCanceled())
                throw FutureCancelled();
        } else {
            if (future.resultCount() == 0)
                throw FutureCancelled();
            return future.result();
        }
    }
};

template <typename T>
struct Flow<T>::promise_type {
    QPromise<T> promise;

    Flow get_return_object()
    {
        promise.start();
        return Flow(promise.future());
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_value(T value)
    {
        promise.addResult(std::move(value));
        promise.finish();
    }
    void unhandled_exception()
    {
        promise.setException(std::current_exception());
        promise.finish();
    }

    template <typename U>
    FutureAwaiter<U> await_transform(QFuture<U> future)
    {
        return {std::move(future)};
    }
    template <typename U>
    FutureAwaiter<U> await_transform(Flow<U> flow)
    {
        return {flow.future()};
    }
};

// Ends when the future ends, whatever its outcome.
template <typename U>
Flow<bool> settled(QFuture<U> future)
{
    try {
        if constexpr (std::is_void_v<U>)
            co_await future;
        else
            (void)co_await future;
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace vantrel::project::Internal
