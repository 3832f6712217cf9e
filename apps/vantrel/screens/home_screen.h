#pragma once

#include "project/open_project.h"
#include "project/opened_project.h"

#include "ui/page.h"

#include <QFuture>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vantrel::media {
class ToolsNotifier;
}

namespace vantrel::screens {

// What the home screen takes from outside; the start-up passes the program's, tests pass fakes.
// Empty members take the program's own.
struct HomeEnv {
    project::OpenEnv open {};
    // The page an opened project is shown on; the home screen pushes it and waits until it closes.
    // Without one an opened project shows nothing.
    std::function<QWidget*(project::OpenedProject)> projectPage {};
    // Opens the setup page over the caller; finishes when it has closed.
    std::function<QFuture<void>(QWidget*)> openSetup {};
    // Starts the search for ffmpeg; its result lands in the notifier.
    std::function<void()> findTools {};
    // Records the exception being handled; called inside a catch block.
    std::function<void()> recordError {};
    media::ToolsNotifier* notifier = nullptr; // none: the process-wide one
};

// The line with the result of the search for ffmpeg; follows the notifier.
class FfmpegStatus : public QWidget
{
    Q_OBJECT

public:
    explicit FfmpegStatus(media::ToolsNotifier* notifier = nullptr, QWidget* parent = nullptr);

    // The lines shown now (one or two).
    QStringList lines() const;
    bool showsError() const { return m_error; }

private:
    void redraw();

    media::ToolsNotifier* m_notifier = nullptr;
    QLabel* m_first = nullptr;
    QLabel* m_second = nullptr;
    bool m_error = false;
};

// The first page of the main shell: opening a video or a project, moving a script project over,
// the setup, the work folder, the ffmpeg status and the recent projects.
class HomeScreen : public ui::Page
{
    Q_OBJECT

public:
    using Action = std::function<QFuture<std::optional<project::OpenedProject>>()>;

    explicit HomeScreen(HomeEnv env = {});

    // Runs the action unless one is running; an opened project is shown as a page, and the lists
    // are reloaded after it has closed. The future ends when all of that is over (at once when
    // busy); it is true unless an error escaped. A failure meant for the user is shown under the
    // title with its message; any other is recorded and shown as an unexpected one.
    QFuture<bool> runHomeAction(Action action, const QString& failureTitle = QStringLiteral("Не получилось"));
    void reloadHome();

    bool isBusy() const { return m_busy; }
    const QStringList& recentProjects() const { return m_recent; }
    const std::optional<QString>& workRoot() const { return m_workRoot; }

    // The actions of the buttons, for the clicks and the tests; each ends when its work is over.
    QFuture<bool> openVideo();
    QFuture<bool> openProjectFile();
    QFuture<bool> importScript();
    QFuture<bool> openRecent(const QString& projectFile);
    QFuture<void> openSetup();
    QFuture<void> chooseWorkFolder();

protected:
    // The first time: the focus on "Открыть видео…", the button drawn as the default.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void redraw();
    void rebuildRecent();
    void setBusy(bool busy);

    HomeEnv m_env;
    QStringList m_recent;
    std::optional<QString> m_workRoot;
    bool m_busy = false;

    QList<QPushButton*> m_actions;
    QProgressBar* m_progress = nullptr;
    QLabel* m_workLine = nullptr;
    QPushButton* m_workButton = nullptr;
    QWidget* m_recentBox = nullptr;
    QVBoxLayout* m_recentList = nullptr;
    QStringList m_shownRecent;
    bool m_shownOnce = false;
};

} // namespace vantrel::screens
