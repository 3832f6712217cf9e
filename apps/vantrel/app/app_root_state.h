#pragma once

#include <QObject>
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
    AppRootState(WindowManager* windows, AppShutdown* shutdown,
        std::function<void(bool)> setForeground, QObject* parent = nullptr);
    ~AppRootState() override;

    void onLifecycleChanged(const QString& state);
    void onWindowClose();
    void handleExitRequest();

    static QString lifecycleName(Qt::ApplicationState state);

private:
    void onDetached();

    WindowManager* m_windows = nullptr;
    AppShutdown* m_shutdown = nullptr;
    std::function<void(bool)> m_setForeground;
    ExitRequestHook* m_exitRequest = nullptr;
};

} // namespace vantrel::app
