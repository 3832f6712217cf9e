#include "app_start.h"

#include "app_startup.h"
#include "window_manager.h"

#include "diagnostics/log.h"
#include "foundation/app_root.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

namespace vantrel::app {

namespace {

StartupSteps programSteps()
{
    StartupSteps steps;
    steps.exeDir = QCoreApplication::applicationDirPath();
    steps.initRoot = [] { return foundation::AppRoot::init(); };
    steps.logRootSummary = [] { foundation::AppRoot::logRootSummary(); };
    steps.exitProcess = [](int code) { QCoreApplication::exit(code); };
    return steps;
}

} // namespace

void startApp(QMainWindow* window, const QStringList& args)
{
    auto* windows = new WindowManager(window, window);
    auto* startup = new AppStartup(windows, programSteps(), window);
    // Inside the event loop, so that every road out of the start-up can end it.
    QTimer::singleShot(0, startup, [startup, args] { startup->runGuarded(args); });
}

// Exceptions that escape later work are recorded as the guard records them;
// the program goes on.
void onEscapedException(const char*)
{
    onZoneError();
}

} // namespace vantrel::app
