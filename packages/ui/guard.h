#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace vantrel::ui {

// Wraps a callback so that it runs only while `owner` still exists: for
// futures, timers and process signals that may fire after their page or
// widget has gone. The wrapped callback returns nothing.
//
//   pushPage(this, page).then(this, ...)     // Qt's own context argument
//   runner->onDone(ui::guarded(this, [this] { refresh(); }));
template <typename F>
auto guarded(const QObject* owner, F&& callback)
{
    return [owner = QPointer<const QObject>(owner), callback = std::forward<F>(callback)](auto&&... args) mutable {
        if (owner)
            std::invoke(callback, std::forward<decltype(args)>(args)...);
    };
}

} // namespace vantrel::ui
