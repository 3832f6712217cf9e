#pragma once

#include "foundation/root_init_error.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;
#include <optional>

namespace vantrel::app {

class AppRootState;
class ExitRequestHook;
class AppShutdown;
class WindowManager;

// Writes <exeDir>/vesk-root.json when the folder has no marker but VESK's
// marker lies in <exeDir>/../app, so that a program installed beside VESK runs
// portable. File-system errors are ignored.
void adoptExeDirMarker(const QString& exeDir);

// Records the exception being handled as a crash of the guard and writes the
// log at once. Call inside a catch block.
void onZoneError();

// The steps of the start-up that come from other parts of the program; the
// tests replace them. A step left empty is skipped.
struct StartupSteps {
    QString exeDir;
    std::function<std::optional<foundation::RootInitError>()> initRoot;
    // Answers true when this process is the instance of its root, false when
    // it handed its arguments to the running one.
    std::function<QFuture<bool>(const QStringList& args)> acquireSingleInstance;
    std::function<void()> bootDiagnostics;
    std::function<void()> logRootSummary;
    std::function<void()> initPlayer;
    std::function<void(bool)> setForeground;
    std::function<void()> removeSessionFile;
    std::function<void()> releaseInstanceLock;
    std::function<void()> stopHandOver;
    std::function<void()> resumeHandOver;
    std::function<void()> windowGone;
    std::function<void()> stopChildProcesses;
    std::function<void(int)> exitProcess;
    // The first page of the main shell's page stack (the home screen).
    std::function<QWidget*()> makeHomePage;
    // The verdict on the previous run and the report dialog offered after an abnormal end.
    std::function<bool()> previousSessionCrashed;
    std::function<void(QWidget*)> openReportDialog;
};

// The start-up of the program in the runner's window, in its fixed order.
class AppStartup : public QObject
{
    Q_OBJECT

public:
    AppStartup(WindowManager* windows, StartupSteps steps, QObject* parent = nullptr);

    // Runs the start-up inside the guard; the window shows either the main
    // shell or the root failure screen, or the process ends.
    void runGuarded(const QStringList& args);

    AppShutdown* shutdown() const { return m_shutdown; }

private:
    void runMainBody(const QStringList& args);
    void onSingleInstance(bool isInstance);
    void continueAsInstance();
    void showRootFailure(const foundation::RootInitError& error);
    void failStart();

    WindowManager* m_windows = nullptr;
    StartupSteps m_steps;
    AppShutdown* m_shutdown = nullptr;
    AppRootState* m_rootState = nullptr;
    // Installed before the instance lock is taken, so a stop asked for during the start-up
    // waits for the shell instead of ending the process with the lock and session held.
    ExitRequestHook* m_earlyExitRequest = nullptr;
    bool m_exitRequestedEarly = false;
    bool m_instanceHeld = false;
};

} // namespace vantrel::app
