/*
 * Identifies a video by its size and a hash of its two ends, so that even a very large file is
 * recognised after reading at most 2 MiB. fingerprintNow does the blocking work, and the public
 * functions run it on a worker thread and return futures. Read failures travel as VideoReadError,
 * except in matches, where they count as no match.
 */
#include "project/video_fingerprint.h"

#include "media/worker_run.h"

#include "diagnostics/file_time.h"
#include "diagnostics/log.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/path_kind_qt.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vantrel::project {

namespace {

// Logs the full path and the system's error text, and returns a message with only the file's name;
// throwing is left to the caller.
QString readError(const QFile& file)
{
    diagnostics::logWarn(QStringLiteral("project.open"), QStringLiteral("Видео не читается"),
                         {{"file", file.fileName()}, {"error", file.errorString()}});
    return QStringLiteral("Видео «%1» не читается: %2.")
        .arg(QFileInfo(file.fileName()).fileName(), foundation::fileErrorReason(file, false));
}

// Reads exactly count bytes at the position into the hash.
void hashStretch(QFile& file, qint64 position, qint64 count, QCryptographicHash& hash)
{
    if (!file.seek(position))
        throw VideoReadError(readError(file));
    QByteArray buffer;
    while (count > 0) {
        // A read may return less than asked, so the count falls by what arrived. A count of zero,
        // from an empty file, reads nothing.
        buffer = file.read(qMin<qint64>(count, 256 * 1024));
        // No data and no error means the end came early: the file shrank after its size was taken.
        if (buffer.isEmpty())
            throw VideoReadError(file.error() != QFileDevice::NoError
                                     ? readError(file)
                                     : QStringLiteral("Видео «%1» укоротилось во время чтения.")
                                           .arg(QFileInfo(file.fileName()).fileName()));
        hash.addData(buffer);
        count -= buffer.size();
    }
}

QString fingerprintNow(const QString& videoPath)
{
    // A pipe would hold the open for ever.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(videoPath))
        throw VideoReadError(QStringLiteral("Видео «%1» не читается: %2.").arg(QFileInfo(videoPath).fileName(), *notAFile));
    QFile file(videoPath);
    if (!file.open(QIODevice::ReadOnly))
        throw VideoReadError(readError(file));
    const qint64 size = file.size();
    const qint64 span = qMin(size, kFingerprintSpan);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashing the size first separates files with equal ends but different lengths; the colon
    // keeps its digits apart from the content.
    hash.addData(QByteArray::number(size) + ':');
    hashStretch(file, 0, span, hash);
    // Below 2 MiB the stretches overlap: at 1.5 MiB the second begins at 0.5 MiB. Up to 1 MiB the
    // whole file is hashed twice. Changing this would invalidate stored fingerprints.
    hashStretch(file, qMax<qint64>(0, size - kFingerprintSpan), span, hash);
    return QString::fromLatin1(hash.result().toHex().left(16));
}

} // namespace

QFuture<QString> videoFingerprint(const QString& videoPath)
{
    return media::runInWorker([videoPath] { return fingerprintNow(videoPath); });
}

QFuture<VideoRef> makeVideoRef(const QString& videoPath)
{
    return media::runInWorker([videoPath] {
        const QFileInfo info(videoPath);
        VideoRef video {videoPath, info.size(), LocalDateTime::fromQDateTime(diagnostics::fileModifiedTime(videoPath)), {}};
        video.print = fingerprintNow(videoPath);
        return video;
    });
}

QFuture<bool> VideoRef::matches(const QString& candidate) const
{
    // Size and print are copied, so the VideoRef may be gone before the worker runs.
    return QtConcurrent::run([candidate, size = size, print = print] {
        const QFileInfo info(candidate);
        if (!info.isFile() || info.size() != size)
            return false;
        // A file that cannot be read is not the project's video.
        try {
            return fingerprintNow(candidate) == print;
        } catch (...) {
            return false;
        }
    });
}

QFuture<RecordedVideo> checkRecordedVideo(const VideoRef& video)
{
    const QFileInfo info(video.path);
    if (!info.isFile())
        return QtFuture::makeReadyFuture(RecordedVideo::missing);
    if (info.size() != video.size)
        return QtFuture::makeReadyFuture(RecordedVideo::changed);
    if (LocalDateTime::fromQDateTime(diagnostics::fileModifiedTime(video.path)) == video.modified)
        return QtFuture::makeReadyFuture(RecordedVideo::same);
    // An unreadable file ends up as changed, because matches turns the error into false.
    return video.matches(video.path).then([](bool same) { return same ? RecordedVideo::same : RecordedVideo::changed; });
}

} // namespace vantrel::project
