/*
 * Keeps a list of the started processes and ends them at shutdown. track() adds a process and
 * connects the signals that take it off again; stopAll() first asks, then kills, working from
 * copies of the list because waiting lets those signals change it. Once stopAll() has begun, the
 * stopping flag stays set and changes what track() does with new processes.
 */
#include "foundation/child_processes.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

namespace vantrel::foundation {

void ChildProcesses::track(QProcess* process)
{
    if (!process)
        return;
    // A second entry would also connect the signals twice.
    if (std::find(m_tracked.begin(), m_tracked.end(), process) != m_tracked.end())
        return;
    m_tracked.emplace_back(process);
    connect(process, &QProcess::finished, this, [this, process] { untrack(process); });
    // A process that fails to start does not emit finished, so it is dropped here. After other
    // errors it may still be running and stays on the list.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            untrack(process);
    });
    connect(process, &QObject::destroyed, this, [this](QObject* gone) { untrack(gone); });
    // Started after the stop: it would outlive the program.
    if (m_stopping)
        connect(process, &QProcess::started, process, [process] { process->kill(); });
}

void ChildProcesses::untrack(QObject* process)
{
    // Qt clears the QPointers before it emits destroyed, so a dying process is found as a null
    // entry and not by its address.
    std::erase_if(m_tracked, [process](const QPointer<QProcess>& p) { return !p || p == process; });
}

int ChildProcesses::runningCount() const
{
    return int(std::count_if(m_tracked.begin(), m_tracked.end(), [](const QPointer<QProcess>& p) {
        return p && p->state() != QProcess::NotRunning;
    }));
}

std::vector<QPointer<QProcess>> ChildProcesses::running() const
{
    std::vector<QPointer<QProcess>> result;
    for (const QPointer<QProcess>& process : m_tracked) {
        if (process && process->state() != QProcess::NotRunning)
            result.push_back(process);
    }
    return result;
}

void ChildProcesses::stopAll(std::chrono::milliseconds limit)
{
    m_stopping = true;
    // One deadline shared by all children, not a limit for each.
    const QDeadlineTimer deadline(limit);
    // Rounds, because a child that ends may make its owner start the next one (a cut run does).
    std::vector<QPointer<QProcess>> asked;
    for (auto now = running(); !now.empty() && !deadline.hasExpired(); now = running()) {
        for (const QPointer<QProcess>& process : now) {
            // Later rounds meet the same children again; each is asked once.
            if (std::find(asked.begin(), asked.end(), process) == asked.end()) {
                asked.push_back(process);
                Internal::askToEnd(*process);
            }
        }
        // Waiting delivers finished, which untracks and may delete; hence the QPointer copies.
        const QPointer<QProcess>& first = now.front();
        // At least 1 ms, even if the deadline has run out since the loop's test.
        first->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    // A killed child's owner may start another, so this repeats, but with a bound so that shutdown
    // cannot loop forever.
    for (int round = 0; round < 100; ++round) {
        const auto left = running();
        if (left.empty())
            break;
        for (const QPointer<QProcess>& process : left) {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
    }
}

ChildProcesses& childProcesses()
{
    // Never destroyed: a static QObject would go after the application object.
    static ChildProcesses* instance = new ChildProcesses;
    return *instance;
}

bool startDetached(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

} // namespace vantrel::foundation
