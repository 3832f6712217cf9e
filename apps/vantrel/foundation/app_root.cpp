/*
 * Decides where the program keeps its data and holds the answer in one process-wide state. init()
 * collects the executable's folder and the platform's support folder; initAppRoot() picks one as
 * root, runs the three checks, makes the folders, writes the marker and installs the preference
 * store, stopping at the first failure. What the checks want logged waits in a queue until
 * logRootSummary() writes it, so that must come after a successful init(). The folder getters
 * build their paths from the stored root on each call, and throw until it is set.
 */
#include "foundation/app_root.h"

#include "foundation/device_prefs_store.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/preferences.h"
#include "foundation/short_path.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace vantrel::foundation {

using diagnostics::LogData;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Serves twice: its presence beside the executable makes the root portable, and its content inside
// the root gives the layout number.
const QString kMarkerName = QStringLiteral("vesk-root.json");
// The highest layout number accepted when a marker is read, and the number written into a new one.
constexpr int kUnderstoodLayout = 1;
// Limits the names listed in the besideRootCheck() warning; the count there still covers the rest.
constexpr int kBesideRootShown = 30;

// A default-built RootState means that nothing has been chosen yet, which is what resetAppRoot()
// relies on. rootSet rises before the checks and initDone after the last step, so after a failed
// check the first is true and the second false.
struct RootState {
    AppRootLayout layout = AppRootLayout::v1;
    QString supportDir;
    QString rootDir;
    bool portable = false;
    // Filled when the root is not ASCII but its short name is. rootDir keeps the long form even
    // then.
    std::optional<QString> shortRoot;
    QString instanceKey;
    bool prefsInRoot = false;
    bool rootSet = false;
    bool initDone = false;
    std::optional<RootInitError> lastInitError;
    std::vector<Internal::PendingRootRecord> pending;
};

RootState& state()
{
    static RootState s;
    return s;
}

QString join(const QString& base, const QString& relative)
{
    return QDir::toNativeSeparators(QDir::cleanPath(base + QLatin1Char('/') + relative));
}

// Tests rootSet and not initDone, because initAppRoot() itself calls the folder getters to create
// the folders before it is done.
const RootState& requireRootInitialized()
{
    if (!state().rootSet)
        throw std::logic_error("AppRoot.init() не вызван: каталоги ещё не определены");
    return state();
}

QString userOf(const QString& root)
{
    return join(root, QStringLiteral("user"));
}

void queue(char level, const QString& message, Json data)
{
    state().pending.push_back({level, message, std::move(data)});
}

// Check 1. A marker of a newer layout stops the start; one without a usable layout counts as 1.
std::optional<RootInitError> readRootMarker(const QString& root)
{
    // An empty result means "go on": no marker, an unreadable one, one without a usable layout, or
    // a layout that is not newer. The middle two leave a warning in the queue.
    const QString marker = join(root, kMarkerName);
    if (!QFileInfo::exists(marker))
        return std::nullopt;
    Json decoded;
    try {
        QFile file(marker);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        // A decoder object is used because it reports broken bytes through hasError();
        // QString::fromUtf8() would replace them silently.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(bytes);
        if (utf8.hasError())
            throw std::runtime_error("invalid UTF-8");
        decoded = diagnostics::parseOutsideJson(text.toStdString());
    } catch (const std::exception& e) {
        queue('w', QStringLiteral("Признак корня не прочитан, считаем раскладку первой"),
              Json{{"marker", marker.toStdString()}, {"error", e.what()}});
        return std::nullopt;
    }
    const auto layout = decoded.is_object() ? decoded.find("layout") : decoded.end();
    // A float or a string is no usable layout either: {"layout": 2.0} and {"layout": "2"} both end
    // here and count as 1.
    if (!decoded.is_object() || layout == decoded.end() || !layout->is_number_integer()) {
        queue('w', QStringLiteral("Признак корня без версии раскладки, считаем её первой"),
              Json{{"marker", marker.toStdString()}});
        return std::nullopt;
    }
    // The unsigned form is read as such, since a value above the signed 64-bit range would turn
    // negative and pass for an old layout. With 1 understood, 2 is newer, while 1, 0 and -3 are
    // not.
    const bool newer = layout->is_number_unsigned() ? layout->get<std::uint64_t>() > kUnderstoodLayout
                                                    : layout->get<std::int64_t>() > kUnderstoodLayout;
    if (!newer)
        return std::nullopt;
    return RootInitError{
        marker, QStringLiteral("Данные созданы более новой версией ВЕСК"),
        QStringLiteral("Папка ВЕСК разложена так, как умеет только более новая версия программы (раскладка %1, "
                       "эта версия понимает 1). Установите более новую версию ВЕСК — данные при этом сохранятся.")
            .arg(QString::fromStdString(layout->dump())),
        std::nullopt};
}

// What the user reads when the root, or the support folder it lies in, cannot be made or
// written: the reason in Russian, the system's own text beside it for a report.
RootInitError unwritableRoot(const QString& path, bool portable, const std::error_code& code,
                             const std::string& systemText)
{
    // Gives "reason (system text)", or the bare reason when there is no system text.
    QString detail = fileErrorReasonText(code);
    if (!systemText.empty())
        detail += QStringLiteral(" (") + QString::fromStdString(systemText) + QLatin1Char(')');
    return RootInitError{
        QDir::toNativeSeparators(path), QStringLiteral("ВЕСК не может записывать в свою папку"),
        portable
            ? QStringLiteral("Программа хранит данные рядом с собой, а в эту папку записывать нельзя. Так бывает, если "
                             "её положили в «Program Files» или на диск только для чтения. Переложите папку ВЕСК туда, "
                             "где у вас есть права на запись, например в C:\\VESK.")
            : QStringLiteral("Программа хранит данные в этой папке вашей учётной записи, а создать её или записывать в "
                             "неё не получается. Проверьте, что папка доступна вам для записи и что на диске есть "
                             "место, и запустите ВЕСК снова."),
        detail};
}

// Check 2.
std::optional<RootInitError> probeRootWritable(const QString& root, bool portable)
{
    // Making "user" tests the root itself, and the probe file then tests writing and deleting
    // inside it. The folder stays behind, also when a later check fails.
    const QString user = userOf(root);
    std::string error;
    std::error_code ec;
    fs::create_directories(diagnostics::toFsPath(user), ec);
    if (ec) {
        error = "cannot create " + user.toStdString() + ": " + ec.message();
    } else {
        const QString probe = join(user, QStringLiteral(".write-probe"));
        if (const auto written = diagnostics::writeFileAtomically(probe, QByteArrayLiteral("ok")); !written) {
            error = written.error;
            // remove() returns false with a clear code when the file is already gone. That counts
            // as a failure too and gets its own text, which is why the test below looks at the
            // text and not at ec.
            ec = written.code;
        } else if (!fs::remove(diagnostics::toFsPath(probe), ec) || ec) {
            error = ec ? "cannot delete " + probe.toStdString() + ": " + ec.message()
                       : std::string("cannot delete the write probe");
        }
    }
    if (error.empty())
        return std::nullopt;
    return unwritableRoot(root, portable, ec, error);
}

// Check 3. The database cannot open a non-Latin path; an ASCII short name gets around that.
std::optional<RootInitError> checkRootPathLatin(const QString& root, const Internal::AppRootEnvironment& environment)
{
    if (isAsciiText(root))
        return std::nullopt;
    // An empty function counts as "no short name"; calling it would throw std::bad_function_call.
    const std::optional<QString> shortPath = environment.shortPathName ? environment.shortPathName(root) : std::nullopt;
    // The short name is tested again because it can contain non-ASCII characters itself, for
    // instance when a folder has no separate short form.
    if (shortPath && isAsciiText(*shortPath)) {
        state().shortRoot = shortPath;
        queue('i', QStringLiteral("Путь корня не латинский, база откроется через короткое имя"),
              Json{{"root", root.toStdString()}, {"short", shortPath->toStdString()}});
        return std::nullopt;
    }
    return RootInitError{
        root, QStringLiteral("В пути к папке ВЕСК есть нелатинские буквы"),
        QStringLiteral("База данных ВЕСК не открывается, если в пути к ней есть кириллица или другие нелатинские "
                       "символы, а обойти это на этом диске нельзя. Переложите папку ВЕСК в путь, записанный "
                       "латиницей, например в C:\\VESK."),
        shortPath ? QStringLiteral("Короткое имя пути тоже не латинское: ") + *shortPath
                  : QStringLiteral("Короткое имя пути недоступно")};
}

// An existing marker is never rewritten.
void writeRootMarker(const QString& root)
{
    const QString marker = join(root, kMarkerName);
    if (QFileInfo::exists(marker))
        return;
    // NewOnly makes the open fail if the file has appeared since the check above, so another
    // process's marker is not overwritten.
    QFile file(marker);
    const QByteArray text = QByteArray::fromStdString(Json{{"layout", kUnderstoodLayout}}.dump(2));
    // Failure is a warning and not an error, because a root without a marker is read as layout 1
    // at the next start anyway.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text) != text.size() || !file.flush()) {
        queue('w', QStringLiteral("Признак корня не записан"),
              Json{{"marker", marker.toStdString()}, {"error", file.errorString().toStdString()}});
    }
}

// Empty when the platform names none.
QString defaultSupportDir()
{
    // Qt builds this path from the organisation and application names, so both must be set before
    // init(), or the data folder changes.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

QString layoutName(AppRootLayout layout)
{
    return layout == AppRootLayout::v1 ? QStringLiteral("v1") : QStringLiteral("legacy");
}

// Needs the QCoreApplication object, since the executable's folder is asked of it. After a failure
// initDone stays false, so a further call runs all the steps again.
std::optional<RootInitError> AppRoot::init()
{
    if (state().initDone)
        return std::nullopt;
    Internal::AppRootEnvironment environment;
    environment.executableDir = QCoreApplication::applicationDirPath();
    environment.supportDir = defaultSupportDir();
    std::optional<RootInitError> error = Internal::initAppRoot(environment);
#ifndef Q_OS_WIN
    // Without HOME the platform's folder lies at the top of the disk ("//.local/share/…").
    if (error && error->detail && qEnvironmentVariableIsEmpty("HOME")) {
        // initAppRoot() has already stored its own copy of the error, so the extended text must be
        // stored again for lastInitError() to match what is returned.
        error->detail = QStringLiteral("переменная окружения HOME не задана; ") + *error->detail;
        state().lastInitError = error;
    }
#endif
    return error;
}

// The part of init() that takes its folders and short-name lookup from the caller. Each failure
// leaves through fail(), which keeps a copy for lastInitError().
std::optional<RootInitError> Internal::initAppRoot(const AppRootEnvironment& environment)
{
    RootState& s = state();
    if (s.initDone)
        return std::nullopt;
    s.layout = AppRootLayout::v1;
    // Existence alone decides here; the content is read later by readRootMarker().
    const bool portable = QFileInfo::exists(join(environment.executableDir, kMarkerName));
    const auto fail = [&s](RootInitError error) {
        s.lastInitError = error;
        return std::optional<RootInitError>(std::move(error));
    };
    // The support folder is required in portable mode as well, so this and the next failure stop a
    // start whose root would lie elsewhere. No path exists to show, hence the dash and the
    // replaced detail.
    if (environment.supportDir.isEmpty()) {
        RootInitError error = unwritableRoot(QString(), portable, {}, "the platform names no per-user data folder");
        error.path = QStringLiteral("—");
        error.detail = QStringLiteral("система не назвала папку для данных программ");
        return fail(std::move(error));
    }
    {
        std::error_code ec;
        fs::create_directories(diagnostics::toFsPath(environment.supportDir), ec);
        // isDir() covers a path that gave no error and still is no folder; it gets a code of its
        // own so that the message can name a reason.
        if (ec || !QFileInfo(environment.supportDir).isDir()) {
            if (!ec)
                ec = std::make_error_code(std::errc::not_a_directory);
            return fail(unwritableRoot(environment.supportDir, portable, ec,
                                       "cannot create " + environment.supportDir.toStdString() + ": " + ec.message()));
        }
    }
    // Both folders are stored cleaned and with native separators, the spelling that the getters,
    // the messages and the log then share.
    s.supportDir = QDir::toNativeSeparators(QDir::cleanPath(environment.supportDir));
    s.portable = portable;
    s.rootDir = s.portable ? QDir::toNativeSeparators(QDir::cleanPath(environment.executableDir)) : s.supportDir;
    // From here on the getters work, even if a check below fails. Code that needs a usable root
    // must ask initDone().
    s.rootSet = true;
    s.instanceKey = instanceKeyOf(s.rootDir);
    // A failed earlier attempt may have left a short name for its root.
    s.shortRoot.reset();

    // The marker goes first because the probe writes into the root: a root of a newer layout must
    // be refused before anything in it is touched.
    std::optional<RootInitError> error = readRootMarker(s.rootDir);
    if (!error)
        error = probeRootWritable(s.rootDir, s.portable);
    if (!error)
        error = checkRootPathLatin(s.rootDir, environment);
    if (error)
        return fail(std::move(*error));

    // create_directories() makes missing parents and accepts folders that exist, so the order of
    // the list does not matter and a repeated start passes.
    for (const QString& dir : {AppRoot::configDir(), AppRoot::extensionsDir(), AppRoot::diagnosticsDir(),
                               AppRoot::intakeDir(), AppRoot::outboxDir(), AppRoot::systemDir(),
                               AppRoot::workspacesDir()}) {
        std::error_code ec;
        fs::create_directories(diagnostics::toFsPath(dir), ec);
        if (ec)
            return fail(unwritableRoot(dir, s.portable, ec, "cannot create " + dir.toStdString() + ": " + ec.message()));
    }
    // Comes after the checks and the folders, so a root that failed does not get a marker from
    // this run.
    writeRootMarker(s.rootDir);
    // The store's file lies in the config folder, which the loop above has just made.
    Preferences::installStore(std::make_shared<DevicePrefsStore>(AppRoot::prefsFile()));
    s.prefsInRoot = true;
    // Set after the last step that can fail, as it turns later calls into no-ops.
    s.initDone = true;
    s.lastInitError.reset();
    return std::nullopt;
}

// Returns the live queue, not a copy: logRootSummary() and resetAppRoot() empty it under the
// caller.
const std::vector<Internal::PendingRootRecord>& Internal::pendingRootRecords()
{
    return state().pending;
}

// The store is removed along with the state, since it would still point at the file of the
// forgotten root.
void Internal::resetAppRoot()
{
    state() = RootState();
    Preferences::installStore(nullptr);
}

// The folder getters lead down to requireRootInitialized(), which is where the exception comes
// from. They return paths without looking at the disk.
QString AppRoot::rootDir() { return requireRootInitialized().rootDir; }
QString AppRoot::userDir() { return userOf(requireRootInitialized().rootDir); }
QString AppRoot::configDir() { return join(userDir(), QStringLiteral("config")); }
QString AppRoot::extensionsDir() { return join(userDir(), QStringLiteral("extensions")); }
QString AppRoot::diagnosticsDir() { return join(userDir(), QStringLiteral("diagnostics")); }
QString AppRoot::intakeDir() { return join(diagnosticsDir(), QStringLiteral("intake")); }
QString AppRoot::outboxDir() { return join(userDir(), QStringLiteral("outbox")); }
QString AppRoot::systemDir() { return join(userDir(), QStringLiteral("system")); }
QString AppRoot::workspacesDir() { return join(userDir(), QStringLiteral("workspaces")); }
QString AppRoot::supportDir() { return requireRootInitialized().supportDir; }
QString AppRoot::prefsFile() { return join(configDir(), QStringLiteral("device-prefs.json")); }

// Unlike the folder getters, these do not throw. Before init() they give the defaults: v1, false,
// or an empty value.
AppRootLayout AppRoot::layout() { return state().layout; }
bool AppRoot::portable() { return state().portable; }
std::optional<QString> AppRoot::shortRoot() { return state().shortRoot; }
QString AppRoot::instanceKey() { return state().instanceKey; }
bool AppRoot::prefsInRoot() { return state().prefsInRoot; }
bool AppRoot::rootSet() { return state().rootSet; }
bool AppRoot::initDone() { return state().initDone; }
std::optional<RootInitError> AppRoot::lastInitError() { return state().lastInitError; }

// After a failed init() this returns at once and the queued records stay where they are.
void AppRoot::logRootSummary()
{
    RootState& s = state();
    if (!s.initDone)
        return;
    for (const Internal::PendingRootRecord& record : s.pending) {
        if (record.level == 'w')
            diagnostics::logWarn(QStringLiteral("app.root"), record.message, record.data);
        else
            diagnostics::logInfo(QStringLiteral("app.root"), record.message, record.data);
    }
    // Cleared so that a second call does not write the same records again; the summary itself
    // would be repeated.
    s.pending.clear();

    LogData summary{{"layout", layoutName(s.layout)}, {"root", s.rootDir}, {"portable", s.portable}};
    if (s.shortRoot)
        summary["short_root"] = *s.shortRoot;
    summary["user"] = userDir();
    summary["prefs_in_root"] = s.prefsInRoot;
    summary["instance_key"] = s.instanceKey;
    diagnostics::logInfo(QStringLiteral("app.root"), QStringLiteral("Корень приложения"), summary);
    besideRootCheck();
}

void AppRoot::besideRootCheck()
{
    // Iterating a folder throws when it cannot be read. This check is purely diagnostic, so such
    // an error ends as a warning and does not reach the caller.
    try {
        const RootState& s = state();
        if (s.layout != AppRootLayout::v1 || s.supportDir.isEmpty() || !QFileInfo(s.supportDir).isDir())
            return;
        // QFileInfo compares the places the paths refer to, not their spelling. When they match,
        // "user" and the marker are expected; in a portable run even a "user" folder here is
        // reported.
        const bool same = QFileInfo(s.supportDir) == QFileInfo(s.rootDir);
        QStringList names;
        // Names in another encoding cannot be shown, but they lie beside the root all the same.
        qsizetype unnamed = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(diagnostics::toFsPath(s.supportDir))) {
            std::optional<QString> converted = diagnostics::fromFsPath(entry.path().filename());
            if (!converted) {
                ++unnamed;
                continue;
            }
            QString name = *converted;
            if (same && (name == QLatin1String("user") || name == kMarkerName))
                continue;
            // symlink_status() does not follow links, so a link to a folder is listed without the
            // slash. The slash is added after the comparison above, which needs the bare name.
            if (entry.symlink_status().type() == fs::file_type::directory)
                name += QLatin1Char('/');
            names.append(name);
        }
        if (names.isEmpty() && unnamed == 0)
            return;
        // A directory iterator promises no order; sorting keeps the listed part the same from run
        // to run.
        std::sort(names.begin(), names.end());
        Json shown = Json::array();
        // With 42 readable names and 2 unreadable ones, 30 are listed and the count says 44.
        for (qsizetype i = 0; i < std::min<qsizetype>(names.size(), kBesideRootShown); ++i)
            shown.push_back(names[i].toStdString());
        diagnostics::logWarn(
            QStringLiteral("app.root"),
            QStringLiteral("Файлы мимо корня: в каталоге поддержки лежит то, чего наш код туда не кладёт"),
            LogData{{"dir", s.supportDir},
                    {"count", names.size() + unnamed},
                    {"entries", shown},
                    {"hint", same ? "запуск без признака корня: это могут быть остатки прежней раскладки"
                                  : "пишет один из пакетов-зависимостей"}});
    } catch (const std::exception& e) {
        diagnostics::logWarn(QStringLiteral("app.root"), QStringLiteral("Датчик «мимо корня» не отработал"),
                             LogData{{"error", e.what()}});
    }
}

// Works on the text alone and does not ask the disk, so a link or a short name gives another key
// than its target. "C:/VESK/bin/../" becomes "c:\vesk" before hashing. Changing any step would
// give existing folders new keys.
QString instanceKeyOf(const QString& path)
{
    QString unified = path;
    unified.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Splitting drops empty parts and with them the leading separators. They are kept apart so
    // that a network path "\\srv\data" differs from "\srv\data".
    const QString prefix = unified.startsWith(QLatin1String("\\\\")) ? QStringLiteral("\\\\")
                         : unified.startsWith(QLatin1Char('\\'))     ? QStringLiteral("\\")
                                                                     : QString();
    QStringList segments;
    for (const QString& segment : unified.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            const bool atDrive = segments.size() == 1 && segments.first().endsWith(QLatin1Char(':'));
            // ".." removes the segment before it, but cannot climb above a drive or a leading
            // separator: "C:\..\VESK" gives "C:\VESK". In a relative path it is kept once nothing
            // is left to remove, so "a\..\.." gives "..".
            if (!segments.isEmpty() && segments.last() != QLatin1String("..") && !atDrive)
                segments.removeLast();
            else if (prefix.isEmpty() && !atDrive)
                segments.append(segment);
            continue;
        }
        segments.append(segment);
    }
    const QString normalized = (prefix + segments.join(QLatin1Char('\\'))).toLower();
    return QString::fromLatin1(QCryptographicHash::hash(normalized.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
}

bool isAsciiText(const QString& text)
{
    // An empty text passes, as all_of() is true for an empty range.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 127; });
}

// A missing short name and a failed lookup both give none; the difference is that the failure is
// logged.
std::optional<QString> shortPathName(const QString& path)
{
    const ShortPathResult result = shortPathNameUtf8(path.toStdString());
    if (!result.error.empty()) {
        diagnostics::logWarn(QStringLiteral("db.path"), QStringLiteral("Не удалось получить короткое имя пути"),
                             LogData{{"error", result.error}});
        return std::nullopt;
    }
    if (!result.path)
        return std::nullopt;
    return QString::fromStdString(*result.path);
}

} // namespace vantrel::foundation
