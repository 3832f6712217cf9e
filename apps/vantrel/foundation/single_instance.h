#pragma once

#include "foundation/file_lock.h"

#include <QAbstractSocket>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace vantrel::foundation {

// What the single-instance service noticed; kept in memory only, never logged.
struct InstanceRecord {
    QString message;
    bool warning = false;
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

// The window a second launch brings to the front; the start-up wires the real one.
class InstanceWindow
{
public:
    virtual ~InstanceWindow() = default;
    virtual bool isMinimized() = 0;
    virtual void restore() = 0;
    virtual bool isVisible() = 0;
    virtual void show() = 0; // shows and activates
    virtual void focus() = 0;
};
void setInstanceWindow(std::shared_ptr<InstanceWindow> window);
// An InstanceWindow over a top-level widget.
std::shared_ptr<InstanceWindow> widgetInstanceWindow(QWidget* window);

// True when this process is the instance of its root (also when it runs without the lock),
// false when it handed its arguments to the running instance and must end. An instance that is
// closing is waited for: until it lets go of its lock, or takes the arguments when its window comes
// back; 20 s at most once its window is gone for good; then this process starts as the instance.
QFuture<bool> acquireSingleInstance(const QStringList& args);
// At the start of the shutdown: a later launch finds nobody listening and waits until this
// process lets go of its lock, instead of handing its arguments to a program that is closing.
void stopInstanceListener();
// The shutdown will not show the window again (the project is saved or given up): a launch
// waiting for this process may start beside it once the wait's limit has passed. Until then it
// waits, since the window may come back and take the launch.
void instanceWindowGone();
// The window is back (a question of the shutdown) or the shutdown was called off: listens again
// on the port the lock file names; when that fails, lets go of the lock, so that a later launch
// starts beside this one rather than waiting for it.
void resumeInstanceListener();
// Closes the listener and the lock file; the file stays until a later start deletes it.
void releaseInstanceLock();
// Waits, polling every 250 ms for at most 20 s, until that process has ended.
QFuture<void> waitPreviousExit(qint64 pid);

// The arguments of a hand-over message, or none when it cannot be read.
std::optional<QStringList> parseInstanceMessage(const QByteArray& bytes);
void bringWindowToFront();

const std::vector<InstanceRecord>& instanceRecords();

nlohmann::ordered_json ioErrorData(const OsError& error);
nlohmann::ordered_json ioErrorData(QAbstractSocket::SocketError error);

inline constexpr qsizetype kMaxInstanceMessageBytes = 1048576;

namespace Internal {
struct InstanceEnvironment {
    QString lockDir;     // the per-user runtime folder on Linux, the temporary folder on Windows
    QString instanceKey; // of the application root
    QString exeName;     // of the running executable
    int idleTimeoutMs = 5000;
    // For a whole message from its connection on: a sender that trickles bytes must not hold
    // one of the few connections for longer.
    int messageDeadlineMs = 10000;
    // Replace the system's process check and the steady clock of the restart wait (tests).
    std::function<bool(long long pid, const std::string& exeName, OsError& error)> isProcessAlive;
    std::function<qint64()> steadyMillis;
};
// Replaces the folder, key and name taken from the system and the root (tests, probes).
void setInstanceEnvironment(const InstanceEnvironment& environment);
quint16 instancePort(); // 0 without a listener
int openInstanceConnections();
void resetSingleInstance();
QString lockFolder(); // lock_folder_*.cpp
} // namespace Internal

} // namespace vantrel::foundation
