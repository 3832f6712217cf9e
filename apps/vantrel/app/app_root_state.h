#pragma once

#include <QObject>

class QWidget;
#include <QString>

#include <functional>

namespace vantrel::app {

class AppShutdown;
class ExitRequestHook;
class WindowManager;

// The main shell's hooks into the program's lifecycle. Qt's application
// states are named as the log knows them: active "resumed", inactive
// "inactive", hidden "hidden", suspended "paused"; the end of the event loop
// (aboutToQuit) is "detached".
class AppRootState : public QObject
{
    Q_OBJECT

public:
    // Takes the exit-request hook when one was installed earlier; makes its own otherwise.
    AppRootState(WindowManager* windows, AppShutdown* shutdown,
        std::function<void(bool)> setForeground, QObject* parent = nullptr, ExitRequestHook* exitRequest = nullptr);
    ~AppRootState() override;

    void onLifecycleChanged(const QString& state);
    void onWindowClose();
    void handleExitRequest();

    static QString lifecycleName(Qt::ApplicationState state);

    // After the first paint of the page, once per process: when the previous run ended
    // abnormally in the foreground, the report dialog over the root navigator's current page.
    void offerCrashReportAfterFirstPaint(QWidget* firstPage, std::function<bool()> previousSessionCrashed,
        std::function<void(QWidget*)> openReportDialog);
    void offerCrashReport();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onDetached();

    WindowManager* m_windows = nullptr;
    AppShutdown* m_shutdown = nullptr;
    std::function<void(bool)> m_setForeground;
    ExitRequestHook* m_exitRequest = nullptr;
    QObject* m_firstPage = nullptr;
    bool m_offered = false;
    std::function<bool()> m_previousSessionCrashed;
    std::function<void(QWidget*)> m_openReportDialog;
};

} // namespace vantrel::app
