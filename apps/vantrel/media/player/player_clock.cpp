/*
 * Supplies the real clock and timers behind PlayerClock: one shared object reads the steady clock
 * and hands out Qt timers, each running as long as its handle lives.
 */
#include "media/player/player_clock.h"

#include <QPointer>
#include <QTimer>

namespace vantrel::media {

namespace {

class QtPlayerTimer : public PlayerTimer
{
public:
    QtPlayerTimer(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!periodic);
        // The timer is also the context object, so the connection and the stored callback go when
        // the timer does.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
        m_timer->start(interval);
    }
    // The handle may be dropped from inside its own callback: the timer goes later.
    ~QtPlayerTimer() override
    {
        if (m_timer) {
            m_timer->stop();
            // Deleting at once would destroy the timer while it may still be emitting timeout;
            // stop() already prevents further rounds.
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class SystemPlayerClock : public PlayerClock
{
public:
    qint64 nowMicroseconds() override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::unique_ptr<PlayerTimer> start(std::chrono::milliseconds interval, bool periodic,
                                       std::function<void()> callback) override
    {
        return std::make_unique<QtPlayerTimer>(interval, periodic, std::move(callback));
    }
};

} // namespace

std::shared_ptr<PlayerClock> PlayerClock::system()
{
    static const std::shared_ptr<PlayerClock> instance = std::make_shared<SystemPlayerClock>();
    return instance;
}

} // namespace vantrel::media
