#pragma once

#include "foundation/unsaved_leave.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QThreadPool;

namespace vantrel::app {

class WindowManager;

// The one orderly end of the program, whichever road asks for it first:
// "window" (close), "lifecycle" (exit request) or "detached".
class AppShutdown : public QObject
{
    Q_OBJECT

public:
    struct Steps {
        std::function<void()> removeSessionFile;
        std::function<void()> releaseInstanceLock;
        std::function<void()> stopChildProcesses;
        std::function<void(int)> exitProcess;
        // A save hung on a stalled network folder must not keep a hidden
        // process holding the instance lock.
        std::chrono::milliseconds saveLimit{foundation::kLeaveSaveLimit};
        // A recognition worker stops after the audio block in hand; one that does not is left.
        std::chrono::milliseconds workerStopLimit{5000};
        // A launch while the shutdown runs must not hand its arguments to this closing program:
        // the hand-over stops when the shutdown starts, comes back while the window is back for
        // the question after a failed save, and stops again when the answer is to close.
        std::function<void()> stopHandOver {};
        std::function<void()> resumeHandOver {};
        // The window will not come back: the project is saved or given up.
        std::function<void()> windowGone {};
    };

    // Asked over the main window when its close could not save the project.
    static const QString kUnsavedTitle;
    static const QString kCloseUnsaved;
    static const QString kGoBack;

    AppShutdown(WindowManager* windows, Steps steps, QObject* parent = nullptr);

    // Starts the shutdown, or joins the one under way.
    QFuture<void> shutdownApp(const QString& via);
    bool started() const { return m_future.has_value(); }

private:
    void runShutdown(const QString& via);
    void saveOpenProject(const QString& via, std::function<void()> next);
    // The window comes back with the question; closing without saving goes on to next, going
    // back ends this shutdown so that the next close starts a new one.
    void askAfterFailedSave(const QString& failure, std::function<void()> next);
    void stopOpenProjectWorkers(const QString& via, std::function<void()> next);
    void leaveForGood();
    void stopHandOver();
    void resumeHandOver();
    void finishAndExit();

    WindowManager* m_windows = nullptr;
    Steps m_steps;
    std::optional<QFuture<void>> m_future;
    std::function<void()> m_finish;
    // While the question is open: the rest of the shutdown, run at once when the platform asks to exit.
    std::function<void()> m_afterQuestion;
};

// Logs "app.stop", flushes the log and removes the session file; only the
// first call per process does anything.
void stopApp(const std::function<void()>& removeSessionFile);

// The code the process ends with when it leaves without waiting (below); set by its exit.
void rememberExitCode(int code);

// Registered once at start. The application object's end waits for every job of Qt's global
// pool, without a limit; a read that never ends would keep the process for ever. When it goes,
// the pool is given limit; a job still running then is left: the log is flushed and the process
// ends at once. A file a pool job replaces goes through a temporary name and a rename, so one cut
// short leaves the previous file whole. The recognition's partial words file is appended to
// instead, a window's line at a time: one cut short leaves the lines before it whole and at most a
// line cut short after them, which the next reading passes over and the next run's append repairs.
void boundPoolWaitAtEnd(std::chrono::milliseconds limit);

namespace Internal {
// Forgets that the program was stopped, for tests.
void resetStopped();
// What boundPoolWaitAtEnd does at the end: true when the pool's jobs ended within limit, else
// leave(code) after the log's flush (in the program it does not return).
bool waitForPoolOrLeave(QThreadPool& pool, std::chrono::milliseconds limit, int code,
    const std::function<void(int)>& leave);
} // namespace Internal

} // namespace vantrel::app
