/*
 * Turns a window close, an exit request and the end of the event loop into calls to one
 * AppShutdown, passing the name of the road, which decides whether a failed save leads to a
 * question. Application state changes are logged and reported as foreground or background on the
 * way. Separately, an event filter on the first page waits for its first paint and then offers the
 * previous run's crash report.
 */
#include "app_root_state.h"

#include "app_shutdown.h"
#include "exit_request.h"
#include "window_manager.h"

#include "diagnostics/log.h"
#include "foundation/navigator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

namespace vantrel::app {

AppRootState::AppRootState(WindowManager* windows, AppShutdown* shutdown,
    std::function<void(bool)> setForeground, QObject* parent, ExitRequestHook* exitRequest)
    : QObject(parent)
    , m_windows(windows)
    , m_shutdown(shutdown)
    , m_setForeground(std::move(setForeground))
    , m_exitRequest(exitRequest ? exitRequest : new ExitRequestHook(this))
{
    // A hook handed in by AppStartup is that object's child until here; from now on it lives and
    // dies with this object.
    m_exitRequest->setParent(this);
    // Under a plain QCoreApplication the cast gives null and no state changes are followed; the
    // other roads are still connected.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { onLifecycleChanged(lifecycleName(state)); });
    }
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppRootState::onDetached);
    connect(m_windows, &WindowManager::closeRequested, this, &AppRootState::onWindowClose);
    connect(m_exitRequest, &ExitRequestHook::exitRequested, this, &AppRootState::handleExitRequest);
}

AppRootState::~AppRootState() = default;

void AppRootState::offerCrashReportAfterFirstPaint(QWidget* firstPage, std::function<bool()> previousSessionCrashed,
    std::function<void(QWidget*)> openReportDialog)
{
    m_previousSessionCrashed = std::move(previousSessionCrashed);
    m_openReportDialog = std::move(openReportDialog);
    m_firstPage = firstPage;
    if (firstPage)
        firstPage->installEventFilter(this);
}

bool AppRootState::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_firstPage && event->type() == QEvent::Paint) {
        m_firstPage->removeEventFilter(this);
        m_firstPage = nullptr;
        // At the end of the frame, not inside the paint.
        QTimer::singleShot(0, this, &AppRootState::offerCrashReport);
    }
    return QObject::eventFilter(watched, event);
}

void AppRootState::offerCrashReport()
{
    // The flag is set before the checks, so a run without a crash, or without a current page, uses
    // up the one offer too.
    if (m_offered)
        return;
    m_offered = true;
    if (!m_previousSessionCrashed || !m_previousSessionCrashed() || !m_openReportDialog)
        return;
    QWidget* page = foundation::rootNavigatorKey().currentPage();
    if (!page)
        return;
    m_openReportDialog(page);
}

QString AppRootState::lifecycleName(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return QStringLiteral("resumed");
    case Qt::ApplicationInactive:
        return QStringLiteral("inactive");
    case Qt::ApplicationHidden:
        return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
        return QStringLiteral("paused");
    }
    return QStringLiteral("inactive");
}

void AppRootState::onLifecycleChanged(const QString& state)
{
    diagnostics::logInfo(QStringLiteral("app.lifecycle"), QStringLiteral("Состояние приложения"),
        diagnostics::LogData{{"state", state.toStdString()}});
    // Only "resumed" counts as foreground: a window that merely loses focus ("inactive") reports
    // false, as does "detached".
    if (m_setForeground)
        m_setForeground(state == QLatin1String("resumed"));
    if (state == QLatin1String("detached"))
        m_shutdown->shutdownApp(QStringLiteral("detached"));
}

void AppRootState::onWindowClose()
{
    m_shutdown->shutdownApp(QStringLiteral("window"));
}

// If the question after a failed save is open, this road does not wait for the answer: the
// shutdown goes on without the save.
void AppRootState::handleExitRequest()
{
    m_shutdown->shutdownApp(QStringLiteral("lifecycle"));
}

// The event loop has ended already, so the shutdown gets a loop of its own
// to finish its save in. After the program's own shutdown nothing is left to
// do (a record or a session file written now would outlive the stop).
void AppRootState::onDetached()
{
    // The future stays set after a completed shutdown, so the quit it caused itself stops here; a
    // close cancelled at the question clears it.
    if (m_shutdown->started())
        return;
    onLifecycleChanged(QStringLiteral("detached"));
    // Joins the shutdown that the line above has just started, to get its future.
    QFuture<void> done = m_shutdown->shutdownApp(QStringLiteral("detached"));
    // With no open project the steps run straight through and the future is already finished here.
    if (done.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(done);
    if (!done.isFinished())
        loop.exec();
}

} // namespace vantrel::app
