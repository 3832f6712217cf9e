#include "exit_request.h"
#include "app/console_events.h"

#include <QMetaObject>

namespace vantrel::app {

ExitRequestHook::ExitRequestHook(QObject* parent)
    : QObject(parent)
{
    openConsoleExitRequests(this, [this] {
        // Queued with this hook as its context: dropped if the hook is gone before it runs.
        QMetaObject::invokeMethod(this, [this] { emit exitRequested(); }, Qt::QueuedConnection);
    });
}

ExitRequestHook::~ExitRequestHook()
{
    closeConsoleExitRequests(this);
}

} // namespace vantrel::app
