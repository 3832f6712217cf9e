#include "project/scheduler.h"

#include <QPointer>
#include <QTimer>

namespace vantrel::project {

namespace {

class TimerCall : public ScheduledCall
{
public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> callback) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
        m_timer->start(delay);
    }
    // The handle may be dropped from inside its own callback: the timer goes later.
    ~TimerCall() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class SystemScheduler : public Scheduler
{
public:
    std::unique_ptr<ScheduledCall> callLater(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        return std::make_unique<TimerCall>(delay, std::move(callback));
    }
    LocalDateTime localNow() override { return LocalDateTime::now(); }
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
};

} // namespace

std::shared_ptr<Scheduler> Scheduler::system()
{
    static const std::shared_ptr<Scheduler> instance = std::make_shared<SystemScheduler>();
    return instance;
}

} // namespace vantrel::project
