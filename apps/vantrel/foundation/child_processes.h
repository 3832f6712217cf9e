#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

class QProcess;

namespace vantrel::foundation {

// The children the program has started and that are still running, so that the shutdown can
// end them and none outlives the program. UI thread only.
class ChildProcesses : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Tracks the process until it finishes, fails to start or is destroyed. Detached programs
    // (startDetached) are not tracked: they are meant to outlive the program.
    void track(QProcess* process);

    // Asks every running child to end, waits up to the limit in total and kills what is left.
    // Children tracked from then on are killed as soon as they start.
    void stopAll(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

    int runningCount() const;

private:
    void untrack(QObject* process);
    std::vector<QPointer<QProcess>> running() const;

    std::vector<QPointer<QProcess>> m_tracked;
    bool m_stopping = false;
};

// The one instance of the program.
ChildProcesses& childProcesses();

// Starts a program meant to outlive this one (not tracked), its standard streams on the null
// device; on failure the start error's text goes to error.
bool startDetached(const QString& program, const QStringList& arguments, QString* error = nullptr);

namespace Internal {

// SIGTERM on Linux; on Windows the hard stop, since console tools ignore a posted WM_CLOSE.
void askToEnd(QProcess& process);

} // namespace Internal

} // namespace vantrel::foundation
