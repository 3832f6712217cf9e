/*
 * Builds a diagnostics report as one zip and looks after the files around it. buildReportZip
 * flushes the log, gathers the entries in memory, masking names on the way, and hands them to
 * writeArchive, which writes a part file and publishes it under a time stamp. The list of archived
 * logs it returns tells clearLogsAfterReport what may be erased. The other functions find the
 * newest report and list, delete and mark deferred dumps; the marks live in one process-wide set
 * behind a mutex.
 */
#include "diagnostics/report_archive.h"

#include "diagnostics/clock.h"
#include "diagnostics/diag_folders.h"
#include "diagnostics/environment.h"
#include "diagnostics/file_time.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/masking.h"
#include "diagnostics/publish_file.h"
#include "diagnostics/report_collectors.h"
#include "diagnostics/report_masking.h"
#include "diagnostics/session.h"
#include "diagnostics/type_name.h"
#include "zip/zip_writer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>
#include <stdexcept>

namespace vantrel::diagnostics {

namespace {

QByteArray jsonBytes(const LogData& value)
{
    // The replace handler writes U+FFFD for invalid UTF-8 where the default one throws, so a bad
    // byte in a value does not stop the report.
    return QByteArray::fromStdString(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

QDateTime localClockTime(const WallTime& t)
{
    // The local clock reading is labelled UTC so that Qt formats its digits as they are and does
    // not shift them again by the machine's zone.
    return QDateTime::fromMSecsSinceEpoch(t.localMicros() / 1000, QTimeZone::utc());
}

std::filesystem::path fsPath(const QString& path)
{
    // Built from UTF-16, because Windows would read a narrow string in the active code page and
    // spoil names outside it.
    return std::filesystem::path(path.toStdU16String());
}

zip::ZipTime zipTime(const QDateTime& t)
{
    return {t.date().year(), t.date().month(), t.date().day(), t.time().hour(), t.time().minute(), t.time().second()};
}

QString fileNameOf(const QString& path)
{
    // Either slash may separate. With neither present both searches give -1, and mid(0) returns
    // the whole text.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

LogData metaJson(const QString& incident)
{
    const DiagLogState state = diagLogState();
    QStringList unknown = unknownLogKeys();
    std::sort(unknown.begin(), unknown.end());
    LogData log {{"min_level", levelName(state.threshold).toUpper()},
                 {"verbose_subsystems", state.verboseTags},
                 {"degraded", state.degraded},
                 {"dropped", state.dropped},
                 {"mask_unknown_keys", unknown}};
    const std::optional<PreviousSession> previous = previousSession();
    // The keys stay the same from report to report: a missing session id or previous crash is
    // written as null.
    return LogData {{"incident", incident},
                    {"session_id", state.sessionId ? LogData(*state.sessionId) : LogData()},
                    {"build", buildInfo()},
                    {"env", environmentSnapshot()},
                    {"log", log},
                    {"previous_crash", previous ? sessionRecordJson(*previous) : LogData()},
                    {"previous_exit", nullptr}};
}

QString maskedJsonText(const LogData& value)
{
    // Masking runs on the serialised text, so one pass covers nested values too.
    return maskUserName(QString::fromUtf8(jsonBytes(value)));
}

// Writes the entries and publishes the archive under the first free second from `at` on.
QString writeArchive(const ReportEntries& entries, const QString& folder, const QString& incident, WallTime at)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create " + folder.toStdString());
    // The random part keeps two builds for one incident apart. The file lies in the target folder,
    // so publishing needs no copy to another volume, and its ".part" ending keeps latestReportFile
    // from picking it up.
    const QString part = folder + QStringLiteral("/.report_") + incident + QLatin1Char('_')
                         + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".zip.part");
    try {
        zip::ZipWriter writer(fsPath(part));
        const zip::ZipTime time = zipTime(localClockTime(at));
        for (const auto& [name, bytes] : entries.entries())
            writer.addBytes(name.toStdString(), std::string_view(bytes.constData(), std::size_t(bytes.size())),
                            {6, 0644, time});
        // The archive must be complete before the loop gives it its public name.
        writer.finish();
        // Only a taken name leads to another try; a failure throws at once. With the stamps
        // 12-00-00 and 12-00-01 taken, the third try publishes as 12-00-02. The times of the
        // entries were fixed before and do not move along.
        for (int attempt = 0; attempt < 120; ++attempt, at.utcMicros += 1000000) {
            const QString target = folder + QStringLiteral("/report_") + incident + QLatin1Char('_') + reportStamp(at)
                                   + QStringLiteral(".zip");
            const PublishResult published = publishWithoutReplacing(fsPath(part), fsPath(target));
            if (published.outcome == PublishOutcome::published)
                return target;
            if (published.outcome == PublishOutcome::failed)
                throw std::runtime_error(published.error);
        }
        throw std::runtime_error("no free report name in two minutes of stamps");
    } catch (...) {
        // The writer belongs to the try block, so it is already destroyed when the part file is
        // removed.
        QFile::remove(part);
        throw;
    }
}

QMutex& dumpsMutex()
{
    static QMutex m;
    return m;
}

// Takes no lock itself: callers hold dumpsMutex for as long as they use the reference.
QSet<QString>& marked()
{
    static QSet<QString> set;
    return set;
}

// Creates the folder when it is missing, so a first listing finds an empty folder. It throws when
// no folder is set; both callers catch that.
QString intakeDir()
{
    const std::optional<DiagFolders> folders = diagFolders();
    if (!folders || folders->intakeDir.isEmpty())
        throw std::runtime_error("the diagnostics folders are not set");
    if (!QDir().mkpath(folders->intakeDir))
        throw std::runtime_error("cannot create " + folders->intakeDir.toStdString());
    return folders->intakeDir;
}

} // namespace

// Names stay unique, so the zip does not get two entries of one name, and the order is that of the
// first addition.
void ReportEntries::add(const QString& name, const QByteArray& bytes)
{
    for (auto& entry : m_entries) {
        if (entry.first == name) {
            entry.second = bytes;
            return;
        }
    }
    m_entries.append({name, bytes});
}

bool ReportEntries::addMaskedFile(const QString& name, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so the state is checked here; otherwise a
    // cut-off file would go in as if it were whole.
    if (file.error() != QFileDevice::NoError)
        return false;
    add(name, maskUserNameInBytes(bytes));
    return true;
}

// Read and written without a lock: set it while no other thread asks for reportsDir.
static QString& reportsDirOverride()
{
    static QString folder;
    return folder;
}

QString reportsDir()
{
    if (!reportsDirOverride().isEmpty())
        return reportsDirOverride();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw std::runtime_error("the system names no Documents folder");
    return documents + QStringLiteral("/reports");
}

std::optional<QString> latestReportFile()
{
    try {
        const QDir dir(reportsDir());
        if (!dir.exists())
            return std::nullopt;
        std::optional<QString> best;
        QDateTime bestTime;
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
            if (!info.fileName().endsWith(QLatin1String(".zip")))
                continue;
            const QDateTime written = fileModifiedTime(info.absoluteFilePath());
            // The first archive is taken without a comparison, as bestTime is not set yet. After
            // that only a strictly later time wins, so of equal times the first one listed stays.
            if (!best || written > bestTime) {
                best = info.absoluteFilePath();
                bestTime = written;
            }
        }
        return best;
    } catch (...) {
        return std::nullopt;
    }
}

QString reportStamp(const WallTime& t)
{
    // Hyphens stand in the time because Windows allows no colon in a file name: 14:05:09 becomes
    // "T14-05-09".
    return localClockTime(t).toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
}

ReportBuild buildReportZip(const Complaint& complaint, const QString& folder)
{
    QElapsedTimer total;
    total.start();
    const WallTime begun = wallNow();
    // Must come before the log files are listed and read, so that records still waiting in memory
    // reach the disk and the report.
    flushLog();
    // The report takes the id of the last logged event, which ties the two together; a new id is
    // made only when there is none.
    QString incident = diagLogState().lastEventId;
    if (incident.isEmpty())
        incident = newEventId(QStringLiteral("U"));

    ReportEntries entries;
    // The user's own words go in as typed, while the entries added after this one pass through
    // name masking.
    entries.add(QStringLiteral("complaint.json"),
                jsonBytes(LogData {{"incident", incident},
                                   {"created_at", formatLocalTime(begun)},
                                   {"what_did", complaint.whatDid},
                                   {"what_expected", complaint.whatExpected},
                                   {"what_got", complaint.whatGot}}));
    entries.addText(QStringLiteral("meta.json"), maskedJsonText(metaJson(incident)));

    const QStringList paths = listLogFiles();
    // Declared outside the try: when collecting the words or the masking throws, texts stays
    // empty, the loop below reads each log through addMaskedFile, and the report is still built.
    MaskedLogs masked;
    LogData check;
    try {
        QElapsedTimer collect;
        collect.start();
        const SensitiveWords words = collectSensitiveWords();
        // Taken before the masking starts, so collect_ms covers the word collection alone.
        const qint64 collectMs = collect.elapsed();
        masked = maskLogsForReport(paths, words);
        check = masked.result.toJson();
        qint64 logBytes = 0;
        for (const QString& path : paths)
            logBytes += std::max<qint64>(0, QFileInfo(path).size());
        check["collect_ms"] = collectMs;
        check["log_bytes"] = logBytes;
        // Hits do not stop the build. The warning names at most 30 places to keep the record
        // short.
        if (masked.result.hits > 0) {
            QStringList places;
            for (const auto& entry : masked.result.byPlace)
                places << entry.first;
            logWarn(QStringLiteral("diag.report.check"), QStringLiteral("Сверка отчёта с базой нашла значения из базы в журнале"),
                    LogData {{"hits", masked.result.hits}, {"places", places.mid(0, 30)}});
        }
    } catch (const std::exception& e) {
        // Only the type is recorded: a message could quote the very values the check looks for.
        const QString type = QString::fromStdString(Internal::readableTypeName(typeid(e)));
        check = LogData {{"error_type", type}};
        logWarn(QStringLiteral("diag.report.check"), QStringLiteral("Сверка отчёта с базой не выполнена"),
                LogData {{"error_type", type}});
    }

    ReportBuild build;
    // j ties a path to its masked text; where there is no text, the file is read directly. A log
    // that neither way delivers stays out of archivedLogs, so the clearing step does not erase
    // what the report lacks.
    for (qsizetype j = 0; j < paths.size(); ++j) {
        const QString name = QStringLiteral("logs/") + fileNameOf(paths[j]);
        // The log masks user folders as it is written, but not the account name, and an older
        // log may predate a folder rule: the report's own masking goes over it too.
        if (j < masked.texts.size() && masked.texts[j]) {
            entries.addText(name, maskUserName(*masked.texts[j]));
            build.archivedLogs << paths[j];
        } else if (entries.addMaskedFile(name, paths[j])) {
            build.archivedLogs << paths[j];
        }
    }
    entries.addText(QStringLiteral("mask_check.json"), maskedJsonText(check));

    if (const std::optional<DiagFolders> folders = diagFolders(); folders && !folders->crashedDir.isEmpty()) {
        const QDir crashed(folders->crashedDir);
        if (crashed.exists())
            for (const QFileInfo& info : crashed.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
                entries.addMaskedFile(QStringLiteral("crashed/") + info.fileName(), info.absoluteFilePath());
    }

    // The path is known only after searchFirebirdLogs has found a log. A first find made by a
    // collector below comes too late for this entry.
    if (const std::optional<QString> fbLog = firebirdLogPath()) {
        if (const std::optional<QString> tail = firebirdLogTail(*fbLog, kLogTailCap))
            entries.addText(QStringLiteral("firebird.log.tail"), maskUserName(*tail));
    }

    const QList<ReportCollector> collectors = reportCollectors();
    for (const ReportCollector& collector : collectors) {
        try {
            if (const std::optional<ReportEntry> entry = collector())
                entries.addText(entry->first, maskUserName(entry->second));
        } catch (const std::exception& e) {
            entries.addText(QStringLiteral("collector_errors.txt"),
                            maskUserName(QStringLiteral("collector failed: ") + QString::fromUtf8(e.what()) + QLatin1Char('\n')));
        }
    }
    // The loop ran over a copy, so a collector registered meanwhile was not asked. The changed
    // count shows it, and the build stops before an archive is written.
    if (reportCollectors().size() != collectors.size())
        throw std::runtime_error("a report collector was registered while the report was built");

    // Reads the clock anew: the name carries the time of writing, which can be later than
    // created_at in the complaint.
    build.path = writeArchive(entries, folder, incident, wallNow());
    logInfo(QStringLiteral("diag.report"), QStringLiteral("Диагностический пакет сформирован"),
            LogData {{"incident", incident}, {"path", build.path}, {"size", QFileInfo(build.path).size()},
                     {"duration_ms", total.elapsed()}});
    return build;
}

void clearLogsAfterReport(const ReportBuild& build)
{
    const QFileInfo info(build.path);
    const qint64 size = info.exists() ? info.size() : 0;
    // The archive is looked up on disk again before anything is cleared, since it is to replace
    // the logs.
    if (info.exists() && size > 0) {
        const qint64 freed = clearLogFiles(build.archivedLogs);
        logInfo(QStringLiteral("diag.report"), QStringLiteral("Журнал очищен после сборки отчёта"),
                LogData {{"freed_bytes", freed}, {"report", build.path}, {"report_size", size}});
    } else {
        logWarn(QStringLiteral("diag.report"), QStringLiteral("Журнал НЕ очищен: пакет отчёта не найден на диске"),
                LogData {{"report", build.path}, {"size", size}});
    }
}

QStringList listDeferredDumps()
{
    try {
        QStringList names;
        for (const QFileInfo& info : QDir(intakeDir()).entryInfoList(QDir::Files | QDir::Hidden))
            if (info.fileName().endsWith(QLatin1String("-dump.json")))
                names << info.fileName();
        std::sort(names.begin(), names.end());
        return names;
    } catch (...) {
        return {};
    }
}

void deleteDeferredDump(const QString& name)
{
    try {
        const QDir dir(intakeDir());
        const QString suffix = QStringLiteral("-dump.json");
        // The name may come with or without the suffix: "a-dump.json" and "a" both give the base
        // "a".
        const QString base = name.endsWith(suffix) ? name.chopped(suffix.size()) : name;
        // A file that is already gone is no error. The dump goes first; if its removal fails, the
        // items file and both marks stay as they were.
        for (const QString& file : {base + suffix, base + QStringLiteral(".items.json")}) {
            if (QFileInfo::exists(dir.filePath(file)) && !QFile::remove(dir.filePath(file)))
                throw std::runtime_error("cannot delete " + file.toStdString());
            setDumpMarked(file, false);
        }
        logInfo(QStringLiteral("diag.report"), QStringLiteral("Отложенный разбор удалён человеком"), LogData {{"file", name}});
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("diag.report"), QStringLiteral("Отложенный разбор не удалён"), ErrorInfo(e), {},
                LogData {{"file", name}});
    }
}

// Hands out a copy made under the lock, so the caller can walk it while marks change.
QSet<QString> markedDumps()
{
    QMutexLocker lock(&dumpsMutex());
    return marked();
}

void setDumpMarked(const QString& name, bool on)
{
    QMutexLocker lock(&dumpsMutex());
    if (on)
        marked().insert(name);
    else
        marked().remove(name);
}

void clearMarkedDumps()
{
    QMutexLocker lock(&dumpsMutex());
    marked().clear();
}

void Internal::setReportsDir(const QString& folder)
{
    reportsDirOverride() = folder;
}

} // namespace vantrel::diagnostics
