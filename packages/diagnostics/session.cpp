/*
 * Keeps a small JSON record of the running session on disk, so that the next start can tell
 * whether the earlier run ended in the foreground. At boot the record left behind is read, moved
 * aside and turned into a previous session, and only then does the new session write its own
 * record at the same path. Breadcrumbs and foreground changes update one process-wide state under
 * one mutex and rewrite the whole file from it. Removing the file leaves the next start nothing to
 * report. Failed writes of the running session's record are swallowed, so diagnostics never stop
 * the caller.
 */
#include "diagnostics/session.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/environment.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/masking.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/report_collectors.h"
#include "diagnostics/small_file_qt.h"
#include "diagnostics/subsystem_registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <mutex>
#include <stdexcept>

namespace vantrel::diagnostics {

namespace {

// The session values of the process. Breadcrumbs are coarse and rare, so the file is
// written under the lock.
struct DiagSession {
    // Guards the fields below. Being recursive, it lets a thread that already holds it, for
    // example during a file write, enter these functions again without deadlock.
    std::recursive_mutex mutex;
    QString folder; // empty: none held
    QString sessionId;
    WallTime startedAt;
    std::optional<QString> lastOp;
    bool foreground = false;
    QList<LogData> trail;
    std::optional<PreviousSession> previous;
    // Not the same as previous having a value: a session that ended in the background is held
    // there too, but leaves this false.
    bool previousCrashed = false;
};

DiagSession& session()
{
    // Allocated once and never deleted, so the state stays usable while static objects are
    // destroyed at exit.
    static DiagSession* s = new DiagSession;
    return *s;
}

LogData optionalText(const std::optional<QString>& v)
{
    return v ? LogData(*v) : LogData(nullptr);
}

// The caller must hold the mutex and catch exceptions, since building or writing the record may
// throw.
void writeLocked(DiagSession& s)
{
    // Until startDiagSession sets the folder, changes live in memory only. Of a breadcrumb
    // recorded that early just the last operation reaches the file, because the start clears the
    // trail.
    if (s.folder.isEmpty())
        return;
    LogData trail = LogData::array();
    for (const LogData& e : s.trail)
        trail.push_back(e);
    // last_seen_at is the time of this write, so in a record left behind it shows when the file
    // was last written, not when the process ended.
    const LogData obj{
        {"session_id", s.sessionId},
        {"started_at", formatUtcTime(s.startedAt)},
        {"last_seen_at", formatUtcTime(wallNow())},
        {"last_op", optionalText(s.lastOp)},
        {"build", buildText()},
        {"pid", QCoreApplication::applicationPid()},
        {"was_foreground", s.foreground},
        {"trail", std::move(trail)},
    };
    // Replaced in one step, so a crash during the write cannot leave a torn file.
    writeFileAtomically(toFsPath(sessionLockPath(s.folder)), obj.dump(-1, ' ', false, LogData::error_handler_t::replace));
}

// A JSON value for a field that is text or null; anything else makes the file unusable.
bool readText(const LogData& obj, const char* key, std::optional<QString>& out)
{
    // A missing key counts as null: the call succeeds and out keeps what it held. Only a value of
    // another type, such as a number, fails.
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

// Unlike the text fields, an unusable pid does not reject the record; it is just left out.
std::optional<qint64> readPid(const LogData& obj)
{
    const auto it = obj.find("pid");
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_integer())
        return it->is_number_unsigned() ? qint64(it->get<quint64>()) : it->get<qint64>();
    // Any other value whose text form is a decimal integer.
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    // The \z refuses a trailing newline, which $ would let through. The text "+42" gives 42, while
    // 12.5 and true are refused by their text forms.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+\\z"));
    const QString t = QString::fromStdString(text);
    if (!decimal.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern sets no length limit, so ok catches numbers too long for 64 bits.
    const qint64 v = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Stands in for a start time that is absent or cannot be parsed. It is marked as not UTC, so it is
// written back as local time.
HeldTime epochInLocalTime()
{
    return {WallTime{0, QDateTime::fromMSecsSinceEpoch(0).offsetFromUtc()}, false};
}

} // namespace

QString sessionLockPath(const QString& diagnosticsDir)
{
    return diagnosticsDir + QStringLiteral("/session.lock");
}

// Call it after takePreviousSession: the first write here replaces whatever still lies at the
// session path.
void startDiagSession(const QString& diagnosticsDir, const QString& sessionId)
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    s.folder = diagnosticsDir;
    s.sessionId = sessionId;
    s.startedAt = wallNow();
    // A new session counts as foreground at once, so a process that dies before the first
    // setForeground call is reported as a crash by the next start.
    s.foreground = true;
    s.trail.clear(); // the last operation stays
    try {
        writeLocked(s); // a failed write is ignored, as every write of the file
    } catch (...) {
    }
}

// Refreshes last_seen_at even when nothing else has changed.
void writeSessionLock()
{
    try {
        DiagSession& s = session();
        std::lock_guard lock(s.mutex);
        writeLocked(s);
    } catch (...) {
    }
}

void recordBreadcrumb(const QString& op, const LogData& data)
{
    try {
        // The entry is built and masked before the lock is taken, so raw data never enters the
        // shared trail, and a failure in masking records nothing.
        LogData entry = LogData::object();
        entry["ts"] = formatUtcTime(wallNow());
        entry["op"] = op;
        if (data.is_object() && !data.empty())
            entry["data"] = maskData(data);
        // Lets remaskTrail pass this entry through unchanged at the next start instead of masking
        // its data a second time.
        entry["masked"] = true;
        DiagSession& s = session();
        std::lock_guard lock(s.mutex);
        s.lastOp = op;
        s.trail.append(std::move(entry));
        // The oldest entries go first, so the trail holds the latest kTrailLimit operations.
        while (s.trail.size() > kTrailLimit)
            s.trail.removeFirst();
        writeLocked(s);
    } catch (...) {
    }
}

void setForeground(bool foreground)
{
    try {
        DiagSession& s = session();
        std::lock_guard lock(s.mutex);
        // An unchanged value writes nothing, so last_seen_at does not move either.
        if (s.foreground == foreground)
            return;
        s.foreground = foreground;
        writeLocked(s);
    } catch (...) {
    }
}

// Only the file goes, while the state in memory stays. A later breadcrumb or foreground change
// would write the file again, so this belongs after the last of them.
void removeSessionFile()
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    if (!s.folder.isEmpty())
        QFile::remove(sessionLockPath(s.folder));
}

QList<LogData> breadcrumbTrail()
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    return s.trail;
}

// May name an operation that is no longer in the trail, since startDiagSession clears the trail
// but keeps this value.
std::optional<QString> lastBreadcrumbOp()
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    return s.lastOp;
}

// Reads a date with optional time, fraction and zone. For example, "2024-03-05T10:20:30.5+02:00"
// becomes 08:20:30 UTC plus 500000 microseconds, with utc set.
std::optional<HeldTime> Internal::parseIsoTime(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,6})[0-9]*)?)?)?"
        "(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)?\\z"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups that did not take part are empty and convert to 0, so a date alone means midnight.
    // Values such as 30 February or 25:00 match the pattern but fail the validity check below.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Padding on the right makes the digits microseconds: "5" becomes 500000. The pattern captures
    // at most six digits, so "1234567" gives 123456.
    const qint64 micros = m.captured(7).isEmpty() ? 0 : m.captured(7).leftJustified(6, QLatin1Char('0')).toLongLong();
    const QString zone = m.captured(8);
    HeldTime out;
    if (zone.isEmpty()) {
        // Without a zone the text is taken as local time, with the offset in force on that date
        // rather than today's.
        const QDateTime local(date, time, Qt::LocalTime);
        out.time = {local.toMSecsSinceEpoch() * 1000 + micros, local.offsetFromUtc()};
        out.utc = false;
        return out;
    }
    int offset = 0;
    if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        // With the colon removed, "+05:30" is "+0530" and gives 5 * 3600 + 30 * 60 = 19800
        // seconds. "+05" has three characters, so its minutes are 0.
        offset = digits.mid(1, 2).toInt() * 3600 + (digits.size() > 3 ? digits.mid(3, 2).toInt() * 60 : 0);
        // The sign is applied to the finished sum, so it covers the minutes too: "-03:30" is
        // -12600.
        if (digits.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    const QDateTime utc(date, time, Qt::UTC);
    // The fields were read as if they were UTC, so the offset is subtracted to reach real UTC.
    // They hold whole seconds, and micros adds the entire fraction.
    out.time = {(utc.toMSecsSinceEpoch() - qint64(offset) * 1000) * 1000 + micros, 0};
    out.utc = true;
    return out;
}

QString Internal::heldTimeText(const HeldTime& t)
{
    return t.utc ? formatUtcTime(t.time) : formatLocalTime(t.time);
}

// Returns the trail with unmasked data masked. Entries that are not objects are dropped, and a
// missing or non-array trail gives an empty array. An empty path means the file is not rewritten.
LogData remaskTrail(const LogData& object, const QString& path)
{
    LogData trail = LogData::array();
    const auto it = object.find("trail");
    if (it == object.end() || !it->is_array())
        return trail;
    bool changed = false;
    for (const LogData& entry : *it) {
        if (!entry.is_object())
            continue;
        const auto data = entry.find("data");
        const auto masked = entry.find("masked");
        // Kept as it is when marked as masked, or when it has no data object to mask.
        if ((masked != entry.end() && masked->is_boolean() && masked->get<bool>()) || data == entry.end()
            || !data->is_object()) {
            trail.push_back(entry);
            continue;
        }
        LogData copy = entry;
        copy["data"] = maskData(*data);
        copy["masked"] = true;
        trail.push_back(std::move(copy));
        changed = true;
    }
    // The saved copy is rewritten only if some data was masked, so the raw values do not remain in
    // it. Dropped entries alone do not cause a rewrite.
    if (changed && !path.isEmpty()) {
        LogData rewritten = object;
        rewritten["trail"] = trail;
        writeFileAtomically(toFsPath(path), rewritten.dump(-1, ' ', false, LogData::error_handler_t::replace));
    }
    return trail;
}

// An empty result does not mean there was no file: one with wrong field types or broken encoding
// also gives none, though it is moved aside first.
std::optional<PreviousSession> takePreviousSession(const QString& diagnosticsDir)
{
    try {
        const QString path = sessionLockPath(diagnosticsDir);
        // Thirty breadcrumbs of masked data stay far below the bound.
        constexpr qint64 kSessionFileLimit = qint64(16) << 20;
        const SmallFileRead<QByteArray> read = readSmallFile(path, kSessionFileLimit);
        // A file that is too large goes on, so that it can be moved aside below. Other read
        // failures end here and leave the path untouched.
        if (!read.ok() && read.status != SmallFileStatus::tooLarge)
            return std::nullopt;
        const QByteArray& bytes = read.bytes;

        const QString crashedDir = diagnosticsDir + QStringLiteral("/crashed");
        const QString savedName = QStringLiteral("/session-") + QString::number(wallNow().utcMillis())
            + QStringLiteral(".json");
        // Where the file went; when crashed/ cannot take it, it stays beside under its saved name
        // rather than being overwritten by the new session. Empty: still at the session path.
        const auto moveAside = [&]() -> QString {
            QString error;
            if (!QDir().mkpath(crashedDir))
                error = QStringLiteral("cannot create ") + crashedDir;
            else if (QFile::rename(path, crashedDir + savedName))
                return crashedDir + savedName;
            else
                error = QStringLiteral("cannot move the file into ") + crashedDir;
            const QString beside = diagnosticsDir + savedName;
            // The error text was set by the first failure, so the warning tells why crashed/ was
            // not used even when this second rename succeeds.
            const bool kept = QFile::rename(path, beside);
            logWarn(QStringLiteral("diag.session"), QStringLiteral("Файл прошлой сессии не перенесён в crashed"),
                    LogData{{"path", (kept ? beside : path).toStdString()}, {"error", error.toStdString()}});
            return kept ? beside : QString();
        };

        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError() || !read.ok()) {
            // Not UTF-8 or too large: kept as it is for a report rather than overwritten by the new
            // session; no verdict.
            moveAside();
            return std::nullopt;
        }
        // Broken JSON still yields a session, with the id "unparsed". Having no was_foreground
        // field, it later counts as a crash.
        LogData obj = parseOutsideJsonOrDiscarded(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (obj.is_discarded() || !obj.is_object())
            obj = LogData{{"session_id", "unparsed"}, {"raw", text}};

        // Moved before the fields are checked, so a record refused below is kept as well.
        const QString saved = moveAside();

        PreviousSession p;
        std::optional<QString> id, started, lastSeen;
        if (!readText(obj, "session_id", id) || !readText(obj, "started_at", started)
            || !readText(obj, "last_seen_at", lastSeen) || !readText(obj, "last_op", p.lastOp)
            || !readText(obj, "build", p.build))
            return std::nullopt;
        if (const auto t = obj.find("trail"); t != obj.end() && !t->is_null() && !t->is_array())
            return std::nullopt;
        p.sessionId = id.value_or(QStringLiteral("unknown"));
        // An unreadable start time falls back to the epoch, while an unreadable last_seen_at
        // simply stays empty.
        const auto startedTime = started ? Internal::parseIsoTime(*started) : std::nullopt;
        p.startedAt = startedTime.value_or(epochInLocalTime());
        if (lastSeen)
            p.lastSeenAt = Internal::parseIsoTime(*lastSeen);
        p.pid = readPid(obj);
        const auto fg = obj.find("was_foreground");
        // Only an explicit false means background. A missing field, null or the text "false"
        // counts as foreground, and so as a crash.
        p.wasForeground = !(fg != obj.end() && fg->is_boolean() && !fg->get<bool>());
        // If the file could not be moved, saved is empty and the trail is masked in memory only.
        p.trail = remaskTrail(obj, saved);
        return p;
    } catch (...) {
        return std::nullopt;
    }
}

// Uses the keys of the session file, with absent values written as null.
LogData sessionRecordJson(const PreviousSession& p)
{
    return LogData{
        {"session_id", p.sessionId},
        {"started_at", Internal::heldTimeText(p.startedAt)},
        {"last_seen_at", p.lastSeenAt ? LogData(Internal::heldTimeText(*p.lastSeenAt)) : LogData(nullptr)},
        {"last_op", optionalText(p.lastOp)},
        {"build", optionalText(p.build)},
        {"pid", p.pid ? LogData(*p.pid) : LogData(nullptr)},
        {"was_foreground", p.wasForeground},
        {"trail", p.trail},
    };
}

void reportPreviousSession(const PreviousSession& p)
{
    {
        // The lock is released at the end of this block, so logging does not hold up threads that
        // record breadcrumbs.
        DiagSession& s = session();
        std::lock_guard lock(s.mutex);
        s.previousCrashed = p.wasForeground;
    }
    const LogData data{
        {"prev_session_id", p.sessionId},
        {"prev_build", optionalText(p.build)},
        {"prev_pid", p.pid ? LogData(*p.pid) : LogData(nullptr)},
        {"last_op", optionalText(p.lastOp)},
        {"was_foreground", p.wasForeground},
        {"exit", nullptr},
        {"started_at", Internal::heldTimeText(p.startedAt)},
        {"last_seen_at", p.lastSeenAt ? LogData(Internal::heldTimeText(*p.lastSeenAt)) : LogData(nullptr)},
        {"trail", p.trail},
    };
    // A record left from the foreground is logged as a crash; one left from the background is
    // logged as an ordinary exit.
    if (p.wasForeground) {
        logCrash(ErrorInfo::of(QStringLiteral("Предыдущая сессия завершилась аварийно"),
                               QStringLiteral("PreviousSessionCrash")),
                 {}, QStringLiteral("native.detected"), data);
    } else {
        logInfo(QStringLiteral("app.previous_exit"), QStringLiteral("Предыдущая сессия снята системой, отчёт не предлагаем"),
                data);
    }
}

// False until reportPreviousSession has run, so it is of use only after boot.
bool previousSessionCrashed()
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    return s.previousCrashed;
}

std::optional<PreviousSession> previousSession()
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    return s.previous;
}

// Throws when the diagnostics folder is not named or cannot be created; nothing has been set up by
// then.
void bootDiagnostics(const DiagFolders& folders)
{
    if (folders.diagnosticsDir.isEmpty() || !QDir().mkpath(folders.diagnosticsDir))
        throw std::runtime_error("cannot create the diagnostics folder " + folders.diagnosticsDir.toStdString());
    setDiagFolders(folders);
    const LogSettings settings = readLogSettings();
    setCurrentLogSettings(settings);
    const QString id = newSessionId();
    const QStringList verbose = declaredSubsystemNames();
    // Must come before startDiagSession, which writes the new record at the same path.
    const std::optional<PreviousSession> previous = takePreviousSession(folders.diagnosticsDir);
    {
        DiagSession& s = session();
        std::lock_guard lock(s.mutex);
        s.previous = previous;
    }
    // Started with the names of the declared subsystems as verbose; the chosen settings take over
    // only at the end of boot.
    startLogWriter(folders.logsDir, id, verbose);
    startDiagSession(folders.diagnosticsDir, id);
    loadDeviceInfo();
    registerFirebirdLogCollector();
    registerRuntimeFilesCollector();
    logInfo(QStringLiteral("app.start"), QStringLiteral("Запуск приложения"),
            LogData{{"build", buildInfo()},
                    {"env", environmentSnapshot()},
                    {"settings", logSettingsToMap(settings)},
                    {"boot_verbose", true}});
    // Reported only now, when the log writer is running and the start of this session has been
    // logged.
    if (previous)
        reportPreviousSession(*previous);
    // From here on the log records what the diagnostics screen shows as chosen.
    setVerbosityGate(settings.minLevel, settings.verbose);
}

// Clears the last operation too, which startDiagSession keeps. The file on disk is untouched, and
// with no folder held nothing is written until the next start.
void Internal::resetSession()
{
    DiagSession& s = session();
    std::lock_guard lock(s.mutex);
    s.folder.clear();
    s.sessionId.clear();
    s.startedAt = {};
    s.lastOp.reset();
    s.foreground = false;
    s.trail.clear();
    s.previous.reset();
    s.previousCrashed = false;
}

} // namespace vantrel::diagnostics
