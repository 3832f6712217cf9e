/*
 * Turns a downloaded archive into an installed component folder under the user folder, either
 * ffmpeg's programs from a ZIP or a speech model from a tar.bz2. Each installation first puts back
 * or clears what an earlier one left aside, then unpacks into a hidden staging folder next to the
 * target, checks the content when the component is not verifiable, and only then swaps the folder
 * in. Until that swap the previous installation stays untouched. The helpers report failure by
 * throwing SetupError with a sentence for the user and, where there is one, a technical detail.
 * WriteBudget limits the bytes written, and the unpacking blocks its thread, so
 * runUnpackInBackground moves it to a worker.
 */
#include "media/setup/component_install.h"

#include "foundation/file_error_reason_qt.h"
#include "foundation/path_kind_qt.h"
#include "media/setup/speech_model.h"
#include "media/tools/tool_platform.h"
#include "media/tools/tool_run.h"
#include "media/tools/tools_search.h"
#include "media/worker_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

namespace vantrel::media {

namespace {

// 1 MiB, used both as libarchive's read block and as the size of the copy buffers. The buffers
// live on the heap, as a block this large could exhaust a thread's stack.
constexpr size_t kBlock = 1 << 20;
// The longest name of one file or folder that the file systems here take.
constexpr int kLongestName = 255;

// What a file that opens as no archive of the kind is told; a ZIP's directory lies at its end.
const QString kZipKind = QStringLiteral("это не архив ZIP или он скачан не до конца");
const QString kTarKind = QStringLiteral("это не архив tar.bz2");

// What libarchive reports for a file that is not of the format asked for (its private
// ARCHIVE_ERRNO_FILE_FORMAT; systems without EFTYPE use EILSEQ).
constexpr int kWrongFormat = EILSEQ;

// archive_read_free also closes the file, so a reader held by ArchiveReader lets go of the archive
// on every throw.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QString archiveText(archive* a)
{
    // libarchive gives null when it has recorded no error text, and the detail must still say
    // something.
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("no message");
}

// How far reading had come when the archive failed, which tells a file of another kind from a
// damaged one.
enum class ReadStage { opening, reading };

// The reason the user can act on; libarchive's own text goes along for the log.
[[noreturn]] void unreadable(archive* a, const QString& path, const QString& notArchive, ReadStage stage)
{
    // Stands for any failure after opening, and for one during opening that none of the cases
    // below explains. Only in the opening stage can the file be missing, locked or of another
    // kind.
    QString reason = QStringLiteral("архив повреждён или скачан не до конца");
    if (stage == ReadStage::opening) {
        if (!QFileInfo::exists(path))
            reason = QStringLiteral("файла нет");
        else if (archive_errno(a) == kWrongFormat)
            reason = notArchive;
        else if (archive_errno(a) > 0)
            reason = QStringLiteral("файл не открывается для чтения");
    }
    throw SetupError(QStringLiteral("Архив ") + native(path) + QStringLiteral(" не читается: ") + reason + QLatin1Char('.'),
                     archiveText(a));
}

[[noreturn]] void unwritable(const QString& path, const QString& reason, const QString& detail = {})
{
    throw SetupError(QStringLiteral("Не записать ") + native(path) + QStringLiteral(": ") + reason + QLatin1Char('.'),
                     detail);
}

// A file of the unpacker that could not be written.
[[noreturn]] void notWritten(const QString& path, const QFileDevice& file)
{
    // The reason and the text both come from the device's last error, so call this right after the
    // failed operation, before the file is used again.
    unwritable(path, foundation::fileErrorReason(file, true), file.errorString());
}

void mkpathOrThrow(const QString& folder)
{
    // mkpath also succeeds when the folder is already there, so repeated calls do no harm.
    if (!QDir().mkpath(folder))
        unwritable(folder, QStringLiteral("папка не создаётся"));
}

[[noreturn]] void fileAndFolder(const QString& archivePath, const QString& name)
{
    throw SetupError(QStringLiteral("Архив %1 не ставится: в нём «%2» — и файл, и папка.").arg(native(archivePath), name));
}

// Makes the folder root/relative; a file standing where one of its folders goes is the archive's
// own doing.
void makeFolderIn(const QString& root, const QString& relative, const QString& archivePath)
{
    // The walk below runs only after a failure, to find the cause. With relative "a/b/c" and a
    // file at "a/b", it passes "a", stops at "a/b" and names that as both file and folder. If no
    // part is in the way, the general message is thrown.
    if (QDir().mkpath(root + QLatin1Char('/') + relative))
        return;
    QString walked = root;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + part;
        const QFileInfo info(walked);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well;
        // such a link blocks the folder just like a file.
        if ((info.exists() || info.isSymLink()) && !info.isDir())
            fileAndFolder(archivePath, QDir(root).relativeFilePath(walked));
    }
    unwritable(root + QLatin1Char('/') + relative, QStringLiteral("папка не создаётся"));
}

// Opens path; a failure names shownPath, the archive the user knows of.
ArchiveReader openReader(const QString& path, void (*formats)(archive*), const QString& shownPath, const QString& kind)
{
    // A pipe would hold the open for ever, a device would be read without end.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(path))
        throw SetupError(QStringLiteral("Архив не читается: ") + *notAFile + QLatin1Char('.'));
    // The formats callback enables just the one format wanted, so a file of another kind fails
    // instead of being read as something else. It has to run before the open, which picks among
    // the enabled formats.
    ArchiveReader reader(archive_read_new());
    formats(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), kBlock) != ARCHIVE_OK)
        unreadable(reader.get(), shownPath, kind, ReadStage::opening);
    return reader;
}

// Rounds down: 1572864 bytes are shown as 1, and anything under 1048576 as 0.
QString wholeMiB(std::int64_t bytes) { return QString::number(bytes / (1024 * 1024)); }

std::int64_t freeSpaceOf(const UnpackLimits& limits, const QString& folder)
{
    // The caller's own function replaces the query of the disk; a negative result means unknown
    // and switches the space checks off.
    if (limits.freeSpace)
        return limits.freeSpace(folder);
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

[[noreturn]] void noRoom(const QString& folder, std::int64_t free, const QString& archivePath)
{
    throw SetupError(QStringLiteral("Не хватает места: в %1 свободно %2 МБ, а архив %3 при распаковке больше.")
                         .arg(native(folder), wholeMiB(free), native(archivePath)));
}

// Counts what an unpacker writes and stops it past the limit or the free space of its folder.
class WriteBudget
{
public:
    // The free space is read once, here, and not again while writing. Since m_used grows from zero
    // alongside, comparing the two totals stays right for the bytes this budget counts, but space
    // taken by other programs meanwhile goes unnoticed.
    WriteBudget(std::int64_t limit, const QString& folder, const UnpackLimits& limits, QString archivePath)
        : m_limit(limit), m_folder(folder), m_free(freeSpaceOf(limits, folder)), m_archive(std::move(archivePath))
    {
    }

    void spend(std::int64_t bytes)
    {
        // Counts before comparing, and reaching the limit exactly is allowed: with a limit of 100,
        // spending 60 and then 40 passes, and one byte more throws.
        m_used += bytes;
        if (m_used > m_limit)
            throw SetupError(QStringLiteral("Архив %1 при распаковке вырастает больше %2 МБ: это не тот файл.")
                                 .arg(native(m_archive), wholeMiB(m_limit)));
        if (m_free >= 0 && m_used > m_free)
            noRoom(m_folder, m_free, m_archive);
    }

private:
    std::int64_t m_limit;
    QString m_folder;
    std::int64_t m_free; // -1: unknown
    QString m_archive;
    std::int64_t m_used = 0;
};

// Copies the current entry's data into a file; every byte counts against the budget, the zeros
// libarchive puts into the holes of a sparse entry too.
void writeEntry(archive* a, const QString& archivePath, const QString& kind, const QString& target, WriteBudget& budget)
{
    // QSaveFile writes to a temporary file and puts it under the target name on commit. A throw in
    // the loop therefore leaves no half-written target, and a second entry of the same name
    // replaces the first.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        notWritten(target, out);
    std::vector<char> buffer(kBlock);
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0)
            unreadable(a, archivePath, kind, ReadStage::reading);
        // Zero marks the end of this entry, not of the archive. An entry without data gets here at
        // once and is committed as an empty file.
        if (n == 0)
            break;
        // Spent before the write, so the block that would break the limit never reaches the disk.
        budget.spend(n);
        if (out.write(buffer.data(), n) != n)
            notWritten(target, out);
    }
    if (!out.commit())
        notWritten(target, out);
}

// Writes the installed names of the ZIP flat into target; SetupError unless both programs of this
// system were among them.
void unpackFfmpegFiles(const QString& archivePath, const QString& target, const UnpackLimits& limits)
{
    mkpathOrThrow(target);
    WriteBudget budget(limits.ffmpegZip, target, limits, archivePath);
    const QString ffmpeg = QString::fromUtf8(platform::ffmpegProgramName());
    const QString ffprobe = QString::fromUtf8(platform::ffprobeProgramName());
    const QStringList installed{QStringLiteral("ffmpeg.exe"), QStringLiteral("ffprobe.exe"), QStringLiteral("ffmpeg"),
                                QStringLiteral("ffprobe"), QStringLiteral("LICENSE"), QStringLiteral("README.txt")};

    // The seekable reader works from the directory at the end of the ZIP, so a download cut short
    // is refused instead of being unpacked in part.
    ArchiveReader reader = openReader(
        archivePath, [](archive* a) { archive_read_support_format_zip_seekable(a); }, archivePath, kZipKind);
    bool hasFfmpeg = false;
    bool hasFfprobe = false;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Codes below ARCHIVE_WARN are failures; a warning still delivers a usable entry, so
        // reading goes on.
        if (status < ARCHIVE_WARN)
            unreadable(reader.get(), archivePath, kZipKind, ReadStage::reading);
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        // The UTF-8 name is null when libarchive cannot convert the stored one; the raw bytes are
        // then read in the local encoding.
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const QString entryName = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        // Drops the folders: "build/bin/ffmpeg" becomes "ffmpeg". Without a slash lastIndexOf
        // gives -1, and mid(0) keeps the whole name. The comparison with the list is exact and
        // case-sensitive, and only listed names become part of a target path.
        const QString name = entryName.mid(entryName.lastIndexOf(QLatin1Char('/')) + 1);
        if (!installed.contains(name))
            continue;
        const QString out = target + QLatin1Char('/') + name;
        writeEntry(reader.get(), archivePath, kZipKind, out, budget);
        if (name == ffmpeg || name == ffprobe) {
            // Mode 0755. The written file has no execute permission of its own on Unix systems,
            // and checkVersionAnswer may start the program right afterwards.
            QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
            hasFfmpeg = hasFfmpeg || name == ffmpeg;
            hasFfprobe = hasFfprobe || name == ffprobe;
        }
    }
    // Only the names for this system count, so an archive built for another one, with ffmpeg.exe
    // where ffmpeg is expected, ends here even though its files were written to staging.
    if (!hasFfmpeg || !hasFfprobe)
        throw SetupError(QStringLiteral("В архиве нет ffmpeg и ffprobe."));
}

// A program of an archive nobody vouches for must say what it is: "ffmpeg version …" on -version.
void checkVersionAnswer(const QString& folder, const char* programName, const QString& name,
                        const QString& archivePath, std::chrono::milliseconds limit)
{
    const QString from = name + QStringLiteral(" из ") + native(archivePath);
    // programName is the file to start, while name is the word its answer must begin with; the two
    // can differ by an ending such as ".exe". The time limit and kVersionAnswerLimit are handed on
    // to the run.
    const Internal::ToolRunResult run =
        Internal::runToolAndWait(QDir(folder).filePath(QString::fromUtf8(programName)),
                                 {QStringLiteral("-hide_banner"), QStringLiteral("-version")}, limit,
                                 kVersionAnswerLimit);
    if (!run.started)
        throw SetupError(from + QStringLiteral(" не запускается: ") + run.failure, run.detail);
    if (run.exitCode != 0)
        throw SetupError(from + QStringLiteral(" ответил ошибкой ") + QString::number(run.exitCode) + QLatin1Char('.'));
    // Only the first line counts. trimmed() also takes off the carriage return of a Windows line
    // end, and output without a line break is taken whole. The blank after "version" in the prefix
    // keeps a word like "versions" from passing.
    const qsizetype end = run.out.indexOf('\n');
    const QByteArray firstLine = (end < 0 ? run.out : run.out.left(end)).trimmed();
    if (!firstLine.startsWith((name + QStringLiteral(" version ")).toUtf8()))
        throw SetupError(from + QStringLiteral(" — не ") + name + QStringLiteral(": на «-version» он не ответил строкой «")
                             + name + QStringLiteral(" version …»."),
                         QString::fromUtf8(firstLine.left(200)));
}

// A model nobody vouches for is checked as the recogniser will read it.
void checkModelFolder(const QString& folder, const SpeechModelCheck& check)
{
    // The cheap tests come first: the files must be found and hold data before the recogniser's
    // check is run on them.
    const std::optional<SpeechModelPaths> paths = findModelFiles(folder);
    if (!paths)
        throw SetupError(
            QStringLiteral("В архиве нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и tokens.txt."));
    for (const QString& file : {paths->encoder, paths->decoder, paths->joiner, paths->tokens}) {
        // size() is also 0 for a file that does not exist, so a link leading nowhere is refused
        // here too.
        if (QFileInfo(file).size() == 0)
            throw SetupError(QStringLiteral("В архиве модели пустой файл %1: архив повреждён или это не та модель.")
                                 .arg(QFileInfo(file).fileName()));
    }
    runSpeechModelCheck(check, *paths);
}

// True for a dangling link as well, which exists() alone would miss although it still occupies the
// name.
bool present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes a file, a link (never what it points to) or a folder with everything in it.
bool removePath(const QString& path)
{
    // The link test has to come before the recursive removal, which would otherwise work on the
    // folder a link points to. QFile::remove takes files and file links; rmdir is the second try
    // for links and junctions that the system treats as folders. A path with nothing there counts
    // as removed.
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isDir()))
        return QFile::remove(path) || QDir().rmdir(path);
    return !info.exists() || QDir(path).removeRecursively();
}

// Goes through UTF-16 so that names outside the local code page survive on Windows.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

// The hidden names beside an installation: what is being unpacked, and the old installation while
// it is moved out of the way.
QString stagingFor(const QString& parent, const QString& folder)
{
    // For parent "/u/tools" and folder "ffmpeg" this gives "/u/tools/.ffmpeg.new". Staying beside
    // the target normally keeps both on one file system, which the renames in replaceFolder depend
    // on.
    return parent + QStringLiteral("/.") + folder + QStringLiteral(".new");
}
QString asideFor(const QString& parent, const QString& folder)
{
    return parent + QStringLiteral("/.") + folder + QStringLiteral(".old");
}

// Removes the staging folder on every way out.
class StagingFolder
{
public:
    // Clears what an interrupted installation left, so old files cannot mix with new ones. The
    // folder itself is not created here; the unpackers do that.
    explicit StagingFolder(QString path) : m_path(std::move(path))
    {
        if (!removePath(m_path))
            unwritable(m_path, QStringLiteral("старая временная папка не удаляется"));
    }
    // The result is ignored because a destructor must not throw. After a successful exchange in
    // replaceFolder, the old installation lies under this path and is deleted here.
    ~StagingFolder() { removePath(m_path); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// An installation moved aside by an installation that then stopped half-way goes back first.
void restoreAside(const QString& target, const QString& aside)
{
    // Target missing and aside present means a stop between the two renames of replaceFolder, so
    // the old installation returns. With the target in place, aside is a mere leftover and is
    // removed.
    if (!present(target) && present(aside))
        QDir().rename(aside, target);
    else
        removePath(aside);
}

QString unpackFfmpegZip(const SetupComponent& component, const QString& archivePath, const QString& userPath,
                        const UnpackLimits& limits)
{
    const QString tools = QDir::cleanPath(userPath + QStringLiteral("/tools"));
    const QString target = tools + QLatin1Char('/') + component.folder;
    mkpathOrThrow(tools);
    // Must come before anything is unpacked: should this installation fail too, the user still has
    // the earlier one back at its place.
    restoreAside(target, asideFor(tools, component.folder));
    const StagingFolder staging(stagingFor(tools, component.folder));
    unpackFfmpegFiles(archivePath, staging.path(), limits);
    // The check runs on the staged programs, so a wrong archive is refused while the installed
    // ones are still in use.
    if (!component.verifiable()) {
        checkVersionAnswer(staging.path(), platform::ffmpegProgramName(), QStringLiteral("ffmpeg"), archivePath,
                           limits.toolRunLimit);
        checkVersionAnswer(staging.path(), platform::ffprobeProgramName(), QStringLiteral("ffprobe"), archivePath,
                           limits.toolRunLimit);
    }
    Internal::replaceFolder(staging.path(), target, asideFor(tools, component.folder));
    return native(target);
}

void unpackTarInto(const QString& archivePath, const QString& dest, const QString& shownFolder,
                   const UnpackLimits& limits);

QString unpackModel(const SetupComponent& component, const QString& archivePath, const QString& userPath,
                    const UnpackLimits& limits, const SpeechModelCheck& checkModel)
{
    const QString models = QDir::cleanPath(userPath + QStringLiteral("/models"));
    const QString target = models + QLatin1Char('/') + component.folder;
    mkpathOrThrow(models);
    restoreAside(target, asideFor(models, component.folder));
    const StagingFolder staging(stagingFor(models, component.folder));
    unpackTarInto(archivePath, staging.path(), models, limits);
    // Only this folder of the archive is moved to the target; whatever else was unpacked beside it
    // goes with the staging folder.
    const QString fresh = staging.path() + QLatin1Char('/') + component.folder;
    const QFileInfo freshInfo(fresh);
    // isDir() follows links, so a link to a folder has to be ruled out separately.
    if (!freshInfo.isDir() || freshInfo.isSymLink())
        throw SetupError(QStringLiteral("В архиве нет папки ") + component.folder + QLatin1Char('.'));
    if (!component.verifiable())
        checkModelFolder(fresh, checkModel);
    Internal::replaceFolder(fresh, target, asideFor(models, component.folder));
    return native(target);
}

void decompressTo(const QString& archivePath, const QString& tarPath, WriteBudget& budget)
{
    ArchiveReader reader = openReader(
        archivePath,
        [](archive* a) {
            // The raw format presents the whole decompressed stream as a single entry. One header
            // call therefore suffices, and the data that follows is the tar itself.
            archive_read_support_filter_bzip2(a);
            archive_read_support_format_raw(a);
        },
        archivePath, kTarKind);
    archive_entry* entry = nullptr;
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
        unreadable(reader.get(), archivePath, kTarKind, ReadStage::opening);
    QFile out(tarPath);
    if (!out.open(QIODevice::WriteOnly))
        notWritten(tarPath, out);
    std::vector<char> buffer(kBlock);
    for (;;) {
        const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (n < 0)
            unreadable(reader.get(), archivePath, kTarKind, ReadStage::reading);
        if (n == 0)
            break;
        budget.spend(n);
        if (out.write(buffer.data(), n) != n)
            notWritten(tarPath, out);
    }
    // Flushed explicitly because QFile buffers, and its destructor would swallow a late write
    // error such as a full disk. The caller goes on to rely on the size of this file.
    if (!out.flush())
        notWritten(tarPath, out);
}

bool isAbsoluteName(const QString& name)
{
    // Covers "/x" and drive names such as "C:/x" or "C:x". The caller has already turned
    // backslashes into slashes, so "\\server\x" is caught by the first test.
    return name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':'));
}

bool hasTooLongPart(const QString& name)
{
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Counts both UTF-16 units and UTF-8 bytes, as file systems differ in what they limit. A
        // name of 200 Cyrillic letters has 200 units but 400 bytes and is too long.
        if (part.size() > kLongestName || part.toUtf8().size() > kLongestName)
            return true;
    }
    return false;
}

// unpackTarBz2, naming shownFolder where the disk is too small.
void unpackTarInto(const QString& archivePath, const QString& dest, const QString& shownFolder,
                   const UnpackLimits& limits)
{
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/vantrel_tarXXXXXX")); // removed on every way out
    if (!temp.isValid())
        unwritable(QDir::tempPath(), QStringLiteral("временная папка не создаётся"), temp.errorString());
    const QString tarPath = temp.filePath(QStringLiteral("a.tar"));
    {
        // Each of the two passes has its own budget with the full limit, so the tar and the files
        // from it are not added together. This one watches the disk of the temporary folder.
        WriteBudget budget(limits.modelTarBz2, QDir::tempPath(), limits, archivePath);
        decompressTo(archivePath, tarPath, budget);
    }
    // The entries take about as much again; when the temporary folder shares the disk, a.tar's
    // share is already gone from this figure.
    mkpathOrThrow(dest);
    // Compares up front, so a disk that is too small is reported before any entry is written. A
    // free space of -1 is unknown and skips the test.
    const std::int64_t tarBytes = QFileInfo(tarPath).size();
    if (const std::int64_t free = freeSpaceOf(limits, dest); free >= 0 && tarBytes > free)
        noRoom(shownFolder, free, archivePath);
    WriteBudget budget(limits.modelTarBz2, shownFolder, limits, archivePath);

    // Absolute and cleaned, so that it can be compared with the cleaned entry paths below. The
    // closing slash in inside matters: without it "/m/ab" would pass as lying in "/m/a".
    const QString root = QDir::cleanPath(QFileInfo(dest).absoluteFilePath());
    const QString inside = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    ArchiveReader reader =
        openReader(tarPath, [](archive* a) { archive_read_support_format_tar(a); }, archivePath, kTarKind);
    archive_entry* entry = nullptr;
    for (bool first = true;; first = false) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A failure on the very first header suggests a file that is no tar at all; after that,
        // the archive is taken to be damaged.
        if (status < ARCHIVE_WARN)
            unreadable(reader.get(), archivePath, kTarKind, first ? ReadStage::opening : ReadStage::reading);
        const auto type = archive_entry_filetype(entry);
        // Symbolic links and devices are passed over, so no entry can lead the path of a later one
        // out of the folder.
        if (type != AE_IFREG && type != AE_IFDIR)
            continue;
        // A hard link can be reported as a regular file without data, and would be written as an
        // empty one.
        if (archive_entry_hardlink(entry) != nullptr)
            continue;
        const char* utf8 = archive_entry_pathname_utf8(entry);
        QString name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (name.isEmpty() || isAbsoluteName(name))
            continue;
        // cleanPath resolves the dots before the comparison: with root "/m", "./a/b" becomes
        // "/m/a/b" and is kept, while "a/../../x" becomes "/x" and is skipped. An entry for the
        // root itself, "./", is skipped as well, since it lacks the closing slash.
        const QString out = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (!out.startsWith(inside))
            continue;
        const QString relative = out.mid(inside.size());
        if (hasTooLongPart(relative))
            throw SetupError(QStringLiteral("Архив %1 не ставится: в нём есть имя длиннее %2 байт, такого файла здесь "
                                            "не записать.")
                                 .arg(native(archivePath))
                                 .arg(kLongestName),
                             relative.left(300));
        if (type == AE_IFDIR) {
            makeFolderIn(root, relative, archivePath);
            continue;
        }
        // A tar need not list a folder before its files, or at all. For a file at the top path()
        // gives ".", which is simply the root.
        makeFolderIn(root, QFileInfo(relative).path(), archivePath);
        // The reverse of the clash makeFolderIn finds: here the folder came first and a file wants
        // its name.
        if (QFileInfo(out).isDir())
            fileAndFolder(archivePath, relative);
        writeEntry(reader.get(), archivePath, kTarKind, out, budget);
    }
}

} // namespace

namespace Internal {

// Moves fresh to target and keeps the old installation recoverable until the new one is in place.
// On success fresh is either gone or, after an exchange, holds the old installation, which the
// caller has to remove.
void replaceFolder(const QString& fresh, const QString& target, const QString& aside)
{
    const auto busy = [&](const QString& detail) {
        throw SetupError(QStringLiteral("Не заменить %1: папку держит другая программа или к ней нет доступа. Прежняя "
                                        "установка осталась как была; закройте то, что ею пользуется, и поставьте ещё "
                                        "раз.")
                             .arg(native(target)),
                         detail);
    };
    // First installation: there is nothing to preserve, so a plain rename does.
    if (!present(target)) {
        if (!QDir().rename(fresh, target))
            unwritable(target, QStringLiteral("распакованная папка не переносится на место"));
        return;
    }
    if (platform::exchangePaths(fsPath(fresh), fsPath(target)))
        return;
    // Where two folders cannot change places at once: the old one moves aside, the new one takes
    // its place, and the old one comes back when that fails.
    removePath(aside);
    // From here until the next rename succeeds the target is missing. If the program stops in
    // between, restoreAside mends it at the next installation.
    if (!QDir().rename(target, aside))
        busy(QStringLiteral("moving the installation aside failed"));
    if (!QDir().rename(fresh, target)) {
        QDir().rename(aside, target);
        busy(QStringLiteral("moving the new folder in failed"));
    }
    removePath(aside); // what stays is hidden from the lookups and goes with the next installation
}

} // namespace Internal

void unpackTarBz2(const QString& archivePath, const QString& dest, const UnpackLimits& limits)
{
    // Here the destination is also the folder named in messages; unpackModel passes its models
    // folder instead, so the user does not see the hidden staging path.
    unpackTarInto(archivePath, dest, dest, limits);
}

std::int64_t largestArchive(FetchKind kind, const UnpackLimits& limits)
{
    return kind == FetchKind::ffmpegZip ? limits.ffmpegZip : limits.modelTarBz2;
}

QString unpackComponent(const SetupComponent& component, const QString& archivePath, const QString& userPath,
                        const UnpackLimits& limits, const SpeechModelCheck& checkModel)
{
    switch (component.kind) {
    case FetchKind::ffmpegZip:
        return unpackFfmpegZip(component, archivePath, userPath, limits);
    case FetchKind::modelTarBz2:
        return unpackModel(component, archivePath, userPath, limits, checkModel);
    }
    // Reached only when kind holds a value outside the two handled above.
    throw SetupError(QStringLiteral("Неизвестный вид архива."));
}

QFuture<QString> runUnpackInBackground(const SetupComponent& component, const QString& archivePath,
                                       const QString& userPath, const UnpackLimits& limits,
                                       const SpeechModelCheck& checkModel)
{
    // Everything is captured by copy, because the caller's arguments may be gone by the time the
    // worker runs.
    return runInWorker([component, archivePath, userPath, limits, checkModel] {
        return unpackComponent(component, archivePath, userPath, limits, checkModel);
    });
}

} // namespace vantrel::media
