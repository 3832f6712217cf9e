#include "diagnostics/log_writer.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/file_append.h"
#include "diagnostics/file_time.h"
#include "diagnostics/log_record.h"
#include "diagnostics/masking.h"
#include "diagnostics/path_kind.h"
#include "diagnostics/scrub.h"
#include "diagnostics/subsystem_registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>
#include <stdexcept>

namespace vantrel::diagnostics {

namespace {

// The writer's process-wide state. Records may come from any thread: the state mutex guards
// these fields and is held only for short steps, never while a file is written or a record
// masked; the flush mutex lets one flush, or the clearing of the files, run at a time. Both are recursive, so that a record made on the
// same thread while one is held (a Qt warning routed into the log, a crash during a flush)
// does not wait for itself.
struct DiagLog {
    std::recursive_mutex mutex;
    QString logsDir;
    std::optional<QString> sessionId;
    std::deque<std::string> buffer;
    QString currentDay;
    LogLevel threshold = LogLevel::info;
    QStringList verboseOrder;
    QSet<QString> verboseTags;
    QSet<QString> warnedTags;
    qint64 seq = 0;
    qint64 dropped = 0;
    qint64 droppedReported = 0;
    bool degraded = false;
    QString lastEventId;
    QString ownDayFile; // where the day goes on when its file's place is taken by what is no file
};

constexpr qint64 kBufferLimit = kBufferCapLines;

DiagLog& diagLog()
{
    static DiagLog* s = new DiagLog; // never destroyed: records may arrive during exit
    return *s;
}

std::recursive_mutex& flushMutex()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// The flush timer belongs to the application object: it ticks on the application's
// thread and ends with it, while the log state above outlives both.
QPointer<QTimer>& flushTimer()
{
    static QPointer<QTimer> timer;
    return timer;
}

void startFlushTimer()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // no event loop to tick in: what is buffered is flushed on demand
    QMetaObject::invokeMethod(app, [app] {
        std::lock_guard flushLock(flushMutex());
        QPointer<QTimer>& timer = flushTimer();
        if (!timer) {
            timer = new QTimer(app);
            timer->setInterval(kFlushPeriodMs);
            QObject::connect(timer.data(), &QTimer::timeout, [] { Internal::flushTick(); });
        }
        timer->start();
    });
}

void markDegraded()
{
    DiagLog& s = diagLog();
    std::lock_guard lock(s.mutex);
    s.degraded = true;
}

void capBuffer()
{
    DiagLog& s = diagLog();
    std::lock_guard lock(s.mutex);
    while (s.buffer.size() > size_t(kBufferCapLines)) {
        s.buffer.pop_front();
        ++s.dropped;
    }
}

QStringList logFileInfos(const QString& dir, QFileInfoList* infos)
{
    QStringList paths;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& fi : entries) {
        if (!fi.fileName().endsWith(QLatin1String(".jsonl"), Qt::CaseSensitive) || !fi.isFile())
            continue;
        paths.append(fi.absoluteFilePath());
        if (infos)
            infos->append(fi);
    }
    return paths;
}

} // namespace

DiagLogState diagLogState()
{
    DiagLog& s = diagLog();
    std::lock_guard lock(s.mutex);
    DiagLogState out;
    out.logsDir = s.logsDir;
    out.sessionId = s.sessionId;
    out.threshold = s.threshold;
    out.verboseTags = s.verboseOrder;
    out.bufferedLines = qint64(s.buffer.size());
    out.dropped = s.dropped;
    out.degraded = s.degraded;
    out.lastEventId = s.lastEventId;
    out.bufferLimit = kBufferLimit;
    return out;
}

bool checkSubsystem(LogLevel level, const QString& op)
{
    const QString tag = subsystemTagOf(op);
    const bool registered = isSubsystemRegistered(tag);
    bool warn = false;
    bool pass = false;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        if (!registered && !s.warnedTags.contains(tag)) {
            s.warnedTags.insert(tag);
            warn = true;
        }
        pass = level >= LogLevel::error || level >= s.threshold || s.verboseTags.contains(tag);
    }
    if (warn) {
        emitLogRecord(LogLevel::warn, QStringLiteral("diag.subsystem.unknown"),
                      QStringLiteral("Тег пишется в незарегистрированную подсистему"),
                      LogData{{"subsystem", tag}, {"first_op", op}});
    }
    return pass;
}

void Internal::appendRecord(LogLevel level, const QString& op, const QString& msg, const LogData& data,
                            const QString& eventId)
{
    // The regex work runs before the lock, so other threads' records never wait behind it.
    LogRecord r;
    bool masked = true;
    try {
        r.level = level;
        r.eventId = eventId;
        r.op = op;
        r.msg = scrubFreeText(msg);
        r.data = maskData(data);
    } catch (...) {
        masked = false;
    }
    bool batchFull = false;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        r.ts = wallNow();
        r.seq = ++s.seq; // stays used even when the record is lost below
        try {
            if (!masked)
                throw std::runtime_error("masking failed");
            r.sessionId = s.sessionId;
            if (!eventId.isEmpty())
                s.lastEventId = eventId;
            s.buffer.push_back(encodeLogLine(r));
        } catch (...) {
            s.degraded = true;
            return;
        }
        batchFull = s.buffer.size() >= size_t(kFlushBatchLines);
    }
    if (batchFull)
        flushLog();
    capBuffer();
    if (level >= LogLevel::error)
        flushLog();
}

QString formatLogDate(const WallTime& t)
{
    return formatLocalDate(t);
}

QString logFilePathForToday()
{
    const QString day = formatLogDate(wallNow());
    QString dir;
    bool newDay = false;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        dir = s.logsDir;
        if (day != s.currentDay) {
            s.currentDay = day;
            newDay = true;
        }
    }
    if (dir.isEmpty())
        return {};
    if (newDay)
        pruneLogs();
    const QString dayFile = dir + QStringLiteral("/app-") + day + QStringLiteral(".jsonl");
    const PathKind kind = pathKindOf(toFsPath(dayFile));
    if (kind != PathKind::other && kind != PathKind::folder)
        return dayFile;
    // A pipe there would hold every flush for ever. It is left as it is, and the day goes on in a
    // file of the log's own, named as the day's rotated parts are: the listing, the pruning and
    // the report take it as one of the day's files, and the first free number meets none of them.
    const QString partBase = dir + QStringLiteral("/app-") + day + QLatin1Char('.');
    QString own;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        own = s.ownDayFile;
    }
    if (own.startsWith(partBase)) {
        const PathKind ownKind = pathKindOf(toFsPath(own));
        if (ownKind == PathKind::regular || ownKind == PathKind::missing)
            return own;
    }
    int n = 1;
    while (pathKindOf(toFsPath(partBase + QString::number(n) + QStringLiteral(".jsonl"))) != PathKind::missing)
        ++n;
    own = partBase + QString::number(n) + QStringLiteral(".jsonl");
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        s.ownDayFile = own;
    }
    logWarn(QStringLiteral("diag.log"), QStringLiteral("На месте файла журнала не файл: записи идут в отдельный файл"),
            LogData{{"file_name", QFileInfo(dayFile).fileName().toStdString()},
                    {"dst", QFileInfo(own).fileName().toStdString()}});
    return own;
}

void flushLog()
{
    try {
        std::lock_guard flushLock(flushMutex());
        DiagLog& s = diagLog();
        std::deque<std::string> batch;
        {
            std::lock_guard lock(s.mutex);
            if (s.buffer.empty() || s.logsDir.isEmpty())
                return;
            batch.swap(s.buffer);
        }
        bool ok = false;
        QString path;
        try {
            path = logFilePathForToday();
            std::string error;
            ok = !path.isEmpty() && Internal::appendLines(toFsPath(path), batch, error);
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard lock(s.mutex);
            if (ok) {
                s.degraded = false;
            } else {
                s.degraded = true;
                // Back in front of whatever arrived meanwhile, for a later flush.
                for (auto it = s.buffer.begin(); it != s.buffer.end(); ++it)
                    batch.push_back(std::move(*it));
                s.buffer.swap(batch);
            }
        }
        if (ok)
            rotateLogFile(path);
    } catch (...) {
        markDegraded();
    }
}

void rotateLogFile(const QString& file)
{
    const QFileInfo fi(file);
    if (!fi.isFile() || fi.size() < kRotateBytes)
        return;
    QString base = file;
    base.chop(int(qstrlen(".jsonl")));
    int n = 1;
    while (QFileInfo::exists(base + QLatin1Char('.') + QString::number(n) + QStringLiteral(".jsonl")))
        ++n;
    QFile::rename(file, base + QLatin1Char('.') + QString::number(n) + QStringLiteral(".jsonl"));
}

void pruneLogs()
{
    QString dir;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        dir = s.logsDir;
    }
    if (dir.isEmpty())
        return;
    bool ok = QFileInfo(dir).isDir();
    if (ok) {
        QFileInfoList infos;
        logFileInfos(dir, &infos);
        // Each file's time read once: a sort that reads them again may see one change halfway.
        std::vector<std::pair<qint64, QFileInfo>> files;
        files.reserve(size_t(infos.size()));
        for (const QFileInfo& fi : std::as_const(infos))
            files.emplace_back(fileModifiedTime(fi.filePath()).toMSecsSinceEpoch(), fi);
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const qint64 cutoffMs = wallNow().utcMillis() - kRetentionSeconds * 1000;
        QFileInfoList left;
        for (const auto& [modifiedMs, fi] : files) {
            if (!ok || modifiedMs >= cutoffMs) {
                left.append(fi);
                continue;
            }
            if (!QFile::remove(fi.absoluteFilePath())) {
                ok = false;
                left.append(fi);
            }
        }
        qint64 total = 0;
        for (const QFileInfo& fi : left)
            total += fi.size();
        while (ok && total > kTotalCapBytes && left.size() >= 2) {
            const QFileInfo oldest = left.takeFirst();
            const qint64 size = QFileInfo(oldest.absoluteFilePath()).size();
            if (!QFile::remove(oldest.absoluteFilePath())) {
                ok = false;
                break;
            }
            total -= size;
        }
    }
    if (!ok)
        markDegraded();
}

void reportDroppedRecords()
{
    qint64 lostNow = 0;
    qint64 lostTotal = 0;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        if (s.dropped <= s.droppedReported)
            return;
        lostNow = s.dropped - s.droppedReported;
        lostTotal = s.dropped;
        s.droppedReported = s.dropped;
    }
    logWarn(QStringLiteral("diag.drop"),
            QStringLiteral("Записи журнала потеряны: буфер переполнен при недоступной записи на диск"),
            LogData{{"lost_now", lostNow}, {"lost_total", lostTotal}, {"buffer_limit", kBufferLimit}});
    // The warning itself may push the oldest line out of a full buffer; counting that one line
    // as reported keeps a stuck disk from making one warning (and one more loss) every tick.
    DiagLog& s = diagLog();
    std::lock_guard lock(s.mutex);
    s.droppedReported = std::max(s.droppedReported, std::min(s.dropped, lostTotal + 1));
}

QStringList listLogFiles()
{
    QString dir;
    {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        dir = s.logsDir;
    }
    if (dir.isEmpty())
        return {};
    return logFileInfos(dir, nullptr);
}

static qint64 clearLogFilesOf(const std::optional<QStringList>& only);

qint64 clearLogs()
{
    return clearLogFilesOf(std::nullopt);
}

qint64 clearLogFiles(const QStringList& paths)
{
    return clearLogFilesOf(paths);
}

static qint64 clearLogFilesOf(const std::optional<QStringList>& only)
{
    if (diagLogState().logsDir.isEmpty())
        return 0;
    qint64 freed = 0;
    qint64 files = 0;
    QString failure;
    {
        // A flush in progress finishes first; one that starts later writes to a new file.
        std::lock_guard flushLock(flushMutex());
        // Listed once the flush lock is held, so that a file a flush in progress writes counts.
        for (const QString& path : listLogFiles()) {
            if (only && !only->contains(path))
                continue; // left out of the report, or written after it
            const qint64 size = QFileInfo(path).size();
            QFile f(path);
            if (!f.remove()) {
                failure = f.errorString();
                break;
            }
            ++files;
            freed += size;
        }
    }
    if (failure.isEmpty()) {
        {
            DiagLog& s = diagLog();
            std::lock_guard lock(s.mutex);
            s.degraded = false;
        }
        logInfo(QStringLiteral("diag.log.clear"), QStringLiteral("Журнал очищен по просьбе человека"),
                LogData{{"freed_bytes", freed}, {"files", files}});
    } else {
        markDegraded();
        logInfo(QStringLiteral("diag.log.clear"), QStringLiteral("Журнал очищен не полностью"),
                LogData{{"freed_bytes", freed}, {"files", files}, {"error", failure}});
    }
    return freed;
}

bool startLogWriter(const QString& logsDir, const QString& sessionId, const QStringList& verboseTags)
{
    try {
        if (logsDir.isEmpty() || !QDir().mkpath(logsDir) || !QFileInfo(logsDir).isDir()) {
            DiagLog& s = diagLog();
            std::lock_guard lock(s.mutex);
            s.degraded = true;
            s.logsDir.clear();
            return false;
        }
        {
            DiagLog& s = diagLog();
            std::lock_guard lock(s.mutex);
            s.logsDir = QDir::cleanPath(QFileInfo(logsDir).absoluteFilePath());
            s.sessionId = sessionId;
            s.threshold = LogLevel::trace;
            s.verboseOrder.clear();
            s.verboseTags.clear();
            for (const QString& tag : verboseTags) {
                if (!s.verboseTags.contains(tag)) {
                    s.verboseTags.insert(tag);
                    s.verboseOrder.append(tag);
                }
            }
        }
        pruneLogs();
        startFlushTimer();
        return true;
    } catch (...) {
        DiagLog& s = diagLog();
        std::lock_guard lock(s.mutex);
        s.degraded = true;
        s.logsDir.clear();
        return false;
    }
}

void setVerbosityGate(LogLevel level, const QStringList& tags)
{
    DiagLog& s = diagLog();
    std::lock_guard lock(s.mutex);
    s.threshold = level;
    s.verboseOrder.clear();
    s.verboseTags.clear();
    for (const QString& tag : tags) {
        if (!s.verboseTags.contains(tag)) {
            s.verboseTags.insert(tag);
            s.verboseOrder.append(tag);
        }
    }
}

void applyVerbosity(LogLevel level, const QStringList& tags)
{
    setVerbosityGate(level, tags);
    logInfo(QStringLiteral("diag.verbosity"), QStringLiteral("Изменён уровень детализации"),
            LogData{{"min_level", levelName(level)}, {"subsystems", tags}});
}

void Internal::flushTick()
{
    flushLog();
    reportDroppedRecords();
}

bool Internal::flushTimerActive()
{
    std::lock_guard flushLock(flushMutex());
    const QPointer<QTimer>& timer = flushTimer();
    return timer && timer->isActive();
}

void Internal::resetLogWriter()
{
    std::lock_guard flushLock(flushMutex());
    if (QTimer* timer = flushTimer(); timer && timer->thread() == QThread::currentThread())
        timer->stop();
    DiagLog& s = diagLog();
    std::lock_guard lock(s.mutex);
    s.logsDir.clear();
    s.sessionId.reset();
    s.buffer.clear();
    s.currentDay.clear();
    s.threshold = LogLevel::info;
    s.verboseOrder.clear();
    s.verboseTags.clear();
    s.warnedTags.clear();
    s.seq = 0;
    s.dropped = 0;
    s.droppedReported = 0;
    s.degraded = false;
    s.lastEventId.clear();
    s.ownDayFile.clear();
}

} // namespace vantrel::diagnostics
