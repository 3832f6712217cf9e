#include "app_start.h"

#include "app_shutdown.h"
#include "app_startup.h"
#include "window_manager.h"

#include "diagnostics/log.h"
#include "diagnostics/session.h"
#include "diagnostics/ui/report_dialog.h"
#include "diagnostics/ui/report_ui_host.h"
#include "foundation/app_root.h"
#include "foundation/child_processes.h"
#include "foundation/messages.h"
#include "foundation/navigator.h"
#include "foundation/single_instance.h"
#include "media/player/player_library.h"
#include "media/setup/speech_model.h"
#include "project/script_import.h"
#include "screens/home_screen.h"
#include "screens/project_screen.h"
#include "sources/speech_model_check.h"
#include "sources/words_files.h"
#include "ui/focus_ring.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

namespace vantrel::app {

namespace {

// What the pool's jobs get when the application object goes, after the orderly close.
constexpr std::chrono::milliseconds kPoolEndLimit {3000};

// A second launch brings this window to the front.
class InstanceWindowOver : public foundation::InstanceWindow
{
public:
    explicit InstanceWindowOver(WindowManager* windows) : m_windows(windows) {}
    bool isMinimized() override { return m_windows && m_windows->isMinimized(); }
    void restore() override { if (m_windows) m_windows->restore(); }
    bool isVisible() override { return m_windows && m_windows->isVisible(); }
    void show() override { if (m_windows) m_windows->show(); }
    void focus() override { if (m_windows) m_windows->focus(); }

private:
    QPointer<WindowManager> m_windows;
};

// Snack bars, pages, questions and the file manager of the shell, for the report dialog and the
// diagnostics screen, which lie below it.
class ShellReportUiHost : public diagnostics::ui::ReportUiHost
{
public:
    void showSnack(QWidget* screen, const QString& text, bool closeIcon) override
    {
        foundation::showSnack(screen, foundation::Snack{text, {}, {}, closeIcon, 4000});
    }
    void showPersistentSnack(QWidget* screen, const QString& text, const QString& actionLabel,
        std::function<void()> action) override
    {
        foundation::showPersistentSnack(screen, text, actionLabel, std::move(action));
    }
    QFuture<void> pushPage(QWidget* caller, QWidget* page) override { return foundation::pushPage(caller, page); }
    QFuture<bool> askQuestion(QWidget* screen, const QString& title, const QString& message,
        const QString& confirmLabel) override
    {
        return foundation::askQuestion(screen, title, message, confirmLabel);
    }
    QFuture<void> revealFile(const QString& path) override { return foundation::selectInFileManager(path); }
};

screens::HomeEnv homeEnv()
{
    screens::HomeEnv env;
    env.projectPage = [](project::OpenedProject opened) -> QWidget* {
        return new screens::ProjectScreen(std::move(opened));
    };
    return env;
}

StartupSteps programSteps(WindowManager* windows)
{
    StartupSteps steps;
    steps.exeDir = QCoreApplication::applicationDirPath();
    steps.initRoot = [] { return foundation::AppRoot::init(); };
    steps.acquireSingleInstance = [windows](const QStringList& args) {
        foundation::setInstanceWindow(std::make_shared<InstanceWindowOver>(windows));
        return foundation::acquireSingleInstance(args);
    };
    steps.bootDiagnostics = [] {
        diagnostics::bootDiagnostics(diagnostics::DiagFolders::under(foundation::AppRoot::diagnosticsDir()));
    };
    steps.logRootSummary = [] { foundation::AppRoot::logRootSummary(); };
    steps.initPlayer = [] { media::ensurePlayerLibrary(); };
    steps.setForeground = [](bool foreground) { diagnostics::setForeground(foreground); };
    steps.removeSessionFile = [] { diagnostics::removeSessionFile(); };
    steps.releaseInstanceLock = [] { foundation::releaseInstanceLock(); };
    steps.stopHandOver = [] { foundation::stopInstanceListener(); };
    steps.resumeHandOver = [] { foundation::resumeInstanceListener(); };
    steps.windowGone = [] { foundation::instanceWindowGone(); };
    steps.stopChildProcesses = [] { foundation::childProcesses().stopAll(); };
    steps.exitProcess = [](int code) {
        rememberExitCode(code);
        QCoreApplication::exit(code);
    };
    steps.makeHomePage = [] {
        auto* home = new screens::HomeScreen(homeEnv());
        // The first page stays under every other: its floor is the window's on every page.
        home->setMinimumSize(home->minimumSizeHint().expandedTo(screens::ProjectScreen::leastSize()));
        return home;
    };
    steps.previousSessionCrashed = [] { return diagnostics::previousSessionCrashed(); };
    steps.openReportDialog = [](QWidget* page) { diagnostics::ui::openReportDialog(page); };
    return steps;
}

} // namespace

void startApp(QMainWindow* window, const QStringList& args)
{
    diagnostics::ui::setReportUiHost(std::make_shared<ShellReportUiHost>());
    // A model installed from a file is checked as the recogniser will read it.
    media::setSpeechModelCheck([](const media::SpeechModelPaths& model) { sources::checkSpeechModel(model); });
    // A script's words file is copied only when it reads as the recognition's own.
    project::setScriptWordsCheck([](const QByteArray& words) { sources::parseWordsJson(words); });
    ui::applyLook();
    ui::installFocusRing();
    // A job that never ends (a read of a pipe) must not keep the closed program.
    boundPoolWaitAtEnd(kPoolEndLimit);
    auto* windows = new WindowManager(window, window);
    auto* startup = new AppStartup(windows, programSteps(windows), window);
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
