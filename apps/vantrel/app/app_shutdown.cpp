#include "app_shutdown.h"

#include "window_manager.h"

#include "diagnostics/log.h"
#include "foundation/current_open_project.h"
#include "foundation/messages.h"
#include "foundation/unsaved_leave.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>
#include <QLocale>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantrel::app {

using diagnostics::LogData;

namespace {
bool g_stopped = false;
std::atomic<int> g_exitCode {0};
std::chrono::milliseconds g_poolLimit {0};

void leaveWhenPoolStuck()
{
    Internal::waitForPoolOrLeave(*QThreadPool::globalInstance(), g_poolLimit, g_exitCode, [](int code) {
        // No destructors and no atexit handlers: they would wait for the stuck job again.
        std::_Exit(code);
    });
}

} // namespace

const QString AppShutdown::kUnsavedTitle = foundation::unsavedTitle();
const QString AppShutdown::kCloseUnsaved = foundation::closeUnsavedLabel();
const QString AppShutdown::kGoBack = foundation::goBackLabel();

void stopApp(const std::function<void()>& removeSessionFile)
{
    if (g_stopped)
        return;
    g_stopped = true;
    try {
        diagnostics::logInfo(QStringLiteral("app.stop"), QStringLiteral("Штатное завершение работы"));
        diagnostics::flushLog();
        if (removeSessionFile)
            removeSessionFile();
    } catch (...) {
        // The process ends in order all the same.
    }
}

void Internal::resetStopped()
{
    g_stopped = false;
}

void rememberExitCode(int code)
{
    g_exitCode = code;
}

void boundPoolWaitAtEnd(std::chrono::milliseconds limit)
{
    static bool registered = false;
    g_poolLimit = limit;
    if (!std::exchange(registered, true))
        qAddPostRoutine(leaveWhenPoolStuck);
}

bool Internal::waitForPoolOrLeave(QThreadPool& pool, std::chrono::milliseconds limit, int code,
    const std::function<void(int)>& leave)
{
    if (pool.waitForDone(int(limit.count())))
        return true;
    try {
        diagnostics::logWarn(QStringLiteral("app.stop"),
            QStringLiteral("Фоновая работа не закончилась — программа завершается, не дожидаясь её"),
            LogData{{"jobs", pool.activeThreadCount()}, {"limit_ms", static_cast<long long>(limit.count())}});
        diagnostics::flushLog();
    } catch (...) {
        // The process ends all the same.
    }
    std::fflush(nullptr);
    leave(code);
    return false;
}

AppShutdown::AppShutdown(WindowManager* windows, Steps steps, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_steps(std::move(steps))
{
}

QFuture<void> AppShutdown::shutdownApp(const QString& via)
{
    // The platform ends the session: the question after a failed save is not waited for.
    if (m_afterQuestion && via != QLatin1String("window")) {
        diagnostics::logWarn(QStringLiteral("app.lifecycle"), QStringLiteral("Завершение без сохранения проекта"),
            LogData{{"via", via.toStdString()}});
        std::exchange(m_afterQuestion, nullptr)();
    }
    if (!m_future) {
        auto promise = std::make_shared<QPromise<void>>();
        m_future = promise->future();
        promise->start();
        m_finish = [promise] { promise->finish(); };
        runShutdown(via);
    }
    return *m_future;
}

void AppShutdown::runShutdown(const QString& via)
{
    stopHandOver();
    try {
        if (m_windows)
            m_windows->hide();
    } catch (...) {
    }
    diagnostics::logInfo(QStringLiteral("app.lifecycle"), QStringLiteral("Закрытие окна"),
        LogData{{"state", "close"}, {"via", via.toStdString()}});
    // The save first: a worker still writing its words must not delay the project.
    saveOpenProject(via, [this, via] {
        leaveForGood();
        stopOpenProjectWorkers(via, [this] { finishAndExit(); });
    });
}

void AppShutdown::leaveForGood()
{
    try {
        if (m_steps.windowGone)
            m_steps.windowGone();
    } catch (...) {
    }
}

void AppShutdown::saveOpenProject(const QString& via, std::function<void()> next)
{
    const auto opened = foundation::currentOpenProject();
    if (!opened) {
        next();
        return;
    }
    QFuture<void> saving;
    try {
        saving = opened->saveNow();
    } catch (...) {
        saving = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    const auto limit = m_steps.saveLimit;
    const bool byUser = via == QLatin1String("window");
    foundation::afterSave(this, saving, limit, [this, via, limit, byUser, next = std::move(next)](
                                                  const foundation::SaveOutcome& saved) mutable {
        if (saved.late)
            diagnostics::logError(QStringLiteral("app.lifecycle"),
                byUser ? QStringLiteral("Проект не сохранился за отведённое время")
                       : QStringLiteral("Проект не сохранился за отведённое время — завершаем работу без сохранения"),
                LogData{{"via", via.toStdString()}, {"limit_ms", static_cast<long long>(limit.count())}});
        // The user who closes the window is asked, also about a save that has not ended; the
        // platform's roads end all the same (the save has logged its failure).
        if (byUser && saved.failure) {
            askAfterFailedSave(*saved.failure, std::move(next));
            return;
        }
        next();
    });
}

void AppShutdown::askAfterFailedSave(const QString& failure, std::function<void()> next)
{
    diagnostics::logWarn(QStringLiteral("app.lifecycle"), QStringLiteral("Проект не сохранён — спрашиваем, закрывать ли"));
    // Once the answer is to close, no launch is handed to this program any more.
    m_afterQuestion = [this, next = std::move(next)] {
        stopHandOver();
        next();
    };
    QWidget* window = m_windows ? m_windows->window() : nullptr;
    try {
        if (m_windows) {
            m_windows->show();
            m_windows->focus();
        }
    } catch (...) {
    }
    // The window is back: a launch meanwhile brings it to the front, as at any other time,
    // rather than waiting for an end that may not come.
    resumeHandOver();
    QFuture<bool> asked = foundation::askLeaveUnsaved(window, failure, foundation::Leaving::window);
    asked.then(this, [this](bool close) {
        auto rest = std::exchange(m_afterQuestion, nullptr);
        if (!rest)
            return; // the platform's exit went on meanwhile
        if (close) {
            diagnostics::logInfo(QStringLiteral("app.lifecycle"), QStringLiteral("Закрытие без сохранения проекта"));
            rest();
            return;
        }
        diagnostics::logInfo(QStringLiteral("app.lifecycle"), QStringLiteral("Закрытие отменено"));
        // Whoever joined this shutdown sees it cancelled; the next request starts a new one.
        m_future.reset();
        m_finish = nullptr;
    });
}

void AppShutdown::stopHandOver()
{
    try {
        if (m_steps.stopHandOver)
            m_steps.stopHandOver();
    } catch (...) {
    }
}

void AppShutdown::resumeHandOver()
{
    try {
        if (m_steps.resumeHandOver)
            m_steps.resumeHandOver();
    } catch (...) {
    }
}

void AppShutdown::stopOpenProjectWorkers(const QString& via, std::function<void()> next)
{
    const auto opened = foundation::currentOpenProject();
    if (!opened) {
        next();
        return;
    }
    QFuture<void> stopping;
    try {
        stopping = opened->stopWorkers();
    } catch (...) {
        next();
        return;
    }
    const auto limit = m_steps.workerStopLimit;
    foundation::afterOrWithin(this, stopping, limit, [via, limit] {
        diagnostics::logWarn(QStringLiteral("app.lifecycle"),
            QStringLiteral("Распознавание не остановилось за отведённое время"), LogData{{"via", via.toStdString()}, {"limit_ms", static_cast<long long>(limit.count())}});
    }, std::move(next));
}

void AppShutdown::finishAndExit()
{
    stopApp(m_steps.removeSessionFile);
    // Children would otherwise outlive the program and hold its files.
    if (m_steps.stopChildProcesses)
        m_steps.stopChildProcesses();
    if (m_steps.releaseInstanceLock)
        m_steps.releaseInstanceLock();
    if (m_finish)
        m_finish();
    if (m_steps.exitProcess)
        m_steps.exitProcess(0);
}

} // namespace vantrel::app
