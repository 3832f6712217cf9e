#include "project/open_project.h"

#include "project/async_flow.h"
#include "project/screen_guard.h"
#include "project/project_file_error.h"
#include "project/project_json.h"
#include "project/project_paths.h"
#include "project/video_fingerprint.h"
#include "project/words_location.h"

#include "foundation/choose_work_root.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/path_kind_qt.h"
#include "foundation/device_prefs.h"
#include "media/probe/sidecar_subtitles.h"
#include "media/setup/setup_component.h"
#include "media/tools/tools_notifier.h"
#include "media/tools/tools_search.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/file_time.h"
#include "diagnostics/json_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/small_file_qt.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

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

// What a project file holds as the search for a video's folder sees it.
struct ProjectFileLook {
    std::optional<QString> member; // the text member of its "video" object that was asked for
    // Set when the file is there but does not read as a project that can be told apart: it cannot
    // be opened, is not UTF-8 or not JSON, or is a project file without that member. A file of
    // some other program is not damaged.
    bool damaged = false;
    // Of a damaged project file: that member as it stood before the damage, if it did.
    std::optional<QString> memberBeforeDamage;
};

// Only that member is wanted: the rest of the file is checked when the project is opened.
// A pipe there would hold the look for ever, a device or a huge file would fill the memory: none
// is a project of this program, so the folder counts as taken by something else.
ProjectFileLook lookAtProjectFile(const QString& projectFile, const char* member)
{
    const diagnostics::SmallFileRead<QByteArray> read = diagnostics::readSmallFile(projectFile, kLargestProjectFile);
    if (read.status == diagnostics::SmallFileStatus::notAFile || read.status == diagnostics::SmallFileStatus::tooLarge)
        return {};
    if (!read.ok())
        return {std::nullopt, true, std::nullopt};
    const QByteArray& bytes = read.bytes;
    // Without the file's tree: that of a long project would take many times its size.
    const Internal::VideoMemberLook look =
        Internal::lookAtVideoMember(std::string_view(bytes.constData(), size_t(bytes.size())), member);
    if (look.kind == Internal::VideoMemberLook::Kind::unreadable)
        return {std::nullopt, true, look.memberBeforeDamage};
    if (look.kind == Internal::VideoMemberLook::Kind::foreign)
        return {};
    if (!look.member)
        return {std::nullopt, true, std::nullopt};
    return {look.member, false, std::nullopt};
}

std::optional<QString> recordedVideoText(const QString& projectFile, const char* member)
{
    return lookAtProjectFile(projectFile, member).member;
}

// What a project file records of its video, whole or up to its damage.
std::optional<QString> videoTextUpToDamage(const QString& projectFile, const char* member)
{
    const ProjectFileLook look = lookAtProjectFile(projectFile, member);
    return look.member ? look.member : look.memberBeforeDamage;
}

// The reader's own words on why the project file does not read.
QString damageOf(const QString& projectFile)
{
    try {
        readProjectFile(projectFile);
    } catch (const foundation::UserFacingError& e) {
        return e.message();
    } catch (const std::exception&) {
    }
    return QStringLiteral("Файл проекта не читается.");
}

bool isThere(const QString& file)
{
    return QFileInfo::exists(file) || QFileInfo(file).isSymLink();
}

// What can stand in for a project file that does not read: its previous version beside it.
struct DamagedLook {
    QString damage;       // the reader's message about the damaged file
    QString backupNote;   // why the previous version cannot stand in; empty when it can
    qsizetype phrases = 0;
    QDateTime backupWritten;
    QString backupName;   // the previous version as the message names it, when it can stand in
    QString asideFile;    // the name the damaged file would be kept under; empty when it is not there
    QString asideName;    // that name as the message names it
    std::optional<QString> print; // the video the previous version must be of; none when unknown
    QString video;        // the video of the project as the previous version or the file tells it
};

// Where the saves keep the previous version: beside the file the project file's links lead to.
QString backupOf(const QString& projectFile)
{
    return savedFileOf(projectFile) + QStringLiteral(".bak");
}

// A file beside the saved one, named as the messages name it.
QString shownName(const QString& projectFile, const QString& besideSaved)
{
    return savedFileShownName(projectFile) + besideSaved.mid(savedFileOf(projectFile).size());
}

// The first free "<file>.damaged", "<file>.damaged-2", …: the damaged file is never written over
// and never lost.
QString asideNameFor(const QString& savedFile)
{
    for (int n = 1;; ++n) {
        const QString name = savedFile + (n == 1 ? QStringLiteral(".damaged") : QStringLiteral(".damaged-%1").arg(n));
        if (!isThere(name))
            return name;
    }
}

// A video path as the project file holds it, taken from the file's folder when relative.
QString videoBeside(const QString& projectFile, const QString& path)
{
    return path.isEmpty() ? path : QDir(QFileInfo(projectFile).absolutePath()).absoluteFilePath(path);
}

// The previous version when it holds the video's whole project; else note says why it does not.
struct Backup {
    QByteArray bytes;
    qsizetype phrases = 0;
    QString video;
    QString note;
};

Backup readBackup(const QString& projectFile, const std::optional<QString>& print)
{
    const QString backup = backupOf(projectFile);
    const QString name = shownName(projectFile, backup);
    if (!QFileInfo::exists(backup))
        return {{}, 0, {}, QStringLiteral("Прошлой версии (%1) рядом нет.").arg(name)};
    // A pipe in its place would hold the look for ever, a device would fill the memory.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(backup))
        return {{}, 0, {}, QStringLiteral("Прошлая версия (%1) не читается: %2.").arg(name, *notAFile)};
    QFile in(backup);
    QByteArray bytes;
    if (in.open(QIODevice::ReadOnly))
        bytes = in.readAll();
    if (!in.isOpen() || in.error() != QFileDevice::NoError)
        return {{}, 0, {}, QStringLiteral("Прошлая версия (%1) не читается: %2.").arg(name, foundation::fileErrorReason(in, false))};
    try {
        const Project project =
            decodeProjectText(std::string_view(bytes.constData(), size_t(bytes.size())), QFileInfo(projectFile).fileName());
        if (print && project.video().print != *print)
            return {{}, 0, {}, QStringLiteral("Прошлая версия (%1) сделана для другого видео.").arg(name)};
        return {bytes, qsizetype(project.phrases().size()), videoBeside(projectFile, project.video().path), {}};
    } catch (const foundation::UserFacingError& e) {
        return {{}, 0, {}, QStringLiteral("Прошлая версия (%1) тоже не читается: %2").arg(name, e.message())};
    }
}

// print: the video the project is known to be of; none takes the fingerprint the damaged file
// still records, if any. damage: the reader's message when an opening of the file has just given
// it; empty reads the file for it.
DamagedLook lookAtDamaged(const QString& projectFile, std::optional<QString> print, const QString& damage = {})
{
    DamagedLook look;
    look.damage = damage.isEmpty() ? damageOf(projectFile) : damage;
    const QString saved = savedFileOf(projectFile);
    if (isThere(saved)) {
        look.asideFile = asideNameFor(saved);
        look.asideName = shownName(projectFile, look.asideFile);
    }
    if (!print)
        print = videoTextUpToDamage(projectFile, "print");
    look.print = print;
    const Backup backup = readBackup(projectFile, print);
    look.backupNote = backup.note;
    look.phrases = backup.phrases;
    look.video = backup.video;
    if (backup.note.isEmpty()) {
        look.backupWritten = diagnostics::fileModifiedTime(backupOf(projectFile));
        look.backupName = shownName(projectFile, backupOf(projectFile));
    } else {
        look.video = videoBeside(projectFile, videoTextUpToDamage(projectFile, "path").value_or(QString()));
    }
    return look;
}

// Puts the previous version in the damaged file's place; the damaged file is kept under asideFile
// (none when it is not there) and the previous version itself is only read. Links to the project
// file stay: the file they lead to is the one replaced. The message for the user when it did not
// work.
QString restoreBackupNow(const QString& projectFile, const QString& asideFile, const std::optional<QString>& print)
{
    const Backup backup = readBackup(projectFile, print);
    if (!backup.note.isEmpty())
        return backup.note;
    const auto failed = [](const QString& reason) {
        return QStringLiteral("Прошлая версия не поставлена на место: %1.").arg(reason);
    };
    const QString saved = savedFileOf(projectFile);
    // Checked once more just before the rename: the damaged file is never written over.
    const QString taken = asideFile.isEmpty() ? saved : asideFile;
    if (isThere(taken))
        return failed(QStringLiteral("на месте %1 уже есть файл").arg(QDir::toNativeSeparators(taken)));
    std::error_code moved;
    if (!asideFile.isEmpty())
        std::filesystem::rename(diag::toFsPath(saved), diag::toFsPath(asideFile), moved);
    if (moved)
        return failed(foundation::fileErrorReasonAt(moved, projectFile));
    const diag::AtomicWriteResult written = diag::writeFileAtomically(saved, backup.bytes);
    if (written)
        return {};
    diag::logWarn(QStringLiteral("project.restore"), QStringLiteral("Прошлая версия не записана"),
                  {{"error", written.error}});
    QString message = failed(written.code ? foundation::fileErrorReasonAt(written.code, projectFile)
                                          : QStringLiteral("файл не записался"));
    if (asideFile.isEmpty())
        return message;
    std::error_code back;
    if (!QFileInfo::exists(saved))
        std::filesystem::rename(diag::toFsPath(asideFile), diag::toFsPath(saved), back);
    if (back || QFileInfo::exists(asideFile))
        message += QStringLiteral(" Повреждённый файл лежит под именем %1.").arg(QDir::toNativeSeparators(asideFile));
    return message;
}

// newFolder: where a new project of the video would go; empty when none can be offered. Only
// text: the names that follow links were taken with the look, off the screen's thread.
QString damagedProjectText(const QString& projectFile, const DamagedLook& look, const QString& newFolder)
{
    QString text = QStringLiteral("Файл проекта повреждён: %1\n%2\n\n")
                       .arg(QDir::toNativeSeparators(projectFile), look.damage);
    const QString folderName = QFileInfo(newFolder).fileName();
    if (look.backupNote.isEmpty()) {
        text += QStringLiteral("Прошлая версия цела: %1, записана %2, фраз в ней: %3. Её можно открыть")
                    .arg(look.backupName, look.backupWritten.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
                    .arg(look.phrases);
        if (!look.asideFile.isEmpty())
            text += QStringLiteral(", а повреждённый файл останется рядом под именем %1")
                        .arg(look.asideName);
        text += QLatin1Char('.');
        if (!newFolder.isEmpty())
            text += QStringLiteral(" Или можно завести новый проект в папке «%1».").arg(folderName);
        return text;
    }
    text += look.backupNote;
    if (!newFolder.isEmpty())
        text += QStringLiteral(" Можно завести новый проект в папке «%1»; файлы этого проекта останутся как есть.")
                    .arg(folderName);
    return text;
}

enum class DamagedWay { back, newProject, restored };

// Tells what is wrong with the project file and lets the user take its previous version, start
// anew in newFolder (when there is one), or go back. Nothing is written unless the previous
// version is taken.
Flow<DamagedWay> decideOnDamagedFlow(ScreenGuard screen, std::shared_ptr<ProjectPrompts> prompts, QString projectFile,
                                     DamagedLook look, QString newFolder)
{
    diag::logWarn(QStringLiteral("project.open"), QStringLiteral("Файл проекта повреждён"),
                  diag::LogData {{"error", look.damage}, {"backup", look.backupNote.isEmpty()}});
    if (!screen.shown())
        co_return DamagedWay::back;
    const QString title = QStringLiteral("Файл проекта повреждён");
    const QString text = damagedProjectText(projectFile, look, newFolder);
    std::vector<DamagedWay> ways;
    QStringList labels;
    if (!newFolder.isEmpty()) {
        ways.push_back(DamagedWay::newProject);
        labels << QStringLiteral("Новый проект");
    }
    if (look.backupNote.isEmpty()) {
        ways.push_back(DamagedWay::restored);
        labels << QStringLiteral("Открыть прошлую версию");
    }
    if (ways.empty()) {
        const QFuture<void> told = Internal::showMessage(*prompts, screen.get(), title, text);
        co_await told;
        co_return DamagedWay::back;
    }
    const QFuture<int> asked = Internal::choose(*prompts, screen.get(), title, text, QStringLiteral("Назад"), labels);
    const int way = co_await asked;
    if (way < 0 || way >= int(ways.size()) || !screen.shown())
        co_return DamagedWay::back;
    if (ways[size_t(way)] == DamagedWay::newProject)
        co_return DamagedWay::newProject;
    const QString aside = look.asideFile;
    const std::optional<QString> print = look.print;
    const QFuture<QString> restoring =
        QtConcurrent::run([projectFile, aside, print] { return restoreBackupNow(projectFile, aside, print); });
    const QString failure = co_await restoring;
    if (failure.isEmpty()) {
        diag::logInfo(QStringLiteral("project.restore"), QStringLiteral("Проект взят из прошлой версии"),
                      {{"file_name", QFileInfo(aside.isEmpty() ? projectFile : aside).fileName()}});
        co_return DamagedWay::restored;
    }
    if (screen.shown()) {
        const QFuture<void> told =
            Internal::showMessage(*prompts, screen.get(), QStringLiteral("Прошлая версия не открылась"), failure);
        co_await told;
    }
    co_return DamagedWay::back;
}

// The way on from a project file that does not read, met when it was opened itself.
struct Recovery {
    DamagedWay way = DamagedWay::back;
    QString video;   // the video of the new project
    QString newFile; // the new project's file
};

// video: the video the project is known to be of (empty when it is not); else the one its
// previous version or its own text records. A new project is offered only for a video that is
// there, in a free folder of the stored work folder. damage: the message of the opening that
// failed.
Flow<Recovery> recoverDamagedFlow(ScreenGuard screen, std::shared_ptr<ProjectPrompts> prompts, QString projectFile,
                                  QString video, std::optional<QString> print, QString damage)
{
    const QFuture<DamagedLook> looking =
        QtConcurrent::run([projectFile, print, damage] { return lookAtDamaged(projectFile, print, damage); });
    const DamagedLook look = co_await looking;
    Recovery recovery;
    recovery.video = video.isEmpty() ? look.video : video;
    QString newFolder;
    const std::optional<QString> workFolder = foundation::readWorkRoot();
    if (workFolder && !recovery.video.isEmpty() && QFileInfo(recovery.video).isFile()) {
        // No fingerprint matches: the first folder without a project file, so nothing is replaced.
        const QFuture<ProjectFolderChoice> choosing = chooseProjectFolder(*workFolder, recovery.video, {});
        const ProjectFolderChoice choice = co_await choosing;
        newFolder = choice.folder;
    }
    if (!screen.shown())
        co_return recovery;
    const QFuture<DamagedWay> deciding = decideOnDamagedFlow(screen, prompts, projectFile, look, newFolder);
    recovery.way = co_await deciding;
    if (recovery.way == DamagedWay::newProject)
        recovery.newFile = projectFilePath(recovery.video, newFolder);
    co_return recovery;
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
    ProjectFileError::Kind kind = ProjectFileError::Kind::unread;
};

Flow<OpenedDocument> openDocument(QString file, OpenEnv env)
{
    const QFuture<std::shared_ptr<ProjectDocument>> opening = openProjectFile(file, env.scheduler, env.writer);
    OpenedDocument failed;
    try {
        std::shared_ptr<ProjectDocument> document = co_await opening;
        co_return OpenedDocument {std::move(document), {}};
    } catch (const ProjectFileError& e) {
        failed.failure = e.message();
        failed.kind = e.kind();
    }
    co_return failed;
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

// The project file whose previous version a file is ("film.vantrel.bak"); none for any other file.
std::optional<QString> projectOfBackup(const QString& file)
{
    if (!file.endsWith(QStringLiteral(".vantrel.bak"), Qt::CaseInsensitive))
        return std::nullopt;
    return file.chopped(4);
}

// A video as a project needs it: with ffmpeg found, probed, and its reference made.
struct ReadyVideo {
    media::MediaProbe probe;
    VideoRef video;
};

Flow<MaybeOpened> createProjectForVideoFlow(ScreenGuard screen, QString videoPath, QString file, OpenEnv env);
Flow<MaybeOpened> createAndOpenFlow(ScreenGuard screen, VideoRef video, media::MediaProbe probe, QString file,
                                    OpenEnv env);

// What became of a project file that did not read: its previous version put back and opened (or
// the failure of that opening), a new project of its video, or neither when the user went back.
struct Reopened {
    OpenedDocument opened;
    MaybeOpened created;
    bool gaveUp() const { return !opened.document && opened.failure.isEmpty(); }
};

// ready: the video the project is known to be of, already probed; none when it is not known.
Flow<Reopened> reopenDamagedFlow(ScreenGuard screen, QString file, OpenEnv env, std::optional<ReadyVideo> ready,
                                 QString damage)
{
    const QFuture<Recovery> recovering =
        ready ? recoverDamagedFlow(screen, env.prompts, file, ready->video.path, ready->video.print, damage)
              : recoverDamagedFlow(screen, env.prompts, file, {}, std::nullopt, damage);
    const Recovery recovery = co_await recovering;
    Reopened reopened;
    if (!screen.shown() || recovery.way == DamagedWay::back)
        co_return reopened;
    if (recovery.way == DamagedWay::newProject) {
        const QFuture<MaybeOpened> creating =
            ready ? createAndOpenFlow(screen, ready->video, ready->probe, recovery.newFile, env)
                  : createProjectForVideoFlow(screen, recovery.video, recovery.newFile, env);
        reopened.created = co_await creating;
        co_return reopened;
    }
    const QFuture<OpenedDocument> reopening = openDocument(file, env);
    reopened.opened = co_await reopening;
    co_return reopened;
}

Flow<MaybeOpened> openProjectFlow(ScreenGuard screen, QString file, OpenEnv env)
{
    // A previous version is never opened as a project of its own: its project is, or it is put back.
    const std::optional<QString> ofBackup = projectOfBackup(file);
    if (ofBackup)
        file = *ofBackup;
    const QFuture<OpenedDocument> opening = openDocument(file, env);
    OpenedDocument opened = co_await opening;
    if (opened.document && ofBackup) {
        if (!screen.shown())
            co_return std::nullopt;
        const QString text =
            QStringLiteral("%1 — прошлая версия проекта %2, её Вантрел хранит при каждом сохранении. Сам проект цел: "
                           "откройте его, а прошлая версия останется рядом как есть.")
                .arg(shownName(file, backupOf(file)), QFileInfo(file).fileName());
        const QFuture<bool> asked = Internal::ask(*env.prompts, screen.get(), QStringLiteral("Это прошлая версия проекта"),
                                                  text, QStringLiteral("Назад"), QStringLiteral("Открыть проект"));
        if (!co_await asked || !screen.shown())
            co_return std::nullopt;
    }
    // Only damage lets the previous version stand in, or a previous version picked by hand for a
    // project file that is not there at all: then nothing is put over anything.
    const QFileInfo entry(file);
    const bool nothingThere = !entry.exists() && !entry.isSymLink();
    if (!opened.document
        && (opened.kind == ProjectFileError::Kind::damaged
            || (ofBackup && opened.kind == ProjectFileError::Kind::unread && nothingThere))) {
        const QFuture<Reopened> reopening = reopenDamagedFlow(screen, file, env, std::nullopt, opened.failure);
        const Reopened again = co_await reopening;
        if (again.created || again.gaveUp())
            co_return again.created;
        opened = again.opened;
    }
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

Flow<std::optional<ReadyVideo>> readyVideoFlow(ScreenGuard screen, QString videoPath, OpenEnv env)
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
    co_return ReadyVideo {*probe, video};
}

Flow<MaybeOpened> openOrCreateFlow(ScreenGuard screen, QString videoPath, OpenEnv env)
{
    const QFuture<std::optional<ReadyVideo>> readying = readyVideoFlow(screen, videoPath, env);
    const std::optional<ReadyVideo> ready = co_await readying;
    if (!ready)
        co_return std::nullopt;
    const media::MediaProbe& probe = ready->probe;
    const VideoRef& video = ready->video;

    const QFuture<std::optional<QString>> finding = findRecentProjectByPrint(video.print);
    std::optional<QString> file = co_await finding;
    if (!screen.shown())
        co_return std::nullopt;
    if (!file) {
        const QFuture<std::optional<QString>> ensuring = ensureWorkRoot(screen.get(), env.prompts);
        const std::optional<QString> workFolder = co_await ensuring;
        if (!workFolder || !screen.shown())
            co_return std::nullopt;
        const QFuture<ProjectFolderChoice> choosing = chooseProjectFolder(*workFolder, videoPath, video.print);
        const ProjectFolderChoice choice = co_await choosing;
        if (!screen.shown())
            co_return std::nullopt;
        file = projectFilePath(videoPath, choice.folder);
        if (!choice.damagedFile.isEmpty()) {
            const QString damaged = choice.damagedFile;
            const QString print = video.print;
            const QFuture<DamagedLook> looking =
                QtConcurrent::run([damaged, print] { return lookAtDamaged(damaged, print); });
            const DamagedLook look = co_await looking;
            const QFuture<DamagedWay> deciding = decideOnDamagedFlow(screen, env.prompts, damaged, look, choice.folder);
            const DamagedWay way = co_await deciding;
            if (way == DamagedWay::back || !screen.shown())
                co_return std::nullopt;
            if (way == DamagedWay::restored)
                file = choice.damagedFile;
        }
    }

    if (!QFileInfo::exists(*file)) {
        const QFuture<MaybeOpened> creating = createAndOpenFlow(screen, video, probe, *file, env);
        co_return co_await creating;
    }
    const QFuture<OpenedDocument> opening = openDocument(*file, env);
    OpenedDocument opened = co_await opening;
    if (!opened.document && opened.kind == ProjectFileError::Kind::damaged) {
        // It records this video's fingerprint but does not read as a whole.
        const QFuture<Reopened> reopening = reopenDamagedFlow(screen, *file, env, ready, opened.failure);
        const Reopened again = co_await reopening;
        if (again.created || again.gaveUp())
            co_return again.created;
        opened = again.opened;
    }
    if (!opened.document) {
        const QFuture<MaybeOpened> refused =
            refuse(screen, env.prompts, QStringLiteral("Проект этого видео не открылся"), opened.failure);
        co_return co_await refused;
    }
    const std::shared_ptr<ProjectDocument> document = opened.document;
    if (!screen.shown())
        co_return std::nullopt;
    if (document->project().video().path != videoPath)
        relinkVideo(*document, videoPath);
    foundation::addRecentProject(document->file());
    co_return OpenedProject {document, probe, media::listSidecarSubtitles(videoPath)};
}

// Writes the video's new project at the file and opens it.
Flow<MaybeOpened> createAndOpenFlow(ScreenGuard screen, VideoRef video, media::MediaProbe probe, QString file,
                                    OpenEnv env)
{
    std::optional<AudioRef> audio;
    if (const auto stream = defaultAudioStream(probe))
        audio = AudioRef {stream->ordinal, stream->streamIndex};
    auto project = std::make_unique<Project>(video, audio);
    const QString folder = QFileInfo(file).absolutePath();
    const bool folderWasThere = QFileInfo(folder).isDir();
    const QFuture<std::shared_ptr<ProjectDocument>> creating =
        createProjectFile(std::move(project), file, env.scheduler, env.writer);
    std::shared_ptr<ProjectDocument> document;
    QString failure;
    try {
        document = co_await creating;
    } catch (const foundation::UserFacingError& e) {
        failure = e.message();
    }
    if (!document) {
        if (!folderWasThere)
            QDir().rmdir(folder); // only when the failed write left it empty
        const QFuture<MaybeOpened> refused = refuse(screen, env.prompts, QStringLiteral("Проект не заведён"), failure);
        co_return co_await refused;
    }
    if (!screen.shown())
        co_return std::nullopt;
    foundation::addRecentProject(document->file());
    co_return OpenedProject {document, probe, media::listSidecarSubtitles(video.path)};
}

// A new project of the video, for one whose project file does not read.
Flow<MaybeOpened> createProjectForVideoFlow(ScreenGuard screen, QString videoPath, QString file, OpenEnv env)
{
    const QFuture<std::optional<ReadyVideo>> readying = readyVideoFlow(screen, videoPath, env);
    const std::optional<ReadyVideo> ready = co_await readying;
    if (!ready)
        co_return std::nullopt;
    const QFuture<MaybeOpened> creating = createAndOpenFlow(screen, ready->video, ready->probe, file, env);
    co_return co_await creating;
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

Flow<ProjectFolderChoice> chooseProjectFolderFlow(QString workFolder, QString videoPath, QString print)
{
    const QString base = derivedBaseName(videoPath);
    ProjectFolderChoice choice;
    for (int n = 1;; ++n) {
        const QString folder = QDir(workFolder).filePath(n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n));
        const QString file = projectFilePath(videoPath, folder);
        if (!QFileInfo::exists(file)) {
            choice.folder = folder;
            co_return choice;
        }
        const QFuture<ProjectFileLook> reading =
            QtConcurrent::run([file] { return lookAtProjectFile(file, "print"); });
        const ProjectFileLook look = co_await reading;
        if (look.member == print)
            co_return ProjectFolderChoice {folder, {}};
        // It may hold this video's project: the user decides once a free folder is known.
        if (look.damaged && choice.damagedFile.isEmpty())
            choice.damagedFile = file;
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

QFuture<ProjectFolderChoice> chooseProjectFolder(const QString& workFolder, const QString& videoPath, const QString& print)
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

namespace {

// The future of a prompt that answers through a callback once.
template <typename T, typename Start>
QFuture<T> answerOf(Start start)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    start([promise](T chosen) {
        promise->addResult(std::move(chosen));
        promise->finish();
    });
    return promise->future();
}

} // namespace

QFuture<bool> ask(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& text,
                  const QString& refuse, const QString& primary)
{
    return answerOf<bool>([&](auto answer) { prompts.ask(screen, title, text, refuse, primary, std::move(answer)); });
}

QFuture<int> choose(ProjectPrompts& prompts, QWidget* screen, const QString& title, const QString& text,
                    const QString& refuse, const QStringList& ways)
{
    return answerOf<int>([&](auto answer) { prompts.choose(screen, title, text, refuse, ways, std::move(answer)); });
}

QFuture<std::optional<QString>> pickFile(ProjectPrompts& prompts, QWidget* screen, const QString& title,
                                         const QStringList& extensions)
{
    return answerOf<std::optional<QString>>(
        [&](auto answer) { prompts.pickFile(screen, title, extensions, std::move(answer)); });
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
