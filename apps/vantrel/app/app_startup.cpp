/*
 * Takes the program from the first turn of the event loop to a shown home page. The order is
 * fixed: the root folder, then the single-instance answer, then the log, and only then the
 * shutdown, lifecycle hooks and pages. The answer arrives asynchronously, so the start-up is split
 * in two, and each half has its own catch leading to failStart. A root that cannot be set up ends
 * in a failure screen, and a duplicate process exits before any log is opened.
 */
#include "app_startup.h"

#include "app_root_state.h"
#include "app_shutdown.h"
#include "exit_request.h"
#include "print_routing.h"
#include "window_manager.h"

#include "diagnostics/atomic_file.h"
#include "diagnostics/error_hooks.h"
#include "diagnostics/log.h"
#include "foundation/navigator.h"
#include "screens/root_failure_screen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace vantrel::app {

using diagnostics::LogData;

namespace {

const QString kProductTitle = QStringLiteral("ВЕСК.Вантрел");
constexpr char kMarkerName[] = "vesk-root.json";

void printLine(const QString& text)
{
    // UTF-8 whatever the locale; the flush gets the line out even if the process ends right after.
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Call only from a catch block: a bare throw with no exception being handled ends the process.
QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

} // namespace

// For an exeDir of /x/bin, a marker in /x/app leads to one in /x/bin, with fixed content rather
// than a copy. A folder that cannot be written to is passed over silently.
void adoptExeDirMarker(const QString& exeDir)
{
    const QDir dir(exeDir);
    if (QFileInfo::exists(dir.filePath(QLatin1String(kMarkerName))))
        return;
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("../app/") + QLatin1String(kMarkerName))))
        return;
    QFile file(dir.filePath(QLatin1String(kMarkerName)));
    // NewOnly: an existing marker is never rewritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    file.write("{\n  \"layout\": 1\n}");
}

void onZoneError()
{
    diagnostics::onZoneError(diagnostics::ErrorInfo::fromCurrentException(), diagnostics::currentStackTrace());
}

AppStartup::AppStartup(WindowManager* windows, StartupSteps steps, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_steps(std::move(steps))
{
}

void AppStartup::runGuarded(const QStringList& args)
{
    diagnostics::installErrorHooks();
    // Covers only what is thrown before the single-instance answer; the watcher's handler in
    // runMainBody guards the rest.
    try {
        runMainBody(args);
    } catch (...) {
        failStart();
    }
}

// A start that stopped half-way has no window to close: record why, say it,
// let go of the instance lock and end, so no hidden process holds the root.
void AppStartup::failStart()
{
    onZoneError();
    printLine(QStringLiteral("%1: запуск прерван: %2").arg(kProductTitle, currentExceptionText()));
    // The lock is let go only if this process got it; a failing release must not prevent the exit
    // below.
    if (m_instanceHeld && m_steps.releaseInstanceLock) {
        try {
            m_steps.releaseInstanceLock();
        } catch (...) {
        }
    }
    if (m_steps.exitProcess)
        m_steps.exitProcess(1);
}

void AppStartup::runMainBody(const QStringList& args)
{
    adoptExeDirMarker(m_steps.exeDir);

    if (m_steps.initRoot) {
        if (const auto error = m_steps.initRoot()) {
            showRootFailure(*error);
            return;
        }
    }

    // Without this step there is no early exit hook, and AppRootState makes its own.
    if (!m_steps.acquireSingleInstance) {
        continueAsInstance();
        return;
    }
    m_earlyExitRequest = new ExitRequestHook(this);
    // Nothing can be shut down yet, so the request is only noted; continueAsInstance acts on it at
    // its end.
    connect(m_earlyExitRequest, &ExitRequestHook::exitRequested, this, [this] { m_exitRequestedEarly = true; });
    const QFuture<bool> answer = m_steps.acquireSingleInstance(args);
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        try {
            // result() rethrows an exception stored in the future, so a failed acquisition also
            // ends in failStart.
            onSingleInstance(watcher->future().result());
        } catch (...) {
            failStart();
        }
    });
    watcher->setFuture(answer);
}

void AppStartup::onSingleInstance(bool isInstance)
{
    if (!isInstance) {
        // No log is open yet: the message goes to standard output.
        printLine(QStringLiteral("%1: дубликат процесса, завершаем работу.").arg(kProductTitle));
        if (m_steps.exitProcess)
            m_steps.exitProcess(0);
        return;
    }
    // Set before going on, so that a throw in the rest of the start-up releases the lock.
    m_instanceHeld = true;
    continueAsInstance();
}

void AppStartup::continueAsInstance()
{
    if (m_steps.bootDiagnostics)
        m_steps.bootDiagnostics();
    if (m_steps.logRootSummary)
        m_steps.logRootSummary();
    diagnostics::declareAppSubsystems();
    routePrintToLog();
    if (m_steps.initPlayer)
        m_steps.initPlayer();
    m_windows->setPreventClose(true);

    diagnostics::logInfo(QStringLiteral("app.start"), QStringLiteral("Запуск Вантрела"),
        LogData{{"version", VANTREL_VERSION}, {"build", VANTREL_BUILD_NUMBER}, {"git_sha", VANTREL_COMMIT}});

    // The initialisers go by position: the first three have the same type, so reordering the
    // fields of Steps would swap them without an error. Both time limits keep their defaults.
    AppShutdown::Steps shutdownSteps{m_steps.removeSessionFile, m_steps.releaseInstanceLock,
        m_steps.stopChildProcesses, m_steps.exitProcess};
    shutdownSteps.stopHandOver = m_steps.stopHandOver;
    shutdownSteps.resumeHandOver = m_steps.resumeHandOver;
    shutdownSteps.windowGone = m_steps.windowGone;
    m_shutdown = new AppShutdown(m_windows, std::move(shutdownSteps), this);
    // From here requests go to AppRootState alone, which also takes over the hook.
    if (m_earlyExitRequest)
        disconnect(m_earlyExitRequest, nullptr, this, nullptr);
    m_rootState = new AppRootState(m_windows, m_shutdown, m_steps.setForeground, this, m_earlyExitRequest);
    m_earlyExitRequest = nullptr;
    QWidget* home = m_steps.makeHomePage ? m_steps.makeHomePage() : new QWidget;
    auto* pages = new foundation::PageStack(home);
    // The paint filter must be in place before show(), or the first paint could be missed.
    m_rootState->offerCrashReportAfterFirstPaint(home, m_steps.previousSessionCrashed, m_steps.openReportDialog);
    m_windows->window()->setCentralWidget(pages);
    // The crash report dialog looks up its page through this key; unattached, it would have no
    // page stack to ask.
    foundation::rootNavigatorKey().attach(pages);
    m_windows->setTitle(kProductTitle);
    m_windows->show();
    // Replays the noted request on the next turn of the loop, once the window and the shutdown are
    // in place.
    if (m_exitRequestedEarly)
        QTimer::singleShot(0, m_rootState, &AppRootState::handleExitRequest);
}

void AppStartup::showRootFailure(const foundation::RootInitError& error)
{
    // No log can be opened without a root: the reason goes to standard output too.
    printLine(QStringLiteral("%1: %2").arg(kProductTitle, error.title));
    // No AppShutdown exists on this path, so the screen is given the exit step itself.
    m_windows->window()->setCentralWidget(new screens::RootFailureScreen(error, m_steps.exitProcess));
    m_windows->setTitle(kProductTitle);
    m_windows->show();
}

} // namespace vantrel::app
