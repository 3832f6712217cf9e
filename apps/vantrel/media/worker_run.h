#pragma once

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

namespace vantrel::media {

// QtConcurrent::run, but a failure reaches the future as the very exception thrown (QtConcurrent
// itself wraps everything that is not a QException into QUnhandledException).
template <typename F>
auto runInWorker(F work) -> QFuture<decltype(work())>
{
    using T = decltype(work());
    return QtConcurrent::run([work = std::move(work)](QPromise<T>& promise) {
        try {
            promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

} // namespace vantrel::media
