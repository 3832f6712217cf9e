#include "foundation/child_processes.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

namespace vantrel::foundation {

void ChildProcesses::track(QProcess* process)
{
    if (!process)
        return;
    if (std::find(m_tracked.begin(), m_tracked.end(), process) != m_tracked.end())
        return;
    m_tracked.emplace_back(process);
    connect(process, &QProcess::finished, this, [this, process] { untrack(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            untrack(process);
    });
    connect(process, &QObject::destroyed, this, [this](QObject* gone) { untrack(gone); });
}

void ChildProcesses::untrack(QObject* process)
{
    std::erase_if(m_tracked, [process](const QPointer<QProcess>& p) { return !p || p == process; });
}

int ChildProcesses::runningCount() const
{
    return int(std::count_if(m_tracked.begin(), m_tracked.end(), [](const QPointer<QProcess>& p) {
        return p && p->state() != QProcess::NotRunning;
    }));
}

void ChildProcesses::stopAll(std::chrono::milliseconds limit)
{
    // A copy: waiting delivers finished, which untracks (and may delete) entries.
    const std::vector<QPointer<QProcess>> running = m_tracked;
    for (const QPointer<QProcess>& process : running) {
        if (process && process->state() != QProcess::NotRunning)
            Internal::askToEnd(*process);
    }
    const QDeadlineTimer deadline(limit);
    for (const QPointer<QProcess>& process : running) {
        if (process && process->state() != QProcess::NotRunning)
            process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    for (const QPointer<QProcess>& process : running) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

ChildProcesses& childProcesses()
{
    // Never destroyed: a static QObject would go after the application object.
    static ChildProcesses* instance = new ChildProcesses;
    return *instance;
}

} // namespace vantrel::foundation
