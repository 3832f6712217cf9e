#pragma once

#include "project/opened_project.h"
#include "project/project_document.h"
#include "project/project_prompts.h"
#include "project/scheduler.h"
#include "project/video_ref.h"

#include "media/probe/media_probe.h"
#include "media/tools/media_tools.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

// Turning a user's choice into an OpenedProject. Everything runs on the UI thread and the futures
// finish there. Every operation that takes a screen checks after each wait that the screen is still
// shown (a null screen always counts as shown) and, when it is gone, ends with none and shows
// nothing more.
namespace vantrel::project {

// What the operations take from outside; tests pass fakes.
struct OpenEnv {
    std::shared_ptr<ProjectPrompts> prompts = widgetProjectPrompts();
    std::shared_ptr<Scheduler> scheduler = Scheduler::system();
    ProjectFileWriter writer = defaultProjectFileWriter();
};

// The video file extensions of the video pickers, in the pickers' order.
const QStringList& videoExtensions();

// The latest tool search result (searching once when there was none); while no ffmpeg is found,
// offers the setup screen and searches the notifier again after it has closed.
QFuture<std::optional<media::MediaTools>> waitForMediaTools(QWidget* screen, std::shared_ptr<ProjectPrompts> prompts);

// Asks where the project's video is now until a file with its fingerprint is chosen; none when
// the user gives up.
QFuture<std::optional<QString>> askMovedVideo(QWidget* screen, const VideoRef& video,
                                              std::shared_ptr<ProjectPrompts> prompts);

// Opens the project file, relinking its video when it has moved, and probes the video. A file
// that does not read offers its previous version or a new project of its video, as the opening
// of a video does; a previous version ("<file>.bak") chosen by hand leads to its project file.
QFuture<std::optional<OpenedProject>> openProject(QWidget* screen, const QString& projectFile, const OpenEnv& env = {});

// Reopens the video's project (by fingerprint among the recent projects, else in its folder of
// the work folder) or creates one there.
QFuture<std::optional<OpenedProject>> openOrCreateProjectForVideo(QWidget* screen, const QString& videoPath,
                                                                  const OpenEnv& env = {});

// Writes the new project at once (the document stays clean) and logs "project.create". A failed
// write fails the future.
QFuture<std::shared_ptr<ProjectDocument>> createProjectFile(std::unique_ptr<Project> project, const QString& file,
                                                            std::shared_ptr<Scheduler> scheduler = Scheduler::system(),
                                                            ProjectFileWriter writer = defaultProjectFileWriter());

// The audio stream for a new project: the first marked default, else the first; none without audio.
std::optional<media::AudioStreamInfo> defaultAudioStream(const media::MediaProbe& probe);

struct ProjectFolderChoice {
    QString folder {};
    // The first project file passed over on the way to a free folder because it does not read:
    // it may be this video's own project. Empty when there was none, or the folder holds the project.
    QString damagedFile {};
};

// <work folder>/<base>, then "<base> (2)", "<base> (3)", …: the first without <base>.vantrel or
// whose project file holds the same fingerprint.
QFuture<ProjectFolderChoice> chooseProjectFolder(const QString& workFolder, const QString& videoPath,
                                                 const QString& print);

// The video fingerprint recorded in a project file; none when it cannot be read or is no project.
QFuture<std::optional<QString>> readProjectPrint(const QString& projectFile);

// Where the file pickers of these operations open: the folder of the last opened video (that of
// the newest recent project), else the work folder, else the home folder.
QFuture<QString> filePickerFolder();

// The first recent project (newest first) that records the fingerprint.
QFuture<std::optional<QString>> findRecentProjectByPrint(const QString& print);

// The stored work folder, else the user's choice of one.
QFuture<std::optional<QString>> ensureWorkRoot(QWidget* screen, std::shared_ptr<ProjectPrompts> prompts);

// "Открыть проект Вантрела": a project file picked by the user, opened.
QFuture<std::optional<OpenedProject>> pickAndOpenProject(QWidget* screen, const OpenEnv& env = {});

// "Открыть видео": a video picked by the user, its project opened or created.
QFuture<std::optional<OpenedProject>> pickVideoAndOpen(QWidget* screen, const OpenEnv& env = {});

namespace Internal {
// The prompts as futures, for the operations built on them.
QFuture<bool> ask(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& text,
                  const QString& refuse, const QString& primary);
QFuture<int> choose(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& text,
                    const QString& refuse, const QStringList& ways);
QFuture<std::optional<QString>> pickFile(ProjectPrompts& prompts, QWidget* screen, const QString& title,
                                         const QStringList& extensions);
QFuture<void> showMessage(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& message);
} // namespace Internal

} // namespace vantrel::project
