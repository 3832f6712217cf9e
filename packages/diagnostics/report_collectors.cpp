/*
 * Keeps the process-wide list of report collectors and supplies two of them. One searches known
 * folders for firebird.log and quotes the tail of what it finds; the other describes the files
 * around the executable and under Firebird's root as JSON. One Collectors object holds the list,
 * the flags that keep registration to one time, and the first log path found, which
 * firebirdLogPath hands out later. A failed search or description becomes the text of the entry,
 * so the report shows the reason.
 */
#include "diagnostics/report_collectors.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/clock.h"
#include "diagnostics/file_time.h"
#include "diagnostics/firebird_dirs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace vantrel::diagnostics {

namespace {

// Keep these in lower case: runtimeFilesJson looks them up among lowered names.
const char* const kFirebirdFileNames[] = {"fbclient.dll", "firebird.msg", "firebird.conf", "libfbclient.so",
                                          "libfbclient.dylib"};
const char* const kFirebirdDirNames[] = {"plugins", "intl", "fb", "data"};

// The mutex guards all the other fields; hold it for every read or write of them.
struct Collectors {
    std::mutex mutex;
    QList<ReportCollector> list;
    bool firebirdRegistered = false;
    bool runtimeRegistered = false;
    // The first log a search found; later searches leave it alone until resetReportCollectors.
    std::optional<QString> firebirdLogPath;
};

// Allocated once and not freed, so it stays valid for code that still runs while static objects
// are destroyed at exit.
Collectors& collectors()
{
    static Collectors* c = new Collectors;
    return *c;
}

QString localTimeText(const QDateTime& t)
{
    // formatLocalTime gets microseconds and an offset in seconds. The offset is that of t itself,
    // so a time from summer shows summer time even when read in winter.
    const qint64 ms = t.toMSecsSinceEpoch();
    return formatLocalTime({ms * 1000, t.offsetFromUtc()});
}

QString envValue(const char* name)
{
    return qEnvironmentVariable(name);
}

// Tells an unset variable (null) from one set to nothing (an empty string).
LogData envOrNull(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? LogData(envValue(name)) : LogData(nullptr);
}

// Adds no second separator: "C:/fb" and "C:/fb/" both give "C:/fb/plugins".
QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Qt can name the executable only while an application object exists. The throw costs the log
// search one group of folders, and the runtime collector turns it into an error entry.
QString executablePath()
{
    if (!QCoreApplication::instance())
        throw std::runtime_error("no application object");
    return QCoreApplication::applicationFilePath();
}

const char* entryType(const QString& path)
{
    std::error_code ec;
    // Does not follow links, so a link is reported as one even when its target is gone. Any error,
    // a refused access among them, counts as "notFound".
    const auto st = std::filesystem::symlink_status(toFsPath(path), ec);
    if (ec)
        return "notFound";
    switch (st.type()) {
    case std::filesystem::file_type::directory: return "directory";
    case std::filesystem::file_type::symlink: return "link";
    case std::filesystem::file_type::socket: return "unixDomainSock";
    case std::filesystem::file_type::fifo: return "pipe";
    case std::filesystem::file_type::not_found: return "notFound";
    default: return "file";
    }
}

} // namespace

// Returns a copy so that callers run the collectors without the lock. firebirdLogCollector locks
// the same mutex through searchFirebirdLogs, and std::mutex is not recursive, so running it under
// the lock would hang.
QList<ReportCollector> reportCollectors()
{
    Collectors& c = collectors();
    std::lock_guard lock(c.mutex);
    return c.list;
}

void registerFirebirdLogCollector()
{
    Collectors& c = collectors();
    std::lock_guard lock(c.mutex);
    // A repeated call changes nothing, so the entry is not gathered twice.
    if (c.firebirdRegistered)
        return;
    c.firebirdRegistered = true;
    c.list.append([]() -> std::optional<ReportEntry> { return firebirdLogCollector(); });
}

void registerRuntimeFilesCollector()
{
    Collectors& c = collectors();
    std::lock_guard lock(c.mutex);
    if (c.runtimeRegistered)
        return;
    c.runtimeRegistered = true;
    c.list.append([]() -> std::optional<ReportEntry> { return runtimeFilesCollector(); });
}

// Returns each distinct place looked at, with or without a log, so that the report also shows
// where nothing was found.
LogData searchFirebirdLogs()
{
    LogData candidates = LogData::array();
    QStringList seen;
    const auto add = [&](const QString& folder, const char* source) {
        // joinPath would turn an empty folder into "/firebird.log", a path at the root.
        if (folder.isEmpty())
            return;
        const QString path = joinPath(folder, QStringLiteral("firebird.log"));
        // A folder that several sources name is kept once, under the first source: when FIREBIRD
        // points at the executable's folder, the entry says "env:FIREBIRD" and "exeDir" is
        // skipped.
        const QString key = QString::fromStdString(Internal::firebirdLogPathKey(path.toStdString()));
        if (seen.contains(key))
            return;
        seen.append(key);
        LogData c{{"path", path}, {"source", source}, {"exists", false}};
        // The full record replaces the plain one only after size and time were read, so a failure
        // in between leaves a valid candidate with exists false.
        try {
            const QFileInfo fi(path);
            if (fi.isFile()) {
                LogData full{{"path", path}, {"source", source}, {"exists", true}, {"size", fi.size()},
                             {"modified", localTimeText(fileModifiedTime(path))}};
                c = std::move(full);
            }
        } catch (...) {
        }
        candidates.push_back(std::move(c));
    };
    // Four groups: a failure inside one skips the rest of that group only.
    try {
        add(envValue("FIREBIRD"), "env:FIREBIRD");
    } catch (...) {
    }
    try {
        const QString exeDir = QFileInfo(executablePath()).absolutePath();
        add(exeDir, "exeDir");
        add(joinPath(exeDir, QStringLiteral("fb")), "exeDir/fb");
        add(joinPath(exeDir, QStringLiteral("firebird")), "exeDir/firebird");
    } catch (...) {
    }
    try {
        const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (support.isEmpty())
            throw std::runtime_error("no application support folder");
        add(support, "appSupport");
        add(joinPath(support, QStringLiteral("firebird")), "appSupport/firebird");
    } catch (...) {
    }
    try {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (docs.isEmpty())
            throw std::runtime_error("no Documents folder");
        add(docs, "appDocuments");
        add(joinPath(docs, QStringLiteral("firebird")), "appDocuments/firebird");
    } catch (...) {
    }
    // The fixed folders come last, so a log found through the environment or beside the executable
    // is first in found.
    for (const auto& [folder, source] : Internal::fixedFirebirdLogFolders())
        add(QString::fromStdString(folder), source.c_str());

    QStringList found;
    for (const auto& c : candidates)
        if (c.at("exists").get<bool>())
            found.append(QString::fromStdString(c.at("path").get<std::string>()));
    logInfo(QStringLiteral("db.fblog"), QStringLiteral("Поиск firebird.log завершён"),
            LogData{{"checked", candidates.size()}, {"found", found.size()}, {"paths", found}});
    // The lock is taken only now, after the slow file lookups, and just for storing the path.
    if (!found.isEmpty()) {
        Collectors& c = collectors();
        std::lock_guard lock(c.mutex);
        if (!c.firebirdLogPath)
            c.firebirdLogPath = found.first();
    }
    return candidates;
}

std::optional<QString> firebirdLogPath()
{
    Collectors& c = collectors();
    std::lock_guard lock(c.mutex);
    return c.firebirdLogPath;
}

namespace {

// The tail, or the failure text that starts with failurePrefix.
std::optional<QString> readTail(const QString& path, qint64 max, const QString& failurePrefix)
{
    // A missing file gives none, while a file that exists but cannot be read gives the failure
    // text.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return failurePrefix + file.errorString();
        const qint64 size = file.size();
        // A file longer than max is read from size - max on: 2500 bytes with max 1000 start at
        // 1500. A shorter one is read whole. The seek must come before readAll, which reads from
        // the current position to the end.
        if (size > max && !file.seek(size - max))
            return failurePrefix + file.errorString();
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return failurePrefix + file.errorString();
        // The cut can fall inside a multi-byte character; fromUtf8 then puts replacement
        // characters at the start and does not fail.
        return QString::fromUtf8(bytes);
    } catch (const std::exception& e) {
        return failurePrefix + QString::fromUtf8(e.what());
    }
}

} // namespace

std::optional<QString> readLogTail(const QString& path, qint64 max)
{
    return readTail(path, max, QStringLiteral("не удалось прочитать: "));
}

std::optional<QString> firebirdLogTail(const QString& path, qint64 max)
{
    return readTail(path, max, QStringLiteral("не удалось прочитать firebird.log: "));
}

ReportEntry firebirdLogCollector()
{
    const QString name = QStringLiteral("firebird/logs.txt");
    LogData candidates;
    try {
        candidates = searchFirebirdLogs();
    } catch (const std::exception& e) {
        return {name, QStringLiteral("поиск не выполнен: ") + QString::fromUtf8(e.what()) + QLatin1Char('\n')};
    }
    QString text = QStringLiteral("=== Проверенные пути ===\n");
    text += QString::fromStdString(candidates.dump(2)) + QLatin1Char('\n');
    bool any = false;
    for (const auto& c : candidates) {
        if (!c.at("exists").get<bool>())
            continue;
        any = true;
        const QString path = QString::fromStdString(c.at("path").get<std::string>());
        // The byte count here is fixed text, while the cut follows kLogTailCap: change the two
        // together.
        text += QStringLiteral("\n=== ") + path + QStringLiteral(" (последние 262144 байт) ===\n");
        // The log can vanish between the search and this read; the placeholder then stands in for
        // its tail.
        text += readLogTail(path, kLogTailCap).value_or(QStringLiteral("<не прочитан>")) + QLatin1Char('\n');
    }
    if (!any) {
        text += QStringLiteral("\nfirebird.log не найден ни по одному из путей.\n\n"
                               "Само по себе это НЕ признак неисправности: движок создаёт журнал при первом "
                               "предупреждении или ошибке. На чистой системе, где Firebird не на что жаловаться, "
                               "файла может не быть вовсе.\n");
    }
    return {name, text};
}

// Gives one of three shapes: exists false alone, exists true with an error, or exists true with
// path and files. Subfolders are listed by name and not entered.
LogData describeFolder(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return LogData{{"exists", false}};
    try {
        QDir dir(folder);
        // Without this check a folder that may not be listed would look like an empty one.
        if (!dir.isReadable())
            return LogData{{"exists", true}, {"error", "cannot list " + folder.toStdString()}};
        QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::NoSort);
        std::sort(names.begin(), names.end()); // code-unit order
        LogData files = LogData::array();
        for (const QString& n : names) {
            const QString path = dir.filePath(n);
            const QFileInfo fi(path);
            files.push_back(LogData{{"name", n}, {"type", entryType(path)}, {"size", fi.size()},
                                    {"modified", localTimeText(fileModifiedTime(path))}});
        }
        return LogData{{"exists", true}, {"path", folder}, {"files", std::move(files)}};
    } catch (const std::exception& e) {
        return LogData{{"exists", true}, {"error", e.what()}};
    }
}

QString runtimeFilesJson()
{
    const QString exe = executablePath();
    const QString exeDir = QFileInfo(exe).absolutePath();
    // Stays none when the executable's folder cannot be found; each expected file is then reported
    // as false.
    std::optional<QStringList> names;
    if (QDir dir(exeDir); dir.exists()) {
        QStringList lower;
        // Lowered so that "FBCLIENT.DLL" on disk matches "fbclient.dll" in the table.
        for (const QString& n : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            lower.append(n.toLower());
        names = lower;
    }
    std::optional<QString> fbRoot;
    try {
        // The variable wins and is taken unchecked, so a wrong value shows up in the report as a
        // root with exists false. The Documents folder counts only when its "firebird" subfolder
        // is there.
        const QString env = envValue("FIREBIRD");
        if (!env.isEmpty()) {
            fbRoot = env;
        } else {
            const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            if (!docs.isEmpty() && QFileInfo(joinPath(docs, QStringLiteral("firebird"))).isDir())
                fbRoot = joinPath(docs, QStringLiteral("firebird"));
        }
    } catch (...) {
    }

    LogData expected = LogData::object();
    for (const char* n : kFirebirdFileNames)
        expected[n] = names && names->contains(QString::fromLatin1(n));
    LogData subdirs = LogData::object();
    for (const char* n : kFirebirdDirNames)
        subdirs[n] = describeFolder(joinPath(exeDir, QString::fromLatin1(n)));

    const QFileInfo exeInfo(exe);
    LogData map{
        {"executable", exe},
        {"exe_size", exeInfo.isFile() ? LogData(exeInfo.size()) : LogData(nullptr)},
        {"expected", std::move(expected)},
        {"dir", describeFolder(exeDir)},
        {"subdirs", std::move(subdirs)},
    };
    // With no root known, the firebird_root key is left out altogether.
    if (fbRoot && !fbRoot->isEmpty()) {
        map["firebird_root"] = LogData{{"path", *fbRoot},
                                       {"dir", describeFolder(*fbRoot)},
                                       {"plugins", describeFolder(joinPath(*fbRoot, QStringLiteral("plugins")))},
                                       {"intl", describeFolder(joinPath(*fbRoot, QStringLiteral("intl")))}};
    }
    map["env"] = LogData{{"FIREBIRD", envOrNull("FIREBIRD")},
                         {"FIREBIRD_HOME", envOrNull("FIREBIRD_HOME")},
                         {"FIREBIRD_LOCK", envOrNull("FIREBIRD_LOCK")},
                         {"FIREBIRD_TMP", envOrNull("FIREBIRD_TMP")}};
    return QString::fromStdString(map.dump(2, ' ', false, LogData::error_handler_t::replace));
}

ReportEntry runtimeFilesCollector()
{
    const QString name = QStringLiteral("env/runtime_files.json");
    try {
        return {name, runtimeFilesJson()};
    } catch (const std::exception& e) {
        // Escaped, so that the file parses whatever the text holds (Windows paths).
        return {name, QString::fromStdString(LogData{{"error", e.what()}}.dump(-1, ' ', false,
                                                                              LogData::error_handler_t::replace))};
    }
}

// Has no once-only flag: a collector added twice runs twice. Adding one while a report is being
// built makes buildReportZip throw.
void Internal::addReportCollector(ReportCollector collector)
{
    Collectors& c = collectors();
    std::lock_guard lock(c.mutex);
    c.list.append(std::move(collector));
}

void Internal::resetReportCollectors()
{
    Collectors& c = collectors();
    std::lock_guard lock(c.mutex);
    c.list.clear();
    // The flags go together with the list: were they left set, the register functions would return
    // early and the list would stay without those collectors.
    c.firebirdRegistered = false;
    c.runtimeRegistered = false;
    c.firebirdLogPath.reset();
}

} // namespace vantrel::diagnostics
