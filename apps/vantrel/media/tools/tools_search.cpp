/*
 * Looks for a folder with both ffmpeg and ffprobe, runs that ffmpeg to learn its version and
 * encoders, and publishes the answer. findMediaTools and useToolsFolder take a notifier ticket and
 * call probeToolDirs, which turns the folders into an ordered candidate list for one FolderSearch.
 * The first folder holding both programs decides the answer, good or bad. File checks run on the
 * thread pool and their continuations return through the search object or uiContext, so the thread
 * that starts a search needs a running event loop.
 */
#include "media/tools/tools_search.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "media/tools/tool_platform.h"
#include "media/tools/tool_run.h"
#include "media/tools/tools_notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel::media {

namespace {

namespace fs = std::filesystem;
using diagnostics::LogData;

// These tags mark where a candidate came from. They key the counts of a failed search, become
// MediaTools::source of a successful one, and kSettings also changes how decide treats a missing
// ffprobe.
const QString kSettings = QStringLiteral("settings");
const QString kPath = QStringLiteral("path");
const QString kExtra = QStringLiteral("extra");
const QString kWinget = QStringLiteral("winget");

QString joinPath(const QString& folder, const QString& name)
{
    // cleanPath removes a doubled slash: "C:/tools/" and "ffmpeg-7" give C:\tools\ffmpeg-7 on
    // Windows.
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QLatin1Char('/') + name));
}

// Goes through UTF-16, because on Windows a narrow string would be read in the active code page
// and lose other letters.
fs::path toFs(const QString& path) { return fs::path(path.toStdU16String()); }

void sortDescending(QStringList& list)
{
    // Compares characters, not version numbers: ffmpeg-7.1 comes before ffmpeg-6.0 and is
    // therefore tried first.
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return b < a; });
}

// Execute permission is not looked at here; a file that cannot run shows itself when runVersion
// starts it.
bool isProgramFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString notFoundHint()
{
    return QStringLiteral("ffmpeg не найден. Поставьте его (") + QString::fromUtf8(platform::installHint())
        + QStringLiteral(") или укажите папку, где лежат ffmpeg и ffprobe.");
}

// One search over a fixed list of candidate folders; deletes itself when it has answered.
class FolderSearch : public QObject
{
public:
    struct Candidate {
        QString folder;
        QString source;
    };

    FolderSearch(std::vector<Candidate> candidates, std::chrono::milliseconds runLimit)
        : m_candidates(std::move(candidates)), m_runLimit(runLimit)
    {
        m_promise.start();
    }

    // The future shares the promise's state, so it stays usable after the search has deleted
    // itself.
    QFuture<ToolsLookup> future() { return m_promise.future(); }

    // Takes the next candidate and returns before its files are checked; decide calls back here to
    // move on. Running out of candidates, or having none to begin with, gives the general
    // not-found answer. Each visited folder is recorded before the check, so a later failure lists
    // it too.
    void visitNext()
    {
        if (m_next >= m_candidates.size())
            return answer(failure(notFoundHint()));
        const Candidate candidate = m_candidates[m_next++];
        m_failure.searched.append(candidate.folder);
        m_failure.counts[candidate.source] += 1;

        const QString ffmpeg = programIn(candidate.folder, platform::ffmpegProgramName());
        const QString ffprobe = programIn(candidate.folder, platform::ffprobeProgramName());
        // A PATH entry on a share that does not answer can stall a file check for many seconds;
        // that must not freeze the window.
        QtConcurrent::run([ffmpeg, ffprobe] { return std::pair{isProgramFile(ffmpeg), isProgramFile(ffprobe)}; })
            .then(this, [this, candidate, ffmpeg, ffprobe](QFuture<std::pair<bool, bool>> checked) {
                std::pair<bool, bool> present;
                try {
                    // result() rethrows what the pool task threw. The search then ends with that
                    // exception instead of trying the next folder, and must delete itself here
                    // because answer is not reached.
                    present = checked.result();
                } catch (...) {
                    m_promise.setException(std::current_exception());
                    m_promise.finish();
                    deleteLater();
                    return;
                }
                decide(candidate, ffmpeg, ffprobe, present.first, present.second);
            });
    }

private:
    // A folder without ffmpeg is passed over. One with ffmpeg alone is passed over too, unless it
    // came from the settings: a folder named explicitly gets a message about the missing ffprobe
    // instead of being silently replaced by another. Once both files are there the search is
    // committed, and no later folder is tried even if this ffmpeg fails to run.
    void decide(const Candidate& candidate, const QString& ffmpeg, const QString& ffprobe, bool hasFfmpeg,
                bool hasFfprobe)
    {
        if (!hasFfmpeg)
            return visitNext();
        if (!hasFfprobe) {
            if (candidate.source == kSettings)
                return answer(failure(QStringLiteral("В папке ") + candidate.folder
                                      + QStringLiteral(" есть ffmpeg, но нет ffprobe — нужны оба из одной сборки.")));
            return visitNext();
        }
        runVersion(candidate, ffmpeg, ffprobe);
    }

    static QString programIn(const QString& folder, const char* name)
    {
        // A relative settings folder is resolved against the current directory here; PATH entries
        // are already absolute when they arrive.
        return QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absoluteFilePath(QString::fromUtf8(name))));
    }

    void runVersion(const Candidate& candidate, const QString& ffmpeg, const QString& ffprobe)
    {
        Internal::runTool(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-version")}, m_runLimit, this,
                          [this, candidate, ffmpeg, ffprobe](const Internal::ToolRunResult& version) {
                              // started is also false after a timeout or too much output, so these
                              // end the search as well. An error exit code still has started set
                              // and is examined in runEncoders.
                              if (!version.started)
                                  return answer(failure(notStarting(candidate, version)));
                              runEncoders(candidate, ffmpeg, ffprobe, version);
                          }, kVersionAnswerLimit);
    }

    void runEncoders(const Candidate& candidate, const QString& ffmpeg, const QString& ffprobe,
                     const Internal::ToolRunResult& version)
    {
        Internal::runTool(
            ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}, m_runLimit, this,
            [this, candidate, ffmpeg, ffprobe, version](const Internal::ToolRunResult& encoders) {
                if (!encoders.started)
                    return answer(failure(notStarting(candidate, encoders)));
                // The exit code of the version run is judged after the encoder run has started, so
                // when both go wrong the user reads that ffmpeg does not start.
                if (version.exitCode != 0)
                    return answer(failure(QStringLiteral("ffmpeg из ") + candidate.folder
                                          + QStringLiteral(" ответил ошибкой ") + QString::number(version.exitCode)
                                          + QLatin1Char('.')));
                MediaTools tools;
                tools.ffmpeg = ffmpeg;
                tools.ffprobe = ffprobe;
                const QString versionText = QString::fromUtf8(version.out);
                // Keeps the first line. Without a line break indexOf gives -1, for which left
                // returns the whole text; trimmed also drops the carriage return of Windows
                // output.
                tools.version = versionText.left(versionText.indexOf(QLatin1Char('\n'))).trimmed();
                tools.encoders = parseH264Encoders(QString::fromUtf8(encoders.out));
                tools.source = candidate.source;
                answer(tools);
            },
            kEncodersAnswerLimit);
    }

    static QString notStarting(const Candidate& candidate, const Internal::ToolRunResult& run)
    {
        return QStringLiteral("ffmpeg из ") + candidate.folder + QStringLiteral(" не запускается: ") + run.failure;
    }

    // Copies the running record of folders and counts, adding the message, so m_failure itself
    // keeps none.
    ToolsNotFound failure(const QString& message)
    {
        ToolsNotFound result = m_failure;
        result.message = message;
        return result;
    }

    // Ends the search and must be reached once per search: the promise is finished here.
    // deleteLater rather than delete, since the callers are still running inside this object's
    // methods.
    void answer(const ToolsLookup& lookup)
    {
        m_promise.addResult(lookup);
        m_promise.finish();
        deleteLater();
    }

    std::vector<Candidate> m_candidates;
    // Applies to each run of ffmpeg, not to the search: with 15 s, the version and encoder runs
    // may take 30 s together.
    std::chrono::milliseconds m_runLimit;
    size_t m_next = 0;
    ToolsNotFound m_failure;
    QPromise<ToolsLookup> m_promise;
};

// Continuations given this context run on the thread of the application object, which is where the
// notifier has to be used.
QObject* uiContext() { return QCoreApplication::instance(); }

// A QPromise can be moved but not copied; the shared pointer lets the lambdas of successive steps
// hold the same one.
template <typename T>
std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <typename T>
void resolve(QPromise<T>& promise, const T& value)
{
    promise.addResult(value);
    promise.finish();
}

template <typename T>
void fail(QPromise<T>& promise, std::exception_ptr error)
{
    promise.setException(error);
    promise.finish();
}

LogData optionalText(const std::optional<QString>& text)
{
    return text ? LogData(*text) : LogData(nullptr);
}

void logFound(const MediaTools& tools)
{
    // Sorts a copy, so the log line has a stable order while tools.encoders keeps the order it was
    // parsed in.
    QStringList sorted = tools.encoders;
    std::sort(sorted.begin(), sorted.end());
    LogData encoders = LogData::array();
    for (const QString& name : sorted)
        encoders.push_back(name);
    diagnostics::logInfo(QStringLiteral("tools.find"), QStringLiteral("ffmpeg найден"),
                         LogData{{"found_in", tools.source},
                                 {"version", tools.version},
                                 {"encoders", encoders},
                                 {"h264_encoder", optionalText(tools.h264Encoder())}});
}

void logNotFound(const ToolsNotFound& failure, bool settingsDir)
{
    diagnostics::logWarn(QStringLiteral("tools.find"), QStringLiteral("ffmpeg не найден"),
                         LogData{{"settings_dir", settingsDir},
                                 {"searched", failure.searched.size()},
                                 {"path_dirs", failure.counts.value(kPath)},
                                 {"own_dirs", failure.counts.value(kExtra)},
                                 {"winget_dirs", failure.counts.value(kWinget)}});
}

} // namespace

// Without a value the PATH of the environment is read; a given value is used instead, even when it
// is empty. Order and duplicates are kept. On Windows, C:\a;;"D:\my tools";bin gives C:\a and
// D:\my tools: the empty piece and the relative bin are dropped, and the quotes removed.
QStringList pathDirs(const std::optional<QString>& pathValue)
{
    const QString value = pathValue ? *pathValue : qEnvironmentVariable("PATH");
    QStringList dirs;
    for (const QString& piece : value.split(QLatin1Char(platform::pathListSeparator()))) {
        QString dir = piece.trimmed();
        if (dir.isEmpty())
            continue;
        dir.remove(QLatin1Char('"'));
        // A relative entry would name a different folder depending on where the program runs.
        if (dir.isEmpty() || QDir::isRelativePath(dir))
            continue;
        dirs.append(dir);
    }
    return dirs;
}

QStringList ownToolDirs(const QString& toolsDir)
{
    const QDir dir(toolsDir);
    // The empty name has to be caught separately, because QDir takes it for the current directory.
    if (toolsDir.isEmpty() || !dir.exists())
        return {};
    QStringList result;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (name.startsWith(QStringLiteral("ffmpeg")))
            result.append(joinPath(toolsDir, name));
    sortDescending(result);
    return result;
}

// Lists, for each root, its Links folder and then the bin folders found as
// Packages/<package>/<build>/bin, in descending order. The root under localAppData comes before
// the one under programFiles, and an empty argument leaves its root out. Links is added without
// checking that it exists; the search finds that out.
QStringList wingetToolDirs(const QString& localAppData, const QString& programFiles)
{
    QStringList roots;
    if (!localAppData.isEmpty())
        roots.append(joinPath(localAppData, QStringLiteral("Microsoft/WinGet")));
    if (!programFiles.isEmpty())
        roots.append(joinPath(programFiles, QStringLiteral("WinGet")));

    const QString packageId = QString::fromUtf8(platform::wingetPackageId);
    QStringList result;
    for (const QString& root : roots) {
        result.append(joinPath(root, QStringLiteral("Links")));
        QStringList bins;
        try {
            std::error_code ec;
            const fs::path packages = toFs(joinPath(root, QStringLiteral("Packages")));
            if (!fs::exists(packages, ec)) {
                // exists with an error code reports trouble through ec instead of throwing.
                // Throwing here sends it the same way as the errors of the directory iterators,
                // while a Packages folder that is simply absent is skipped.
                if (ec)
                    throw fs::filesystem_error("exists", packages, ec);
                continue;
            }
            for (const fs::directory_entry& package : fs::directory_iterator(packages)) {
                // A name in another encoding is not the package's; converting it would throw.
                const std::optional<QString> packageName = diagnostics::fromFsPath(package.path().filename());
                if (!package.is_directory() || !packageName || !packageName->startsWith(packageId))
                    continue;
                for (const fs::directory_entry& build : fs::directory_iterator(package.path())) {
                    if (!build.is_directory())
                        continue;
                    const fs::path bin = build.path() / "bin";
                    const std::optional<QString> binPath = diagnostics::fromFsPath(bin);
                    if (binPath && fs::is_directory(bin))
                        bins.append(QDir::toNativeSeparators(*binPath));
                }
            }
        } catch (...) {
            // An unreadable Packages folder hides only what lies under it.
            continue;
        }
        sortDescending(bins);
        result.append(bins);
    }
    return result;
}

QStringList wingetToolDirs()
{
    // An unset variable reads as an empty string, so where neither is set the list is empty.
    return wingetToolDirs(qEnvironmentVariable("LOCALAPPDATA"), qEnvironmentVariable("ProgramFiles"));
}

QFuture<ToolsLookup> probeToolDirs(const std::optional<QString>& settingsFolder,
                                   const std::optional<QString>& pathValue, const QStringList& extraFolders,
                                   const QStringList& wingetFolders, std::chrono::milliseconds runLimit)
{
    // The order of these blocks is the order of preference: settings, PATH, own folders, winget. A
    // folder that appears in two of them is tried twice.
    std::vector<FolderSearch::Candidate> candidates;
    if (settingsFolder && !settingsFolder->isEmpty())
        candidates.push_back({*settingsFolder, kSettings});
    for (const QString& dir : pathDirs(pathValue))
        candidates.push_back({dir, kPath});
    for (const QString& dir : extraFolders)
        candidates.push_back({dir, kExtra});
    for (const QString& dir : wingetFolders)
        candidates.push_back({dir, kWinget});

    // Nothing owns the search; it deletes itself after answering. The future is taken before
    // visitNext, which with an empty list answers during the call.
    auto* search = new FolderSearch(std::move(candidates), runLimit);
    QFuture<ToolsLookup> future = search->future();
    search->visitNext();
    return future;
}

QFuture<ToolsLookup> findMediaTools(const ToolsSearchEnv& env)
{
    auto promise = startedPromise<ToolsLookup>();
    // The ticket is taken before the settings are read, so searches are ranked by when they were
    // asked for and not by how long the reading took.
    const quint64 ticket = env.notifier->beginSearch();
    QFuture<std::optional<QString>> reading;
    try {
        reading = env.readToolsFolder();
    } catch (...) {
        fail(*promise, std::current_exception());
        return promise->future();
    }
    // env is copied into the continuations because the caller's object may be gone by then; the
    // notifier it points to must still exist.
    reading.then(uiContext(), [env, ticket, promise](QFuture<std::optional<QString>> read) {
        std::optional<QString> settingsFolder;
        QStringList own;
        QStringList winget;
        try {
            settingsFolder = read.result();
            own = env.ownFolders();
            winget = env.wingetFolders();
        } catch (...) {
            return fail(*promise, std::current_exception());
        }
        probeToolDirs(settingsFolder, env.pathValue, own, winget, env.runLimit)
            .then(uiContext(), [env, ticket, promise, settingsFolder](QFuture<ToolsLookup> probed) {
                try {
                    const ToolsLookup lookup = probed.result();
                    // Stored before the promise is resolved, so whoever waits on the future finds
                    // the notifier already updated. If a later search has stored its answer, this
                    // one is refused there but still goes to its own caller.
                    env.notifier->store(ticket, lookup);
                    if (lookup.found())
                        logFound(*lookup.found());
                    else
                        logNotFound(*lookup.notFound(), settingsFolder.has_value());
                    resolve(*promise, lookup);
                } catch (...) {
                    fail(*promise, std::current_exception());
                }
            });
    });
    return promise->future();
}

QFuture<ToolsLookup> useToolsFolder(const QString& folder, const ToolsSearchEnv& env)
{
    auto promise = startedPromise<ToolsLookup>();
    const quint64 ticket = env.notifier->beginSearch();
    // The folder goes in as the settings folder, which gives it the specific message about a
    // missing ffprobe. The QString, unlike nullopt, keeps pathDirs from reading the environment's
    // PATH, so no other folder can answer in its place.
    probeToolDirs(folder, QString(), {}, {}, env.runLimit)
        .then(uiContext(), [env, ticket, promise, folder](QFuture<ToolsLookup> probed) {
            try {
                const ToolsLookup lookup = probed.result();
                // A folder that does not work is neither saved nor given to the notifier, so the
                // tools known before stay in use.
                if (!lookup.found())
                    return resolve(*promise, lookup);
                env.storeToolsFolder(folder).then(uiContext(), [env, ticket, promise, lookup](QFuture<bool> stored) {
                    try {
                        // Waiting is used for its rethrow alone: the tools work for this session
                        // whether or not the folder could be saved, so publishing goes on either
                        // way.
                        stored.waitForFinished(); // a failed write was reported by the store itself
                    } catch (...) {
                    }
                    try {
                        env.notifier->store(ticket, lookup);
                        const MediaTools& tools = *lookup.found();
                        diagnostics::logInfo(QStringLiteral("tools.find"), QStringLiteral("Папка ffmpeg указана человеком"),
                                             LogData{{"version", tools.version},
                                                     {"h264_encoder", optionalText(tools.h264Encoder())}});
                        resolve(*promise, lookup);
                    } catch (...) {
                        fail(*promise, std::current_exception());
                    }
                });
            } catch (...) {
                fail(*promise, std::current_exception());
            }
        });
    return promise->future();
}

QFuture<std::optional<QString>> chooseToolsFolder(QWidget* screen, const ToolsSearchEnv& env, FolderPicker pick)
{
    auto promise = startedPromise<std::optional<QString>>();
    pick(screen, QStringLiteral("Папка, где лежат ffmpeg и ffprobe"), [env, promise](std::optional<QString> folder) {
        // A cancelled choice resolves to nullopt, the same as a folder that works; a text comes
        // back when the folder was tried and rejected.
        if (!folder)
            return resolve(*promise, std::optional<QString>());
        useToolsFolder(*folder, env).then(uiContext(), [promise](QFuture<ToolsLookup> tried) {
            try {
                const ToolsLookup lookup = tried.result();
                resolve(*promise, lookup.notFound() ? std::optional<QString>(lookup.notFound()->message) : std::nullopt);
            } catch (...) {
                fail(*promise, std::current_exception());
            }
        });
    });
    return promise->future();
}

} // namespace vantrel::media
