#include "project/open_project.h"

#include "project/async_flow.h"
#include "project/screen_guard.h"
#include "project/project_file_error.h"
#include "project/project_json.h"
#include "project/project_paths.h"
#include "project/video_fingerprint.h"
#include "project/words_location.h"

#include "foundation/choose_work_root.h"
#include "foundation/device_prefs.h"
#include "media/probe/sidecar_subtitles.h"
#include "media/setup/setup_component.h"
#include "media/tools/tools_notifier.h"
#include "media/tools/tools_search.h"

#include "diagnostics/json_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace vantrel::project {

using Internal::Flow;
using Internal::ScreenGuard;
namespace diag = vantrel::diagnostics;

namespace {

using MaybeOpened = std::optional<OpenedProject>;

std::optional<media::ToolsLookup> latestToolsLookup()
{
    return media::toolsNotifier().value();
}

QFuture<void> openSetupScreen(ProjectPrompts& prompts, QWidget* screen)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    prompts.openSetupScreen(screen, [promise] { promise->finish(); });
    return promise->future();
}

// In the coroutines below every awaited future is named first: a co_await whose expression holds
// temporaries (call arguments, lambdas) is miscompiled by some compilers, which destroy them twice.

Flow<std::optional<media::MediaTools>> waitForMediaToolsFlow(ScreenGuard screen, std::shared_ptr<ProjectPrompts> prompts)
{
    std::optional<media::ToolsLookup> lookup = latestToolsLookup();
    if (!lookup) {
        const QFuture<media::ToolsLookup> search = media::findMediaTools();
        lookup = co_await search;
    }
    while (!lookup->isFound()) {
        if (!screen.shown())
            co_return std::nullopt;
        const QString text = lookup->notFound()->message + QStringLiteral("\n\nВ окне «Подготовка» ")
            + media::setupOffer(media::ffmpegComponent(), QStringLiteral("его"));
        const QFuture<bool> asked = Internal::ask(*prompts, screen.get(), QStringLiteral("Нужен ffmpeg"), text,
                                                  QStringLiteral("Отмена"), QStringLiteral("Подготовка…"));
        if (!co_await asked || !screen.shown())
            co_return std::nullopt;
        const QFuture<void> setup = openSetupScreen(*prompts, screen.get());
        co_await setup;
        lookup = latestToolsLookup();
        if (!lookup) {
            const QFuture<media::ToolsLookup> search = media::findMediaTools();
            lookup = co_await search;
        }
    }
    co_return *lookup->found();
}

Flow<std::optional<QString>> askMovedVideoFlow(ScreenGuard screen, VideoRef video, std::shared_ptr<ProjectPrompts> prompts)
{
    const QString name = QFileInfo(video.path).fileName();
    const QString question = QStringLiteral("Проект сделан для «%1», но по прежнему пути его нет или там другой файл:\n%2\n\n"
                                            "Укажите, где оно теперь.")
                                 .arg(name, video.path);
    const QString pickerTitle = QStringLiteral("Где теперь «%1»?").arg(name);
    for (;;) {
        const QFuture<bool> asked = Internal::ask(*prompts, screen.get(), QStringLiteral("Видео проекта не найдено"),
                                                  question, QStringLiteral("Отмена"), QStringLiteral("Указать…"));
        if (!co_await asked || !screen.shown())
            co_return std::nullopt;
        const QFuture<std::optional<QString>> picked = Internal::pickFile(*prompts, screen.get(), pickerTitle, {});
        const std::optional<QString> chosen = co_await picked;
        if (!chosen || !screen.shown())
            co_return std::nullopt;
        const QFuture<bool> matching = video.matches(*chosen);
        const bool same = co_await matching;
        if (!screen.shown())
            co_return std::nullopt;
        if (same)
            co_return chosen;
        const QFuture<void> told =
            Internal::showMessage(*prompts, screen.get(), QStringLiteral("Это другое видео"),
                                  QStringLiteral("Содержимое файла не совпадает с видео проекта. Укажите другой файл."));
        co_await told;
        if (!screen.shown())
            co_return std::nullopt;
    }
}

// A text member of a project file's "video" object; none when the file cannot be read, is no
// project or has no such text. Only that member is wanted: the rest of the file is checked when
// the project is opened.
std::optional<QString> recordedVideoText(const QString& projectFile, const char* member)
{
    QFile in(projectFile);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = in.readAll();
    const nlohmann::ordered_json json =
        diag::parseOutsideJsonOrDiscarded(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!json.is_object() || json.value("format", nlohmann::ordered_json()) != kProjectFormat)
        return std::nullopt;
    const auto video = json.find("video");
    if (video == json.end() || !video->is_object())
        return std::nullopt;
    const auto value = video->find(member);
    if (value == video->end() || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// After a relink to a file of another name the words files are looked for under the new name:
// the old name's files go over to it unless it has words files of its own.
void carryWordsFiles(const QString& folder, const QString& fromVideo, const QString& toVideo)
{
    const WordsLocation from = WordsLocation::of(folder, fromVideo);
    const WordsLocation to = WordsLocation::of(folder, toVideo);
    if (from.base == to.base || QFileInfo::exists(to.wordsFile()) || QFileInfo::exists(to.partialWordsFile()))
        return;
    int carried = 0;
    const std::pair<QString, QString> moves[] = {{from.wordsFile(), to.wordsFile()},
                                                 {from.partialWordsFile(), to.partialWordsFile()}};
    for (const auto& [source, target] : moves) {
        if (!QFileInfo::exists(source))
            continue;
        QFile file(source);
        // A rename inside the folder: the words are never seen half-written, and nothing is replaced.
        if (file.rename(target))
            ++carried;
        else
            diag::logWarn(QStringLiteral("project.relink"),
                          QStringLiteral("Расшифровка не перенесена под новое имя видео"),
                          diag::LogData {{"error", file.errorString()}});
    }
    if (carried > 0)
        diag::logInfo(QStringLiteral("project.relink"),
                      QStringLiteral("Расшифровка перенесена под новое имя видео"), {{"files", carried}});
}

// Points the project at the video's new path, keeping its size, time and print; saved 3 s later.
void relinkVideo(ProjectDocument& document, const QString& videoPath)
{
    const QString before = document.project().video().path;
    document.project().setVideo(document.project().video().withPath(videoPath));
    document.scheduleSave();
    carryWordsFiles(document.projectFolder(), before, videoPath);
}

// The opened document, or the message for the user when the file could not be read.
struct OpenedDocument {
    std::shared_ptr<ProjectDocument> document;
    QString failure;
};

Flow<OpenedDocument> openDocument(QString file, OpenEnv env)
{
    const QFuture<std::shared_ptr<ProjectDocument>> opening = openProjectFile(file, env.scheduler, env.writer);
    QString failure;
    try {
        std::shared_ptr<ProjectDocument> document = co_await opening;
        co_return OpenedDocument {std::move(document), {}};
    } catch (const ProjectFileError& e) {
        failure = e.message();
    }
    co_return OpenedDocument {nullptr, failure};
}

// Shows the message while the screen is there and gives none.
Flow<MaybeOpened> refuse(ScreenGuard screen, std::shared_ptr<ProjectPrompts> prompts, QString title, QString message)
{
    if (screen.shown()) {
        const QFuture<void> told = Internal::showMessage(*prompts, screen.get(), title, message);
        co_await told;
    }
    co_return std::nullopt;
}

Flow<MaybeOpened> openProjectFlow(ScreenGuard screen, QString file, OpenEnv env)
{
    const QFuture<OpenedDocument> opening = openDocument(file, env);
    const OpenedDocument opened = co_await opening;
    if (!opened.document) {
        const QFuture<MaybeOpened> refused = refuse(screen, env.prompts, QStringLiteral("Проект не открылся"), opened.failure);
        co_return co_await refused;
    }
    const std::shared_ptr<ProjectDocument> document = opened.document;
    if (!screen.shown())
        co_return std::nullopt;
    const QFuture<std::optional<media::MediaTools>> waiting = waitForMediaTools(screen.get(), env.prompts);
    const std::optional<media::MediaTools> tools = co_await waiting;
    if (!tools || !screen.shown())
        co_return std::nullopt;

    const VideoRef recorded = document->project().video();
    QString videoPath = recorded.path;
    const QFuture<bool> matching = recorded.matches(videoPath);
    if (!co_await matching) {
        const char* reason = QFileInfo::exists(videoPath) ? "print_mismatch" : "missing";
        diag::logWarn(QStringLiteral("project.relink"), QStringLiteral("Видео проекта не на месте"),
                      diag::LogData {{"reason", reason}});
        if (!screen.shown())
            co_return std::nullopt;
        const QFuture<std::optional<QString>> asking = askMovedVideo(screen.get(), recorded, env.prompts);
        const std::optional<QString> moved = co_await asking;
        if (!moved || !screen.shown())
            co_return std::nullopt;
        videoPath = *moved;
        relinkVideo(*document, videoPath);
        diag::logInfo(QStringLiteral("project.relink"), QStringLiteral("Видео проекта найдено на новом месте"));
    }
    if (!screen.shown())
        co_return std::nullopt;

    const QFuture<std::optional<media::MediaProbe>> probing = media::probeMediaOrShow(screen.get(), *tools, videoPath);
    const std::optional<media::MediaProbe> probe = co_await probing;
    if (!probe || !screen.shown())
        co_return std::nullopt;
    foundation::addRecentProject(document->file());
    co_return OpenedProject {document, *probe, media::listSidecarSubtitles(videoPath)};
}

Flow<MaybeOpened> openOrCreateFlow(ScreenGuard screen, QString videoPath, OpenEnv env)
{
    const QFuture<std::optional<media::MediaTools>> waiting = waitForMediaTools(screen.get(), env.prompts);
    const std::optional<media::MediaTools> tools = co_await waiting;
    if (!tools || !screen.shown())
        co_return std::nullopt;
    const QFuture<std::optional<media::MediaProbe>> probing = media::probeMediaOrShow(screen.get(), *tools, videoPath);
    const std::optional<media::MediaProbe> probe = co_await probing;
    if (!probe || !screen.shown())
        co_return std::nullopt;
    const QFuture<VideoRef> referencing = makeVideoRef(videoPath);
    const VideoRef video = co_await referencing;
    if (!screen.shown())
        co_return std::nullopt;

    const QFuture<std::optional<QString>> finding = findRecentProjectByPrint(video.print);
    std::optional<QString> file = co_await finding;
    if (!screen.shown())
        co_return std::nullopt;
    if (!file) {
        const QFuture<std::optional<QString>> ensuring = ensureWorkRoot(screen.get(), env.prompts);
        const std::optional<QString> workFolder = co_await ensuring;
        if (!workFolder || !screen.shown())
            co_return std::nullopt;
        const QFuture<QString> choosing = chooseProjectFolder(*workFolder, videoPath, video.print);
        const QString folder = co_await choosing;
        if (!screen.shown())
            co_return std::nullopt;
        file = projectFilePath(videoPath, folder);
    }

    std::shared_ptr<ProjectDocument> document;
    if (QFileInfo::exists(*file)) {
        const QFuture<OpenedDocument> opening = openDocument(*file, env);
        const OpenedDocument opened = co_await opening;
        if (!opened.document) {
            const QFuture<MaybeOpened> refused =
                refuse(screen, env.prompts, QStringLiteral("Проект этого видео не открылся"), opened.failure);
            co_return co_await refused;
        }
        document = opened.document;
        if (!screen.shown())
            co_return std::nullopt;
        if (document->project().video().path != videoPath)
            relinkVideo(*document, videoPath);
    } else {
        std::optional<AudioRef> audio;
        if (const auto stream = defaultAudioStream(*probe))
            audio = AudioRef {stream->ordinal, stream->streamIndex};
        auto project = std::make_unique<Project>(video, audio);
        const QString folder = QFileInfo(*file).absolutePath();
        const bool folderWasThere = QFileInfo(folder).isDir();
        const QFuture<std::shared_ptr<ProjectDocument>> creating =
            createProjectFile(std::move(project), *file, env.scheduler, env.writer);
        QString failure;
        try {
            document = co_await creating;
        } catch (const foundation::UserFacingError& e) {
            failure = e.message();
        }
        if (!document) {
            if (!folderWasThere)
                QDir().rmdir(folder); // only when the failed write left it empty
            const QFuture<MaybeOpened> refused =
                refuse(screen, env.prompts, QStringLiteral("Проект не заведён"), failure);
            co_return co_await refused;
        }
    }
    if (!screen.shown())
        co_return std::nullopt;
    foundation::addRecentProject(document->file());
    co_return OpenedProject {document, *probe, media::listSidecarSubtitles(videoPath)};
}

Flow<std::shared_ptr<ProjectDocument>> createProjectFileFlow(std::unique_ptr<Project> project, QString file,
                                                             std::shared_ptr<Scheduler> scheduler, ProjectFileWriter writer)
{
    auto document = std::make_shared<ProjectDocument>(std::move(project), file, std::move(scheduler), std::move(writer));
    const QFuture<void> saving = document->save();
    try {
        co_await saving;
    } catch (...) {
        document->abandon();
        throw;
    }
    const Project& created = document->project();
    diag::logInfo(QStringLiteral("project.create"), QStringLiteral("Проект заведён"),
                  {{"audio_tracks_known", created.audio().has_value()},
                   {"text_source", std::string(textSourceKindName(created.textSource().kind))}});
    co_return document;
}

Flow<QString> chooseProjectFolderFlow(QString workFolder, QString videoPath, QString print)
{
    const QString base = derivedBaseName(videoPath);
    for (int n = 1;; ++n) {
        const QString folder = QDir(workFolder).filePath(n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n));
        const QString file = projectFilePath(videoPath, folder);
        if (!QFileInfo::exists(file))
            co_return folder;
        const QFuture<std::optional<QString>> reading = readProjectPrint(file);
        if (co_await reading == print)
            co_return folder;
    }
}

Flow<std::optional<QString>> findRecentProjectByPrintFlow(QString print)
{
    for (const QString& file : foundation::readRecentProjects()) {
        const QFuture<std::optional<QString>> reading = readProjectPrint(file);
        if (co_await reading == print)
            co_return file;
    }
    co_return std::nullopt;
}

Flow<std::optional<QString>> ensureWorkRootFlow(ScreenGuard screen, std::shared_ptr<ProjectPrompts> prompts)
{
    if (std::optional<QString> stored = foundation::readWorkRoot())
        co_return stored;
    if (!screen.shown())
        co_return std::nullopt;
    const QFuture<std::optional<QString>> choosing = foundation::chooseWorkRoot(screen.get(), true, prompts->workRootDialogs());
    co_return co_await choosing;
}

Flow<MaybeOpened> pickAndOpenProjectFlow(ScreenGuard screen, OpenEnv env)
{
    const QFuture<std::optional<QString>> picked = Internal::pickFile(
        *env.prompts, screen.get(), QStringLiteral("Открыть проект Вантрела"), QStringList(QStringLiteral("vantrel")));
    const std::optional<QString> chosen = co_await picked;
    if (!chosen || !screen.shown())
        co_return std::nullopt;
    const QFuture<MaybeOpened> opening = openProject(screen.get(), *chosen, env);
    co_return co_await opening;
}

Flow<MaybeOpened> pickVideoAndOpenFlow(ScreenGuard screen, OpenEnv env)
{
    const QFuture<std::optional<QString>> picked =
        Internal::pickFile(*env.prompts, screen.get(), QStringLiteral("Открыть видео"), videoExtensions());
    const std::optional<QString> chosen = co_await picked;
    if (!chosen || !screen.shown())
        co_return std::nullopt;
    const QFuture<MaybeOpened> opening = openOrCreateProjectForVideo(screen.get(), *chosen, env);
    co_return co_await opening;
}

} // namespace

const QStringList& videoExtensions()
{
    static const QStringList extensions {
        QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi"),  QStringLiteral("mov"),
        QStringLiteral("m4v"), QStringLiteral("wmv"), QStringLiteral("mpg"),  QStringLiteral("mpeg"),
        QStringLiteral("ts"),  QStringLiteral("m2ts"), QStringLiteral("webm"), QStringLiteral("flv"),
        QStringLiteral("vob"), QStringLiteral("3gp"), QStringLiteral("ogv"),  QStringLiteral("mts"),
        QStringLiteral("divx")};
    return extensions;
}

QFuture<std::optional<media::MediaTools>> waitForMediaTools(QWidget* screen, std::shared_ptr<ProjectPrompts> prompts)
{
    return waitForMediaToolsFlow(ScreenGuard(screen), std::move(prompts));
}

QFuture<std::optional<QString>> askMovedVideo(QWidget* screen, const VideoRef& video, std::shared_ptr<ProjectPrompts> prompts)
{
    return askMovedVideoFlow(ScreenGuard(screen), video, std::move(prompts));
}

QFuture<std::optional<OpenedProject>> openProject(QWidget* screen, const QString& projectFile, const OpenEnv& env)
{
    return openProjectFlow(ScreenGuard(screen), projectFile, env);
}

QFuture<std::optional<OpenedProject>> openOrCreateProjectForVideo(QWidget* screen, const QString& videoPath,
                                                                  const OpenEnv& env)
{
    return openOrCreateFlow(ScreenGuard(screen), videoPath, env);
}

QFuture<std::shared_ptr<ProjectDocument>> createProjectFile(std::unique_ptr<Project> project, const QString& file,
                                                            std::shared_ptr<Scheduler> scheduler, ProjectFileWriter writer)
{
    return createProjectFileFlow(std::move(project), file, std::move(scheduler), std::move(writer));
}

std::optional<media::AudioStreamInfo> defaultAudioStream(const media::MediaProbe& probe)
{
    for (const media::AudioStreamInfo& stream : probe.audio)
        if (stream.isDefault)
            return stream;
    if (probe.audio.empty())
        return std::nullopt;
    return probe.audio.front();
}

QFuture<QString> chooseProjectFolder(const QString& workFolder, const QString& videoPath, const QString& print)
{
    return chooseProjectFolderFlow(workFolder, videoPath, print);
}

QFuture<std::optional<QString>> readProjectPrint(const QString& projectFile)
{
    return QtConcurrent::run([projectFile] { return recordedVideoText(projectFile, "print"); });
}

QFuture<QString> filePickerFolder()
{
    const QStringList recent = foundation::readRecentProjects();
    const std::optional<QString> workFolder = foundation::readWorkRoot();
    return QtConcurrent::run([recent, workFolder] {
        if (!recent.isEmpty())
            if (const std::optional<QString> video = recordedVideoText(recent.first(), "path")) {
                const QString folder = QFileInfo(*video).absolutePath();
                if (QFileInfo(folder).isDir())
                    return folder;
            }
        if (workFolder && QFileInfo(*workFolder).isDir())
            return *workFolder;
        return QDir::homePath();
    });
}

QFuture<std::optional<QString>> findRecentProjectByPrint(const QString& print)
{
    return findRecentProjectByPrintFlow(print);
}

QFuture<std::optional<QString>> ensureWorkRoot(QWidget* screen, std::shared_ptr<ProjectPrompts> prompts)
{
    return ensureWorkRootFlow(ScreenGuard(screen), std::move(prompts));
}

QFuture<std::optional<OpenedProject>> pickAndOpenProject(QWidget* screen, const OpenEnv& env)
{
    return pickAndOpenProjectFlow(ScreenGuard(screen), env);
}

QFuture<std::optional<OpenedProject>> pickVideoAndOpen(QWidget* screen, const OpenEnv& env)
{
    return pickVideoAndOpenFlow(ScreenGuard(screen), env);
}

namespace Internal {

QFuture<bool> ask(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& text,
                  const QString& refuse, const QString& primary)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    prompts.ask(screen, title, text, refuse, primary, [promise](bool chosen) {
        promise->addResult(chosen);
        promise->finish();
    });
    return promise->future();
}

QFuture<std::optional<QString>> pickFile(ProjectPrompts& prompts, QWidget* screen, const QString& title,
                                         const QStringList& extensions)
{
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    prompts.pickFile(screen, title, extensions, [promise](std::optional<QString> chosen) {
        promise->addResult(std::move(chosen));
        promise->finish();
    });
    return promise->future();
}

QFuture<void> showMessage(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& message)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    prompts.showMessage(screen, title, message, [promise] { promise->finish(); });
    return promise->future();
}

} // namespace Internal

} // namespace vantrel::project
