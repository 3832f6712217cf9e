#include "sources/speech_worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace vantrel::sources {

int recognizerThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

WorkerReplies::WorkerReplies(Receiver receiver)
{
    m_state->receiver = std::move(receiver);
}

void WorkerReplies::post(WorkerMessage message)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Posted to the application object, which lives on the UI thread: events of one sender to one
    // receiver keep their order.
    QMetaObject::invokeMethod(
        app,
        [state = m_state, message = std::move(message)] {
            Receiver receiver;
            {
                const std::lock_guard lock(state->mutex);
                receiver = state->receiver;
            }
            if (receiver)
                receiver(message);
        },
        Qt::QueuedConnection);
}

void WorkerReplies::close()
{
    Receiver dropped;
    const std::lock_guard lock(m_state->mutex);
    dropped.swap(m_state->receiver);
}

bool WorkerReplies::isClosed() const
{
    const std::lock_guard lock(m_state->mutex);
    return !m_state->receiver;
}

} // namespace vantrel::sources
