#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vantrel::foundation {

// Options dropped, links kept, other texts made absolute paths when they name something.
QStringList cleanLaunchArgs(const QStringList& args);
// The normalised absolute path when something exists there (links are not resolved), else the text.
QString absolutePathOf(const QString& text);
// The number after the first "--after-exit=", or none.
std::optional<qint64> afterExitPid(const QStringList& args);
// {"count", "links", "files", "dirs", "other"}.
nlohmann::ordered_json launchArgsStats(const QStringList& args);

// The channel of launch-argument batches: the instance's own and those of later launches.
// Batches that arrive before anyone listens wait and follow in a later turn of the event loop.
class LaunchArgsChannel : public QObject
{
    Q_OBJECT
public:
    static LaunchArgsChannel& instance();
    void deliver(const QStringList& batch);
    // Call once the listener is connected to batch().
    void listen();
    QList<QStringList> pending() const { return m_pending; }

signals:
    void batch(const QStringList& args);

private:
    bool m_listening = false;
    QList<QStringList> m_pending;
};

inline void deliverLaunchArgs(const QStringList& batch)
{
    LaunchArgsChannel::instance().deliver(batch);
}

} // namespace vantrel::foundation
