#include "project/script_import.h"

#include "project/async_flow.h"
#include "project/screen_guard.h"
#include "project/project_file_error.h"
#include "project/project_paths.h"
#include "project/script_marks.h"
#include "project/words_location.h"

#include "media/worker_run.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/json_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QWidget>

namespace vantrel::project {

using Internal::Flow;
using Internal::ScreenGuard;
namespace diag = vantrel::diagnostics;

namespace {


// The marks file's text, or the message of why it cannot be read.
struct MarksText {
    QString text;
    QString failure;
};

MarksText readMarksText(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, in.errorString()};
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return {{}, in.errorString()};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return {{}, QStringLiteral("Файл не в кодировке UTF-8.")};
    return {text, {}};
}

struct WordsCopy {
    bool copied = false;
    QString failure; // the error of a copy that failed
};

// Copies the words file when the script has one and the project has none, through a temporary file.
WordsCopy copyWordsFile(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(from) || QFileInfo::exists(to))
        return {};
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return {false, in.errorString()};
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return {false, in.errorString()};
    const diag::AtomicWriteResult written = diag::writeFileAtomically(to, bytes);
    if (!written)
        return {false, QString::fromStdString(written.error)};
    return {true, {}};
}

// Every awaited future is named first (see open_project.cpp).
Flow<std::optional<OpenedProject>> importFlow(ScreenGuard screen, OpenEnv env)
{
    ProjectPrompts& prompts = *env.prompts;
    const QFuture<std::optional<QString>> pickingMarks = Internal::pickFile(
        prompts, screen.get(), QStringLiteral("Файл отметок скрипта (<имя>.clips.md)"), QStringList(QStringLiteral("md")));
    const std::optional<QString> marksFile = co_await pickingMarks;
    if (!marksFile || !screen.shown())
        co_return std::nullopt;

    const QString marksPath = *marksFile;
    const QFuture<MarksText> reading = media::runInWorker([marksPath] { return readMarksText(marksPath); });
    const MarksText read = co_await reading;
    if (!screen.shown())
        co_return std::nullopt;
    if (!read.failure.isEmpty()) {
        const QFuture<void> told = Internal::showMessage(prompts, screen.get(), QStringLiteral("Файл не читается"), read.failure);
        co_await told;
        co_return std::nullopt;
    }
    const ScriptMarks marks = parseScriptMarks(read.text);
    if (marks.unreadableLine) {
        const QFuture<void> told = Internal::showMessage(
            prompts, screen.get(), QStringLiteral("Файл не читается"),
            QStringLiteral("Строка %1: такого времени в видео не бывает.").arg(*marks.unreadableLine));
        co_await told;
        co_return std::nullopt;
    }
    if (marks.lines.empty()) {
        const QFuture<void> told = Internal::showMessage(
            prompts, screen.get(), QStringLiteral("Это не файл отметок скрипта"),
            QStringLiteral("В файле нет строк вида «- [ ] 00:01:02.345 | 00:01:04.000 | текст»."));
        co_await told;
        co_return std::nullopt;
    }

    // A heading that could lead out of the marks folder could point anywhere: it counts as no name.
    const std::optional<QString> name = marks.videoName ? relativeNameInside(*marks.videoName) : std::nullopt;
    std::optional<QString> video;
    if (name) {
        const QStringList candidates = scriptVideoCandidates(marksPath, *name);
        for (const QString& candidate : candidates)
            if (QFileInfo(candidate).isFile()) {
                video = candidate;
                break;
            }
    }
    if (!video) {
        const QString question = name
            ? QStringLiteral("Файл отметок сделан для «%1», но рядом его нет. Укажите, где оно.").arg(*name)
            : QStringLiteral("Укажите видео, для которого сделан этот файл отметок.");
        const QFuture<bool> asked = Internal::ask(prompts, screen.get(), QStringLiteral("Где видео?"), question,
                                                  QStringLiteral("Отмена"), QStringLiteral("Указать…"));
        if (!co_await asked || !screen.shown())
            co_return std::nullopt;
        const QString pickerTitle = name ? QStringLiteral("Где «%1»?").arg(*name) : QStringLiteral("Видео");
        const QFuture<std::optional<QString>> pickingVideo =
            Internal::pickFile(prompts, screen.get(), pickerTitle, videoExtensions());
        video = co_await pickingVideo;
        if (!video || !screen.shown())
            co_return std::nullopt;
    }

    const QFuture<std::optional<OpenedProject>> opening = openOrCreateProjectForVideo(screen.get(), *video, env);
    const std::optional<OpenedProject> opened = co_await opening;
    if (!opened || !screen.shown())
        co_return std::nullopt;
    ProjectDocument& document = *opened->document;
    Project& project = document.project();
    if (!project.phrases().empty()) {
        const QString question =
            QStringLiteral("У этого видео уже есть проект с %1 фразами. Заменить их фразами и отметками скрипта?")
                .arg(project.phrases().size());
        const QFuture<bool> asked = Internal::ask(prompts, screen.get(), QStringLiteral("В проекте уже есть фразы"),
                                                  question, QStringLiteral("Оставить как есть"), QStringLiteral("Заменить"));
        const bool replace = co_await asked;
        if (!screen.shown())
            co_return std::nullopt;
        if (!replace)
            co_return opened;
    }

    // Read before anything changes: a clips.json that fails leaves the project as it was.
    const QFuture<std::optional<ScriptListing>> listingRead = readScriptListing(QFileInfo(marksPath).absolutePath());
    const std::optional<ScriptListing> listing = co_await listingRead;
    if (!screen.shown())
        co_return std::nullopt;

    ScriptPhrases converted = scriptToPhrasesAndClips(marks.lines);
    project.setPhrases(std::move(converted.phrases));
    project.setClips(std::move(converted.clips));
    TextSource source;
    source.kind = TextSourceKind::script;
    source.path = marksPath;
    project.setTextSource(source);
    project.setPhrasesFrom(source);
    if (listing) {
        if (!listing->title.isEmpty() && listing->title != QFileInfo(project.video().path).fileName())
            project.setFactTitle(listing->title);
        if (!listing->prefix.isEmpty())
            project.setFactPrefix(listing->prefix);
    }
    document.scheduleSave();

    const QString wordsSource = wordsPathForScript(marksPath);
    const QString wordsTarget = WordsLocation::of(document.projectFolder(), project.video().path).wordsFile();
    const QFuture<WordsCopy> copying =
        media::runInWorker([wordsSource, wordsTarget] { return copyWordsFile(wordsSource, wordsTarget); });
    const WordsCopy words = co_await copying;
    if (!words.failure.isEmpty())
        diag::logWarn(QStringLiteral("project.import"), QStringLiteral("Расшифровка скрипта не скопирована"),
                      diag::LogData {{"error", words.failure}});
    diag::logInfo(QStringLiteral("project.import"), QStringLiteral("Проект скрипта перенесён"),
                  {{"phrases", project.phrases().size()},
                   {"clips", project.clips().size()},
                   {"words", words.copied},
                   {"listing", listing.has_value()}});
    if (!screen.shown())
        co_return std::nullopt;
    co_return opened;
}

std::optional<ScriptListing> readListingNow(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clips.json"));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile in(path);
    QByteArray bytes;
    if (in.open(QIODevice::ReadOnly))
        bytes = in.readAll();
    if (!in.isOpen() || in.error() != QFileDevice::NoError)
        throw ProjectFileError(QStringLiteral("Файл clips.json не читается: %1.").arg(in.errorString()));
    const nlohmann::ordered_json json =
        diag::parseOutsideJsonOrDiscarded(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!json.is_object())
        return std::nullopt;
    const auto text = [&json](const char* member) {
        const auto it = json.find(member);
        return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    return ScriptListing {text("title"), text("prefix")};
}

} // namespace

QFuture<std::optional<OpenedProject>> importScriptProject(QWidget* screen, const OpenEnv& env)
{
    return importFlow(ScreenGuard(screen), env);
}

QStringList scriptVideoCandidates(const QString& marksFile, const QString& videoName)
{
    const QDir marksFolder = QFileInfo(marksFile).absoluteDir();
    return {marksFolder.filePath(videoName), QDir::cleanPath(marksFolder.filePath(QStringLiteral("..")) + QLatin1Char('/') + videoName)};
}

std::optional<QString> relativeNameInside(const QString& name)
{
    for (const QChar c : name)
        if (c == QLatin1Char(':') || c.unicode() < 0x20)
            return std::nullopt; // a drive, a stream of a file, or no name at all
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QStringList kept;
    for (const QString& part : name.split(separators)) {
        // An empty part is a leading separator (a root, a server), a doubled or a trailing one.
        if (part.isEmpty() || part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            kept << part;
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QLatin1Char('/'));
}

QFuture<std::optional<ScriptListing>> readScriptListing(const QString& folder)
{
    return media::runInWorker([folder] { return readListingNow(folder); });
}

QString wordsPathForScript(const QString& marksFile)
{
    const QFileInfo info(marksFile);
    const QString name = info.fileName();
    const QString stem = name.endsWith(QLatin1String(".clips.md")) ? name.chopped(9) : videoBaseName(name);
    return info.dir().filePath(stem + QStringLiteral(".words.json"));
}

} // namespace vantrel::project
