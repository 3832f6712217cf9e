/*
 * Keeps an extracted subtitle track on disk as a pair of files, the SRT text and a small JSON
 * check computed from its bytes. Writing removes the old check, replaces the cache and writes the
 * new check last. Reading runs on a pool thread, rebuilds the check from the bytes it finds and
 * parses them only when the two texts are equal. The outcome then moves to the application's
 * thread, where it is logged and reduced to the cues or none.
 */
#include "sources/subtitle_cache.h"

#include "sources/subtitle_decoding.h"
#include "sources/subtitle_extract_job.h"
#include "sources/subtitle_files.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/small_file_qt.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

namespace vantrel::sources {

namespace {

const QString kOp = QStringLiteral("subtitles.load");
constexpr qint64 kLongestCheck = 4096;

// Writer and reader both build the check here and compare it as raw text, so key order and spacing
// count. A changed layout makes each existing cache fail with "check_mismatch". Five bytes give
// {"bytes":5,"sha256":"<64 hex digits>"}.
QByteArray checkOf(const QByteArray& bytes)
{
    nlohmann::ordered_json check = nlohmann::ordered_json::object();
    check["bytes"] = bytes.size();
    check["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    return QByteArray::fromStdString(check.dump());
}

// None for what is no file, too large or unreadable.
std::optional<QByteArray> readCacheFile(const QString& path, qint64 limit)
{
    diagnostics::SmallFileRead<QByteArray> read = diagnostics::readSmallFile(path, limit);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.bytes);
}

// With both members empty there was no cache at all, which is not worth a warning.
struct CacheRead {
    std::optional<CueList> cues;
    QString refused; // why a cache that was there is not used
};

CacheRead readCache(const QString& path)
{
    CacheRead out;
    if (!QFileInfo::exists(path))
        return out;
    // A cache longer than kLongestSubtitleFile counts as "unreadable" too.
    const std::optional<QByteArray> bytes = readCacheFile(path, kLongestSubtitleFile);
    if (!bytes) {
        out.refused = QStringLiteral("unreadable");
        return out;
    }
    const std::optional<QByteArray> check = readCacheFile(subtitleCacheCheckPath(path), kLongestCheck);
    if (!check || *check != checkOf(*bytes)) {
        out.refused = check ? QStringLiteral("check_mismatch") : QStringLiteral("no_check");
        return out;
    }
    // The type is fixed because the cache holds SRT even for a track that was extracted as ASS.
    CueList cues = parseSubtitleFile(decodeSubtitleText(*bytes).text, QStringLiteral(".srt"));
    if (cues.isEmpty()) {
        out.refused = QStringLiteral("no_cues");
        return out;
    }
    out.cues = std::move(cues);
    return out;
}

} // namespace

QString subtitleCacheCheckPath(const QString& cachePath)
{
    return cachePath + QStringLiteral(".check");
}

diagnostics::AtomicWriteResult writeSubtitleCacheFiles(const QString& cachePath, const QByteArray& bytes)
{
    const QString checkPath = subtitleCacheCheckPath(cachePath);
    // Giving up here leaves the old cache untouched beside its own check, so that pair stays
    // usable.
    if (QFile::exists(checkPath) && !QFile::remove(checkPath))
        return {false, "the old check of the cache was not removed", {}};
    const diagnostics::AtomicWriteResult written = diagnostics::writeFileAtomically(cachePath, bytes);
    if (!written)
        return written;
    return diagnostics::writeFileAtomically(checkPath, checkOf(bytes));
}

QFuture<std::optional<CueList>> readSubtitleCache(const QString& cacheFolder, const QString& videoPath, int ordinal)
{
    const QString path = subtitleCachePath(cacheFolder, videoPath, ordinal);
    // An absent cache sets neither field, so it passes without a record.
    return QtConcurrent::run(readCache, path).then(QCoreApplication::instance(), [ordinal](const CacheRead& read) {
        if (!read.refused.isEmpty())
            diagnostics::logWarn(kOp, QStringLiteral("Выгруженные субтитры не целы, дорожка выгрузится заново"),
                                 diagnostics::LogData {{"ordinal", ordinal}, {"reason", read.refused}});
        else if (read.cues)
            diagnostics::logInfo(kOp, QStringLiteral("Субтитры из файла прочитаны"),
                                 {{"kind", "cache"}, {"ordinal", ordinal}, {"cues", read.cues->size()}});
        return read.cues;
    });
}

} // namespace vantrel::sources
