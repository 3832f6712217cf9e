/*
 * Turns a list of clip files into one zip archive with a manifest in front. Sizes and hashes are
 * gathered first, the manifest model is built from them and validated, and the archive is opened
 * after that, so bad input is refused before any file is created. The archive grows under a
 * ".part" name, is synced to disk and then takes the target's place. Errors from the file system,
 * the hash library and the zip writer are turned into PackageError on the way out, with text for
 * the user and a detail for the log.
 */
#include "output/package_writer.h"

#include "diagnostics/atomic_file.h"
#include "diagnostics/file_time.h"
#include "foundation/file_error_reason_qt.h"
#include "output/file_sync.h"
#include "output/intake_package.h"
#include "output/sha256.h"
#include "zip/zip_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::output {

namespace {

using zip::ZipTime;
using zip::ZipWriter;

// UTF-16 carries Cyrillic and other non-ASCII names to Windows unchanged; a narrow string would be
// read there in the current code page.
std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

ZipTime zipTime(const QDateTime& t)
{
    // Zip timestamps are wall-clock fields without a zone, so the time is converted to local
    // before it is split.
    const QDateTime local = t.toLocalTime();
    return {local.date().year(), local.date().month(), local.date().day(),
            local.time().hour(), local.time().minute(), local.time().second()};
}

// The mode as a POSIX stat reports it: a regular file with its permission bits.
std::uint32_t fileMode(const QString& path)
{
    std::error_code error;
    // The error_code overload does not throw; a file whose status cannot be read is given
    // rw-r--r-- instead of failing the package here.
    const auto status = std::filesystem::status(fsPath(path), error);
    if (error)
        return 0100644;
    // 0100000 is the POSIX type bit of a regular file and 07777 keeps the permission, setuid,
    // setgid and sticky bits: permissions 0600 give 0100600.
    return 0100000u | (std::uint32_t(status.permissions()) & 07777u);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The system's own words and its code, for the log: "…: No space left on device (generic 28)".
QString systemDetail(const std::system_error& e)
{
    return QString::fromLocal8Bit(e.what()) + QStringLiteral(" (") + QString::fromStdString(e.code().category().name())
        + QLatin1Char(' ') + QString::number(e.code().value()) + QLatin1Char(')');
}

PackageError unreadableClip(const std::system_error& e, const QString& path)
{
    return PackageError(QStringLiteral("клип не читается: ") + foundation::fileErrorReasonAt(e.code(), path), systemDetail(e));
}

PackageError unhashedClip(const QString& path, const QString& why, const QString& detail)
{
    return PackageError(QStringLiteral("контрольная сумма клипа ") + native(path) + QStringLiteral(" не посчитана: ") + why,
                        detail);
}

// The clips' hashes, several clips at a time: the hashing, not the disk, bounds this pass. The
// clips are taken in order, so the first clip that fails is the one a pass in order meets first.
QStringList hashClips(const std::vector<PackageClip>& clips)
{
    // One slot per clip for the hash and one for the error. An index is handed to a single worker,
    // so the workers write to different elements and need no lock.
    std::vector<QString> hashes(clips.size());
    std::vector<std::optional<PackageError>> errors(clips.size());
    std::atomic<std::size_t> next {0};
    std::atomic<bool> failed {false};
    const auto work = [&] {
        // The atomic next++ gives out the indices. Once failed is set, workers start no further
        // clip, but a clip already being hashed runs to its end.
        for (std::size_t i = next++; i < clips.size() && !failed; i = next++) {
            // An exception that left a helper thread's function would end the program through
            // std::terminate, so it is stored in the clip's slot and thrown later by the calling
            // thread.
            try {
                hashes[i] = fileSha256Hex(clips[i].path);
            } catch (const PackageError& e) {
                errors[i] = e;
                failed = true;
            } catch (const std::bad_alloc&) {
                errors[i] = unhashedClip(clips[i].path, QStringLiteral("не хватило памяти"), QStringLiteral("bad_alloc"));
                failed = true;
            } catch (const std::exception& e) {
                errors[i] = unhashedClip(clips[i].path, QStringLiteral("сбой программы"), QString::fromLocal8Bit(e.what()));
                failed = true;
            }
        }
    };
    // hardware_concurrency() may return 0, hence the lower bound of 1. Three clips on a 16-core
    // machine give min(3, 8) = 3 workers: two helpers and the calling thread.
    const std::size_t threads = std::min<std::size_t>(clips.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    {
        // The helpers use this function's locals by reference. The jthread destructors join them
        // at the end of this block, before the errors and hashes are read.
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < threads; ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // fewer helpers: the work is the same
        }
        // The calling thread works too, so the clips get hashed even when no helper could be
        // started.
        work();
    }
    // Scanned by index, not by time of failure: if clips 2 and 5 both failed, clip 2 is reported.
    for (const std::optional<PackageError>& error : errors)
        if (error)
            throw *error;
    return QStringList(hashes.begin(), hashes.end());
}

} // namespace

QString fileSha256Hex(const QString& path)
{
    // The stream keeps no reason; the system call under it left one in errno.
    const auto failure = [&path] {
        // EIO stands in when the stream failed without leaving a code, since code 0 would read as
        // success.
        return unreadableClip(std::system_error(std::error_code(errno != 0 ? errno : EIO, std::generic_category()),
                                                "cannot read " + path.toStdString()),
                              path);
    };
    // Cleared first, so that a value left by some earlier call is not blamed for this failure.
    errno = 0;
    std::ifstream file(fsPath(path), std::ios::binary);
    if (!file)
        throw failure();
    std::vector<char> buffer(1 << 20);
    try {
        Sha256 hash;
        for (;;) {
            errno = 0;
            // The last, short read sets the fail bit but not the bad bit, and gcount() still tells
            // how much arrived. A 2.5 MiB file gives 1 MiB, 1 MiB, 0.5 MiB and then 0, which ends
            // the loop; an empty file ends it at once.
            file.read(buffer.data(), std::streamsize(buffer.size()));
            // Checked before gcount(), or a read error that delivered nothing would pass for the
            // end of the file and yield the hash of a truncated clip.
            if (file.bad())
                throw failure();
            if (file.gcount() == 0)
                break;
            hash.add(buffer.data(), std::size_t(file.gcount()));
        }
        return QString::fromStdString(hash.finishHex());
    } catch (const Sha256Error& e) {
        throw unhashedClip(path, QString::fromStdString(e.reason()), QString::fromLocal8Bit(e.what()));
    }
}

PackageResult writeIntakePackage(const PackageInput& input)
{
    // Runs parallel to input.clips, as do the hashes. A missing clip stops the work here, before
    // time is spent on hashing.
    std::vector<qint64> sizes;
    for (const PackageClip& clip : input.clips) {
        const QFileInfo info(clip.path);
        if (!info.isFile())
            throw PackageError(QStringLiteral("нет файла клипа ") + QDir::toNativeSeparators(clip.path));
        sizes.push_back(info.size());
    }
    const QStringList hashes = hashClips(input.clips);
    IntakePackage model;
    try {
        model = buildIntakeModel(input, sizes, hashes, QDateTime::currentDateTime());
    } catch (const std::invalid_argument& e) {
        throw PackageError(QString::fromUtf8(e.what()));
    }
    QStringList files;
    // These names count from 1 and must match those the archive loop below gives its entries.
    for (size_t i = 1; i <= input.clips.size(); ++i)
        files << QStringLiteral("att-%1.mp4").arg(i);
    if (const QStringList problems = validateIntakePackage(model, files); !problems.isEmpty())
        throw PackageError(QStringLiteral("Пакет не годится: ") + problems.join(QStringLiteral("; ")));

    // Beside the target, so the final step is a rename within one folder and not a copy between
    // disks.
    const QString part = input.targetPath + QStringLiteral(".part");
    try {
        ZipWriter zip(fsPath(part));
        zip.addBytes("manifest.json", manifestText(model), {6, 0644, zipTime(QDateTime::currentDateTime())});
        for (size_t i = 0; i < input.clips.size(); ++i) {
            const PackageClip& clip = input.clips[i];
            const QDateTime modified = diagnostics::fileModifiedTime(clip.path);
            // A failure to read the clip is caught here to name that clip; other system errors go
            // on to the outer handlers as archive failures.
            try {
                zip.addFile(QStringLiteral("files/att-%1.mp4").arg(i + 1).toStdString(), fsPath(clip.path),
                            {0, fileMode(clip.path), zipTime(modified)});
            } catch (const zip::ReadError& e) {
                throw unreadableClip(e, clip.path);
            }
        }
        zip.finish();
        // On disk before the rename, so that a crash never leaves a renamed but empty package.
        std::string error;
        std::error_code code;
        if (!syncFileToDisk(fsPath(part), error, &code))
            throw std::system_error(code, error);
    } catch (const PackageError&) {
        // PackageError is also a std::exception, so without this earlier handler the last one
        // would replace its text with the general packing failure.
        std::error_code ignored;
        std::filesystem::remove(fsPath(part), ignored);
        throw;
    } catch (const std::system_error& e) {
        // Must come before the std::exception handler, which would lose the error code the reason
        // is made from.
        std::error_code ignored;
        std::filesystem::remove(fsPath(part), ignored);
        throw PackageError(QStringLiteral("архив не записан: ") + foundation::fileErrorReasonAt(e.code(), part), systemDetail(e));
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(part), ignored);
        throw PackageError(QStringLiteral("архив не записан: сбой упаковки (") + native(part) + QLatin1Char(')'),
                           QString::fromLocal8Bit(e.what()));
    }
    // One step that replaces the earlier package (MoveFileExW on Windows): it stays in place
    // until the new one is complete.
    std::string error;
    if (std::error_code code; !diagnostics::Internal::replaceFile(fsPath(part), fsPath(input.targetPath), error, &code)) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(part), ignored);
        throw PackageError(QStringLiteral("пакет не переименовать: ") + foundation::fileErrorReasonAt(code, input.targetPath),
                           QString::fromStdString(error));
    }
    return {input.targetPath, int(input.clips.size()), QFileInfo(input.targetPath).size()};
}

// The input is moved into the task, so the caller's object may go away while the worker runs.
// PackageError's raise() and clone() let the future carry it across threads with its type intact.
QFuture<PackageResult> writePackageInBackground(PackageInput input)
{
    return QtConcurrent::run([input = std::move(input)] { return writeIntakePackage(input); });
}

} // namespace vantrel::output
