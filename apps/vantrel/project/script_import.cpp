#include "project/script_import.h"

#include "project/async_flow.h"
#include "project/screen_guard.h"
#include "project/project_file_error.h"
#include "project/project_paths.h"
#include "project/script_marks.h"
#include "project/words_location.h"

#include "foundation/bounded_read.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/formatters.h"
#include "foundation/path_kind_qt.h"
#include "foundation/user_facing_error.h"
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


// The whole file, or the message of why not. A file past the bound is refused before it is read.
struct Bytes {
    QByteArray bytes;
    QString failure;
};

Bytes readBounded(const QString& path, const QString& noun, const QString& whatToDoIfNotAFile = {})
{
    // A pipe would hold the open for ever and a device never ends.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(path))
        return {{}, QStringLiteral("%1 не открывается: %2.").arg(noun, *notAFile) + whatToDoIfNotAFile};
    const QString what = noun + QLatin1Char(' ') + QDir::toNativeSeparators(path);
    QFile in(path);
    // A folder opens on some systems; reading it fails later with a less helpful reason.
    if (QFileInfo(path).isDir() || !in.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("%1 не открывается: %2.").arg(what, foundation::fileErrorReason(in, false))};
    const auto tooLarge = [&](const QString& size) {
        return QStringLiteral("%1 весит %2 МБ, а такие файлы даже у многочасового видео меньше %3 МБ. Похоже, это не тот "
                              "файл.")
            .arg(what, size, foundation::formatWholeMiB(kScriptFileLimit));
    };
    foundation::BoundedRead read = foundation::readAtMost(in, kScriptFileLimit);
    if (read.failed)
        return {{}, QStringLiteral("%1 не прочитался: %2.").arg(what, foundation::fileErrorReason(in, false))};
    if (read.tooLarge && read.size)
        return {{}, tooLarge(foundation::formatWholeMiB(*read.size))};
    if (read.tooLarge)
        return {{}, tooLarge(QStringLiteral("больше %1").arg(foundation::formatWholeMiB(kScriptFileLimit)))};
    return {std::move(read.bytes), {}};
}

// The marks file read and parsed on a worker (a long file takes seconds to parse), or the
// message of why it cannot be read.
struct MarksRead {
    ScriptMarks marks;
    QString failure;
};

MarksRead readMarksFile(const QString& file)
{
    Bytes read = readBounded(file, QStringLiteral("Файл отметок"), QStringLiteral(" Выберите сам файл отметок."));
    if (!read.failure.isEmpty())
        return {{}, read.failure};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(read.bytes);
    if (decoder.hasError())
        return {{}, QStringLiteral("Файл не в кодировке UTF-8.")};
    read.bytes.clear();
    return {parseScriptMarks(text), {}};
}

ScriptWordsCheck& registeredWordsCheck()
{
    static ScriptWordsCheck check;
    return check;
}

struct WordsCopy {
    bool copied = false;
    QString failure; // the Russian reason of a copy that failed
    QString detail;  // the system's own text, for the log
};

// Copies the words file when the script has one and the project has none, through a temporary
// file; one that does not read as words is not copied, since every reader of the copy would fail.
WordsCopy copyWordsFileNow(const QString& from, const QString& to, const ScriptWordsCheck& check)
{
    // A link to nowhere is a words file that does not read, not an absent one.
    const QFileInfo source(from);
    if ((!source.exists() && !source.isSymLink()) || QFileInfo::exists(to))
        return {};
    // A pipe would hold the open for ever, a device would fill the memory.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(from))
        return {false, *notAFile, {}};
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return {false, foundation::fileErrorReason(in, false), in.errorString()};
    foundation::BoundedRead read = foundation::readAtMost(in, kWordsFileLimit);
    if (read.failed)
        return {false, foundation::fileErrorReason(in, false), in.errorString()};
    if (read.tooLarge)
        return {false, QStringLiteral("он больше %1 МБ, а расшифровка даже многочасового видео занимает несколько мегабайт")
                           .arg(foundation::formatWholeMiB(kWordsFileLimit)),
                {}};
    if (check) {
        try {
            check(read.bytes);
        } catch (const foundation::UserFacingError& e) {
            return {false, e.message(), {}};
        }
    }
    const diag::AtomicWriteResult written = diag::writeFileAtomically(to, read.bytes);
    if (!written)
        return {false, foundation::fileErrorReasonText(written.code), QString::fromStdString(written.error)};
    return {true, {}, {}};
}

// The project is made by then: whatever goes wrong with the copy is told as such, not as a
// failed import.
WordsCopy copyWordsFile(const QString& from, const QString& to, const ScriptWordsCheck& check)
{
    try {
        return copyWordsFileNow(from, to, check);
    } catch (const std::exception& e) {
        return {false, foundation::exceptionText(e), QString::fromLocal8Bit(e.what())};
    }
}

using ListingRead = Internal::ScriptListingRead;

QFuture<ListingRead> readListing(const QString& folder);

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
    const QFuture<MarksRead> reading = media::runInWorker([marksPath] { return readMarksFile(marksPath); });
    const MarksRead read = co_await reading;
    if (!screen.shown())
        co_return std::nullopt;
    if (!read.failure.isEmpty()) {
        const QFuture<void> told = Internal::showMessage(prompts, screen.get(), QStringLiteral("Файл не читается"), read.failure);
        co_await told;
        co_return std::nullopt;
    }
    const ScriptMarks& marks = read.marks;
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

    // Every input is read before a project is opened: opening may relink and save one, and a
    // failure after that would have changed a project for an import that did not happen.
    const QFuture<ListingRead> listingRead = readListing(QFileInfo(marksPath).absolutePath());
    const ListingRead listingResult = co_await listingRead;
    if (!screen.shown())
        co_return std::nullopt;
    if (!listingResult.failure.isEmpty()) {
        const QFuture<void> told =
            Internal::showMessage(prompts, screen.get(), QStringLiteral("Файл не читается"), listingResult.failure);
        co_await told;
        co_return std::nullopt;
    }
    const std::optional<ScriptListing> listing = listingResult.listing;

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
    std::optional<OpenedProject> opened;
    QString openFailure;
    try {
        opened = co_await opening;
    } catch (const foundation::UserFacingError& e) {
        openFailure = e.message(); // the video did not read while its fingerprint was made
    }
    if (!openFailure.isEmpty()) {
        if (screen.shown()) {
            const QFuture<void> told =
                Internal::showMessage(prompts, screen.get(), QStringLiteral("Проект скрипта не перенесён"), openFailure);
            co_await told;
        }
        co_return std::nullopt;
    }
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
    const QFuture<WordsCopy> copying = media::runInWorker([wordsSource, wordsTarget, check = registeredWordsCheck()] {
        return copyWordsFile(wordsSource, wordsTarget, check);
    });
    const WordsCopy words = co_await copying;
    if (!words.failure.isEmpty())
        diag::logWarn(QStringLiteral("project.import"), QStringLiteral("Расшифровка скрипта не скопирована"),
                      diag::LogData {{"reason", words.failure}, {"error", words.detail}});
    diag::logInfo(QStringLiteral("project.import"), QStringLiteral("Проект скрипта перенесён"),
                  {{"phrases", project.phrases().size()},
                   {"clips", project.clips().size()},
                   {"words", words.copied},
                   {"listing", listing.has_value()}});
    if (!screen.shown())
        co_return std::nullopt;
    if (!words.failure.isEmpty()) {
        // The phrases are in; the user is told why the words are not, before the project opens.
        const QFuture<void> told = Internal::showMessage(
            prompts, screen.get(), QStringLiteral("Расшифровка не перенесена"),
            QStringLiteral("Фразы скрипта перенесены, а его расшифровка %1 не скопировалась: %2. Исправьте файл и "
                           "перенесите проект снова или распознайте видео заново.")
                .arg(QDir::toNativeSeparators(wordsSource), words.failure));
        co_await told;
        if (!screen.shown())
            co_return std::nullopt;
    }
    co_return opened;
}

// The line of a byte offset, for the user to find the fault.
qsizetype lineOf(const QByteArray& bytes, size_t offset)
{
    return 1 + bytes.left(qsizetype(std::min(offset, size_t(bytes.size())))).count('\n');
}

} // namespace

ListingRead Internal::readScriptListing(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clips.json"));
    if (!QFileInfo::exists(path))
        return {};
    const QString shown = QDir::toNativeSeparators(path);
    const QString todo = QStringLiteral(" Исправьте или уберите его и перенесите проект снова.");
    const Bytes read = readBounded(path, QStringLiteral("Файл"));
    if (!read.failure.isEmpty())
        return {std::nullopt, read.failure + todo};
    nlohmann::ordered_json json;
    try {
        json = diag::parseOutsideJson(std::string_view(read.bytes.constData(), size_t(read.bytes.size())));
    } catch (const diag::JsonTooDeep& e) {
        return {std::nullopt, QStringLiteral("Файл %1 не читается как JSON: слишком глубокая вложенность (строка %2).%3")
                                  .arg(shown).arg(lineOf(read.bytes, e.byte())).arg(todo)};
    } catch (const nlohmann::ordered_json::exception& e) {
        const size_t byte = e.id == 101 ? static_cast<const nlohmann::ordered_json::parse_error&>(e).byte : 0;
        const QString where = byte > size_t(read.bytes.size())
            ? QStringLiteral("текст обрывается")
            : QStringLiteral("ошибка в строке %1").arg(lineOf(read.bytes, byte > 0 ? byte - 1 : 0));
        return {std::nullopt, QStringLiteral("Файл %1 не читается как JSON: %2.%3").arg(shown, where, todo)};
    }
    if (!json.is_object())
        return {};
    const auto text = [&json](const char* member) {
        const auto it = json.find(member);
        return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    return {ScriptListing {text("title"), text("prefix")}, {}};
}

namespace {

QFuture<ListingRead> readListing(const QString& folder)
{
    return media::runInWorker([folder] { return Internal::readScriptListing(folder); });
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

void setScriptWordsCheck(ScriptWordsCheck check) { registeredWordsCheck() = std::move(check); }

QString wordsPathForScript(const QString& marksFile)
{
    const QFileInfo info(marksFile);
    const QString name = info.fileName();
    const QString stem = name.endsWith(QLatin1String(".clips.md")) ? name.chopped(9) : videoBaseName(name);
    return info.dir().filePath(stem + QStringLiteral(".words.json"));
}

} // namespace vantrel::project
