/*
 * Cuts the project's clips into files with ffmpeg, tells which clips still need cutting, and
 * builds a package from the cut files. A start passes the check of the recorded video, then a look
 * at the groups of pictures if one is due, then startCutRun, where two workers draw clips from one
 * CutRun until the last worker finishes its promise. Building a package runs the same cut first
 * when clips are due. Callbacks may come after the controller is gone, so their state lives in
 * shared objects and they ask whether it is alive. That state has no locks: its steps must run on
 * one thread.
 */
#include "output/output_controller.h"

#include "diagnostics/atomic_file.h"
#include "diagnostics/file_time.h"
#include "diagnostics/log.h"
#include "foundation/child_processes.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/formatters.h"
#include "media/tools/kill_if_running.h"
#include "media/tools/own_group.h"
#include "media/tools/tools_notifier.h"
#include "output/clip_check.h"
#include "output/clip_times.h"
#include "output/cut_args.h"
#include "output/intake_package.h"
#include "output/key_frame_scan.h"
#include "output/package_writer.h"
#include "project/project_paths.h"
#include "project/video_fingerprint.h"
#include "project/local_date_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QPromise>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace vantrel::output {

using diagnostics::LogData;

namespace Internal {

// The state of one cut run, shared by its two workers and its processes. It outlives the
// controller when the controller goes first, so that a late process end only cleans up.
struct CutRun {
    // Becomes null when the controller is destroyed; controllerAlive() also looks at m_disposed,
    // because dispose() can come long before that.
    QPointer<OutputController> controller;
    media::MediaTools tools;
    QString encoder;
    std::vector<project::Clip> due;
    // Index in due of the next clip that no worker has taken yet.
    size_t next = 0;
    // Workers that have not ended, idle ones included; the run is over when this reaches 0.
    int workers = 0;
    // Two cuts of one file name never run at once (they would share the ".part"): a clip whose
    // name is being cut waits in held, and a worker with nothing else to do waits as idle.
    QStringList running;
    std::vector<PlannedCut> held;
    // Workers that returned without ending. The next clipEnded() steps them again.
    int idle = 0;

    // Ignores case because on Windows two names that differ only in case are one file.
    bool isRunning(const QString& fileName) const { return running.contains(fileName, Qt::CaseInsensitive); }
    std::chrono::steady_clock::time_point started;
    QPromise<bool> promise;
    // The key frame before each due clip's start, by that start, for a source that ffmpeg seeks by
    // timestamps: looked for once for the whole run.
    std::map<double, std::optional<KeyFrame>> keyFrames;

    bool controllerAlive() const { return controller && !controller->m_disposed; }

    static void workerEnded(const std::shared_ptr<CutRun>& run)
    {
        // Only the last worker to end closes the run.
        if (--run->workers > 0)
            return;
        bool ok = false;
        // runEnded() comes before the promise is finished, so that the phase is idle again when a
        // package build waiting on the future goes on to pack. Without the controller the result
        // is false, but the promise still finishes and nobody waits forever.
        if (run->controllerAlive()) {
            run->controller->runEnded(run);
            ok = !run->controller->m_stopRequested && run->controller->m_failed == 0;
        }
        run->promise.addResult(ok);
        run->promise.finish();
    }

    // A clip is done with: this worker goes on, and so does every one that waited for a name to be free.
    static void clipEnded(const std::shared_ptr<CutRun>& run) { stepWorkers(run, 1 + std::exchange(run->idle, 0)); }

    // Each of the workers takes its next clip, or ends when the controller is gone.
    static void stepWorkers(const std::shared_ptr<CutRun>& run, int workers)
    {
        // The controller is looked at anew for each worker, since a step calls listeners, and they
        // may dispose of it. With one idle worker, the end of a clip makes two steps: its own and
        // the idle one's.
        for (int i = 0; i < workers; ++i) {
            if (run->controllerAlive())
                run->controller->workerStep(run);
            else
                workerEnded(run);
        }
    }
};

// The look at a video's groups of pictures; it outlives the controller when the controller goes first.
struct GopLook {
    QString video;
    // Empty until the look ends; a look that failed leaves a default finding here, so it counts as
    // done.
    std::optional<GopFinding> finding;
    bool looking = false;
    std::vector<std::function<void(bool)>> waiting; // told whether the controller is still there
};

} // namespace Internal

namespace {

// Goes through UTF-16, so that names outside the system's 8-bit code page survive on Windows.
std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Why a clip was not cut: for the status line (none: the logged text or the code) and, with
// ffmpeg's and ffprobe's own words, for the log.
struct ClipFailure {
    // The exit code of ffmpeg, -1 when it did not start or crashed without a code, and 0 when it
    // ended well but its file failed the check.
    int code = 0;
    QString reason;
    QString logged;
    QString detail = {}; // for the status's details; none: the logged text
};

// The error output of one ffmpeg run, split into lines as it arrives.
struct StderrLines {
    QByteArray pending;
    QStringList tail;

    void take(const QByteArray& bytes, bool final)
    {
        // Bytes after the last newline wait for the next call: "ab" and then "c\r\nd" give the
        // line "abc" and leave "d", which the final call adds. Lines are decoded whole, so a UTF-8
        // character split between two reads is not damaged.
        pending += bytes;
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            addLine(pending.left(newline));
            pending.remove(0, newline + 1);
        }
        if (final && !pending.isEmpty()) {
            addLine(pending);
            pending.clear();
        }
    }

    void addLine(QByteArray line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        keepStderrTail(tail, QString::fromUtf8(line));
    }
};

// ffmpeg's seek there lands by timestamps, and a copy of leading pictures starts at its key
// frame's picture: each clip's key frame is looked for first.
bool needsKeyFrame(const CutSource& source, const QString& encoder)
{
    return (seeksByTimestamps(source) && source.videoCodec.has_value())
        || (encoder == QLatin1String("copy") && copiesFromKeyPicture(source));
}

} // namespace

// Without a scheduler the system's is used. scheduleSave may be empty, as it is tested before its
// call; cutSource must be callable, as it is called without a test.
OutputController::OutputController(OutputEditor editor, std::function<void()> scheduleSave,
                                   std::function<CutSource()> cutSource, QString projectFolder,
                                   std::shared_ptr<project::Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_editor(std::move(editor))
    , m_scheduleSave(std::move(scheduleSave))
    , m_cutSource(std::move(cutSource))
    , m_projectFolder(std::move(projectFolder))
    , m_scheduler(scheduler ? std::move(scheduler) : project::Scheduler::system())
{
}

// m_disposed is set first so that stop() emits nothing from an object being destroyed. The killed
// processes have no parent, and their handlers still delete their part files afterwards.
OutputController::~OutputController()
{
    m_disposed = true;
    stop();
}

// An entry stays in m_running while its finished file is being checked, so the process state is
// asked as well.
int OutputController::runningProcesses() const
{
    return int(std::count_if(m_running.begin(), m_running.end(), [](const QPointer<QProcess>& p) {
        return p && p->state() != QProcess::NotRunning;
    }));
}

// Clears the detail and the refusal mark along with the old text. A caller that wants either must
// set it after this call.
void OutputController::setStatus(std::optional<QString> text, bool isNote)
{
    m_status = std::move(text);
    m_statusIsNote = isNote && m_status.has_value();
    m_statusIsRefusal = false;
    m_statusDetail.reset();
}

// Does not notify; the callers do so once their own changes are made.
void OutputController::endPhase()
{
    m_phase = OutputPhase::idle;
    // "Press again when it is over" is moot once it is over.
    if (m_statusIsRefusal)
        setStatus(std::nullopt);
}

// Asks for the source afresh and adds what the look found, but only if the look was at this same
// video.
CutSource OutputController::cutSource() const
{
    CutSource source = m_cutSource();
    if (const GopFinding* found = gopFinding(source.videoPath))
        source.videoCopyErrors = found->decodeErrors;
    return source;
}

// The pointer leads into m_gops and holds only until lookAtGops() replaces that for another video.
const GopFinding* OutputController::gopFinding(const QString& video) const
{
    return m_gops && m_gops->finding && m_gops->video == video ? &*m_gops->finding : nullptr;
}

bool OutputController::gopsPending(project::CutMode mode, const CutSource& source) const
{
    return mode == project::CutMode::fast && mayHaveOpenGops(source) && !gopFinding(source.videoPath);
}

// Callers ask gopsPending() first, since a finished look would otherwise be run again. A look at
// another video is replaced here; the old one runs to its end on its own shared state, and those
// waiting for it are told false.
void OutputController::lookAtGops(const media::MediaTools& tools, const CutSource& source, std::function<void(bool)> then)
{
    if (!m_gops || m_gops->video != source.videoPath) {
        m_gops = std::make_shared<Internal::GopLook>();
        m_gops->video = source.videoPath;
    }
    if (then)
        m_gops->waiting.push_back(std::move(then));
    // Only the first caller starts the look; later ones have just joined the waiting list.
    if (std::exchange(m_gops->looking, true))
        return;
    checkGops(tools, source, QCoreApplication::instance(),
              [look = m_gops, self = QPointer<OutputController>(this)](std::optional<GopFinding> found) {
                  // The finding is stored before the waiting calls run: startCutRun() comes back
                  // through one of them and would otherwise start yet another look.
                  look->looking = false;
                  // A failed look leaves the cut as it was; it is not repeated.
                  look->finding = found.value_or(GopFinding {});
                  const bool alive = self && !self->m_disposed && self->m_gops == look;
                  if (alive && look->finding->decodeErrors)
                      diagnostics::logInfo(QStringLiteral("output.cut"), QStringLiteral("Открытые группы кадров"),
                                           LogData {{"video_codec", "h264"}});
                  // The list is emptied before it is walked, so a call that queues a new one does
                  // not change it under the loop.
                  for (const auto& then : std::exchange(look->waiting, {}))
                      then(alive);
                  if (alive)
                      self->notify();
              });
}

QString OutputController::clipsFolder() const
{
    return QDir(m_projectFolder).filePath(QStringLiteral("clips"));
}

PlannedCut OutputController::planCut(const project::Clip& clip) const
{
    return planCut(clip, cutSource().videoPath);
}

PlannedCut OutputController::planCut(const project::Clip& clip, const QString& videoPath) const
{
    // The padding may reach before the video's start: a start of 1.2 with 2 seconds of padding
    // gives 0, not -0.8. The end is not limited here. The file name is made from the unrounded
    // start, while the plan holds rounded times.
    const double start = std::max(0.0, clip.start - clip.padBefore);
    PlannedCut plan;
    plan.clipKey = clip.record ? clip.record->key : QString();
    plan.from = foundation::roundToMs(start);
    plan.to = foundation::roundToMs(clip.end + clip.padAfter);
    plan.title = clip.text;
    plan.fileName = clipFileName(videoPath, plan.clipKey, start);
    return plan;
}

// Leaves the record's time unset. This is both the record a clip should have now and the base of
// the one stored after a cut.
project::CutRecord OutputController::plannedRecord(const PlannedCut& plan, const QString& encoder, qint64 size,
                                                   int audioOrdinal) const
{
    project::CutRecord record;
    record.file = plan.fileName;
    record.from = plan.from;
    record.to = plan.to;
    record.mode = m_editor.project().cutMode();
    record.encoder = encoder;
    record.audioOrdinal = audioOrdinal;
    record.title = plan.title;
    record.size = size;
    return record;
}

project::CutRecord OutputController::makeCutRecord(const PlannedCut& plan, const QString& encoder, qint64 size) const
{
    project::CutRecord record = plannedRecord(plan, encoder, size, cutSource().audioOrdinal);
    record.at = m_scheduler->localNow();
    return record;
}

// Falls back to "copy" so that clip states can be compared even when no encoder is to be had;
// startCutRun() refuses to run in that case instead.
QString OutputController::expectedEncoder(const CutSource& source, const std::optional<QString>& encoder) const
{
    return cutEncoder(m_editor.project().cutMode(), source, encoder).value_or(QStringLiteral("copy"));
}

CutState OutputController::cutStateOfClip(const project::Clip& clip, const std::optional<QString>& encoder) const
{
    const CutSource source = cutSource();
    return cutStateWith(clip, source, expectedEncoder(source, encoder));
}

// The time of the record takes no part in the comparison: the expected record is made without it.
CutState OutputController::cutStateWith(const project::Clip& clip, const CutSource& source, const QString& encoder,
                                        QString* existingFile) const
{
    const project::Project& project = m_editor.project();
    const PlannedCut plan = planCut(clip, source.videoPath);
    std::optional<project::CutRecord> stored;
    // The stored name becomes part of a path, so a record whose name is not a plain clip file name
    // is treated as no record.
    if (const project::CutRecord* found = project.cuts().find(plan.clipKey); found && isPlainClipFileName(found->file))
        stored = *found;
    // Stays empty when the recorded file is missing or is not a regular file; existingFile is left
    // untouched then.
    std::optional<qint64> actualSize;
    if (stored) {
        const QString path = QDir(clipsFolder()).filePath(stored->file);
        const QFileInfo file(path);
        if (file.isFile()) {
            actualSize = file.size();
            if (existingFile)
                *existingFile = path;
        }
    }
    // The expected record carries the size the file has now, so a stored size can be held against
    // the file itself.
    return cutStateFromRecord(stored, plannedRecord(plan, encoder, actualSize.value_or(0), source.audioOrdinal),
                              actualSize);
}

// Asks the disk about each clip and does not use the cached states, so a package build does not
// depend on the watcher having noticed a change.
int OutputController::countClipsToCut(const std::optional<QString>& encoder) const
{
    const CutSource source = cutSource();
    const QString expected = expectedEncoder(source, encoder);
    int count = 0;
    for (const project::Clip& clip : m_editor.clips()) {
        if (cutStateWith(clip, source, expected) != CutState::done)
            ++count;
    }
    return count;
}

bool Internal::CutInputs::sameAs(const CutInputs& other) const
{
    // Without a clip revision on both sides the inputs never match, so an editor that gives no
    // revisions gets its states worked out on every call.
    return clips && other.clips && *clips == *other.clips && cuts == other.cuts && files == other.files
        && mode == other.mode && padBefore == other.padBefore && padAfter == other.padAfter && source == other.source
        && encoder == other.encoder;
}

// Returns a shared snapshot that is replaced and never altered, so a holder of an older one can go
// on reading it. Equal inputs give the same pointer.
std::shared_ptr<const CutStates> OutputController::cutStates(const std::optional<QString>& encoder)
{
    const project::Project& project = m_editor.project();
    const CutSource source = cutSource();
    // Only starts the look and goes on with what is known. When the look ends it notifies, and the
    // listeners can ask again with the finding in the source.
    if (gopsPending(project.cutMode(), source))
        if (const std::optional<media::MediaTools> tools = media::currentMediaTools())
            lookAtGops(*tools, source, {});
    Internal::CutInputs inputs;
    if (m_editor.revision)
        inputs.clips = m_editor.revision();
    inputs.cuts = project.cuts().revision();
    inputs.files = m_filesRevision;
    inputs.mode = project.cutMode();
    inputs.padBefore = project.padBefore();
    inputs.padAfter = project.padAfter();
    inputs.source = source;
    inputs.encoder = encoder;
    if (m_cutStates && inputs.sameAs(m_cutInputs))
        return m_cutStates;

    auto states = std::make_shared<CutStates>();
    states->clips = m_editor.clips();
    // states runs parallel to clips: the state at an index belongs to the clip at that index.
    states->states.reserve(states->clips.size());
    const QString expected = expectedEncoder(source, encoder);
    QStringList files;
    for (const project::Clip& clip : states->clips) {
        QString file;
        const CutState state = cutStateWith(clip, source, expected, &file);
        states->states.push_back(state);
        if (state != CutState::done)
            ++states->toCut;
        if (!file.isEmpty())
            files << file;
    }
    watchClipFiles(files);
    m_cutStates = std::move(states);
    m_cutInputs = std::move(inputs);
    return m_cutStates;
}

void OutputController::watchClipFiles(const QStringList& files)
{
    // dispose() has deleted the watcher, and a new one must not be made after it.
    if (m_disposed)
        return;
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { clipFilesChanged(); });
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
            // The project folder counts only for the clips folder in it: the project file is
            // saved there all the time.
            if (path != m_projectFolder || QFileInfo(clipsFolder()).isDir() != m_clipsFolderSeen)
                clipFilesChanged();
        });
        // A folder that does not exist cannot be watched, so the project folder is watched to
        // learn when the clips folder appears or goes.
        if (QFileInfo(m_projectFolder).isDir())
            m_watcher->addPath(m_projectFolder);
    }
    m_clipsFolderSeen = QFileInfo(clipsFolder()).isDir();
    QStringList wanted = files;
    if (m_clipsFolderSeen)
        wanted << clipsFolder();
    // Qt stops watching a file once it is removed or renamed, so a replaced clip is missing from
    // this list and is added again. Paths no longer wanted are left watched; they cost at most a
    // needless notice.
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    const QSet<QString> have(watched.begin(), watched.end());
    wanted.removeIf([&have](const QString& path) { return have.contains(path); });
    if (!wanted.isEmpty())
        m_watcher->addPaths(wanted);
}

void OutputController::clipFilesChanged()
{
    // Raised at once, even when a notice is already queued, so that a call to cutStates() before
    // the notice does not get the old states.
    ++m_filesRevision;
    if (m_filesNotifyQueued)
        return;
    // A cut or a copy touches the folder many times in a row: the listeners hear of it once.
    m_filesNotifyQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_filesNotifyQueued = false;
        notify();
    });
}

// The continuation holds copies and not the controller, so it may run after the controller is
// gone. The text begins in lower case because the callers put it after their own opening words.
QFuture<std::optional<QString>> OutputController::recordedVideoProblem(const QString& op)
{
    const project::VideoRef video = m_editor.project().video();
    return project::checkRecordedVideo(video).then([op, video](project::RecordedVideo state) -> std::optional<QString> {
        if (state == project::RecordedVideo::same)
            return std::nullopt;
        const bool missing = state == project::RecordedVideo::missing;
        diagnostics::logWarn(op, QStringLiteral("Видео проекта не на месте"),
                             LogData {{"reason", missing ? "missing" : "print_mismatch"}});
        const QString name = QFileInfo(video.path).fileName();
        // The way on is the opening's: it asks where the project's video is now.
        return (missing ? QStringLiteral("проект сделан для «%1», но по прежнему пути его нет.")
                        : QStringLiteral("проект сделан для «%1», но по прежнему пути теперь другой файл."))
                   .arg(name)
            + QStringLiteral(" Вернитесь на главный экран и откройте проект снова: программа спросит, где видео проекта.");
    });
}

template <typename R>
QFuture<R> OutputController::afterVideoCheck(const QString& op, std::function<QFuture<R>(std::optional<QString>)> next)
{
    if (m_videoCheckRunning) {
        // The video is being checked for an earlier start: this one takes the same answer.
        auto promise = std::make_shared<QPromise<R>>();
        promise->start();
        // The queue takes only the problem and hides the result type, so a waiting cut and a
        // waiting package build can share it.
        m_afterVideoCheck.push_back([promise, next = std::move(next)](const std::optional<QString>& problem) {
            next(problem).then([promise](R result) {
                promise->addResult(std::move(result));
                promise->finish();
            });
        });
        return promise->future();
    }
    QFuture<std::optional<QString>> checked = recordedVideoProblem(op);
    // An answer that is there already needs no queue: next runs before this call returns.
    if (checked.isFinished())
        return next(checked.result());
    m_videoCheckRunning = true;
    // The controller is the context, so the continuation is dropped if it is destroyed. next gives
    // a future itself; unwrap() makes one future of the two.
    return checked
        .then(this,
              [this, next = std::move(next)](std::optional<QString> problem) {
                  m_videoCheckRunning = false;
                  // The start that asked for the check goes first and the others follow in their
                  // order, so the later ones are those that find the phase taken.
                  QFuture<R> first = next(problem);
                  for (const auto& queued : std::exchange(m_afterVideoCheck, {}))
                      queued(problem);
                  return first;
              })
        .unwrap();
}

void OutputController::refuseWhileCutting()
{
    setStatus(m_phase == OutputPhase::packing
                  ? QStringLiteral("Уже идёт сборка пакета — это действие не начато. Нажмите ещё раз, когда сборка закончится.")
                  : QStringLiteral("Уже идёт нарезка — это действие не начато. Нажмите ещё раз, когда нарезка закончится."));
    // Must follow setStatus(), which clears the mark. endPhase() takes the message away by it.
    m_statusIsRefusal = true;
    notify();
}

QFuture<bool> OutputController::cutClips(const media::MediaTools& tools)
{
    if (!canStart())
        return QtFuture::makeReadyFuture(false);
    return afterVideoCheck<bool>(QStringLiteral("output.cut"), [this, tools](std::optional<QString> problem) {
        return cutUnlessVideoChanged(tools, problem);
    });
}

QFuture<bool> OutputController::cutUnlessVideoChanged(const media::MediaTools& tools,
                                                      const std::optional<QString>& problem)
{
    if (!problem)
        return startCutRun(tools);
    setStatus(QStringLiteral("Нарезка не начата: ") + *problem);
    notify();
    return QtFuture::makeReadyFuture(false);
}

QFuture<bool> OutputController::startCutRun(const media::MediaTools& tools)
{
    // Asked again here because the video check or the look may have taken a while since the button
    // was pressed.
    if (m_disposed)
        return QtFuture::makeReadyFuture(false);
    if (m_phase != OutputPhase::idle) {
        refuseWhileCutting();
        return QtFuture::makeReadyFuture(false);
    }
    const std::optional<QString> h264 = tools.h264Encoder();
    const project::CutMode mode = m_editor.project().cutMode();
    const CutSource source = cutSource();
    // The phase stays idle during the look, so the second call of this function tests it again. By
    // then the finding is there and the run goes on past this branch; the promise made here passes
    // its result along.
    if (gopsPending(mode, source)) {
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        lookAtGops(tools, source, [self = QPointer<OutputController>(this), tools, promise](bool alive) {
            if (!alive) {
                promise->addResult(false);
                promise->finish();
                return;
            }
            // The video was checked before the look: the run starts on that check.
            self->startCutRun(tools).then([promise](bool ok) {
                promise->addResult(ok);
                promise->finish();
            });
        });
        return promise->future();
    }
    const std::optional<QString> encoder = cutEncoder(mode, source, h264);
    // Leaves before any counter or the last package is touched. With no encoder and no refusal
    // text the status is simply cleared.
    if (std::optional<QString> refusal = cutRefusal(mode, source, h264); refusal || !encoder) {
        setStatus(std::move(refusal));
        notify();
        return QtFuture::makeReadyFuture(false);
    }

    auto run = std::make_shared<Internal::CutRun>();
    run->controller = this;
    run->tools = tools;
    run->encoder = *encoder;
    // A clip whose times give no positive length never reaches ffmpeg: it fails here, by name.
    std::vector<std::pair<project::Clip, QString>> uncuttable;
    for (project::Clip& clip : m_editor.clips()) {
        // Clips whose files already match are left alone, so a second run cuts only what has
        // changed or failed.
        if (cutStateWith(clip, source, *encoder) == CutState::done)
            continue;
        if (std::optional<QString> problem = clipTimesProblem(clip))
            uncuttable.emplace_back(std::move(clip), std::move(*problem));
        else
            run->due.push_back(std::move(clip));
    }

    m_stopRequested = false;
    setStatus(std::nullopt);
    // Clips that cannot be cut are counted too: 4 due and 1 with bad times give a total of 5, with
    // 1 failed before the first process starts.
    m_total = int(run->due.size() + uncuttable.size());
    m_done = 0;
    m_failed = 0;
    m_lastPackage.reset();
    const auto failUncuttable = [this, &uncuttable] {
        for (const auto& [clip, problem] : uncuttable) {
            ++m_failed;
            setStatus(QStringLiteral("Клип %1 не нарезан: %2. Поправьте время фразы.")
                          .arg(clipNameForMessage(clip), problem));
            diagnostics::logWarn(QStringLiteral("output.cut"), QStringLiteral("Клип не нарезан"),
                                 LogData {{"code", -1}, {"error", problem}});
        }
    };
    // There is nothing for a worker to do, so the phase never leaves idle. The result is true when
    // every clip was cut already and false when some could not be.
    if (run->due.empty()) {
        failUncuttable();
        notify();
        return QtFuture::makeReadyFuture(m_failed == 0);
    }

    // A fast run whose video MP4 cannot take as it is cuts exactly; the panel says why.
    setStatus(exactInsteadOfFast(mode, source, *encoder), true);
    // Called after the note is set, so that a failure's message replaces the note and not the
    // other way round.
    failUncuttable();
    m_phase = OutputPhase::cutting;
    notify();
    QDir().mkpath(clipsFolder()); // a folder that cannot be made fails each clip on its own
    removeStaleParts(source.videoPath);
    run->started = m_scheduler->steadyNow();
    diagnostics::recordBreadcrumb(QStringLiteral("output.cut"), LogData {{"clips", m_total}});
    diagnostics::logInfo(QStringLiteral("output.cut"), QStringLiteral("Нарезка начата"),
                         LogData {{"clips", m_total},
                                  {"mode", std::string(project::cutModeName(mode))},
                                  {"h264_encoder", run->encoder}});
    if (m_status)
        diagnostics::logInfo(QStringLiteral("output.cut"), QStringLiteral("Быстрая нарезка идёт как точная"),
                             LogData {{"video_codec", source.videoCodec.value_or(QStringLiteral("?"))}});

    // The workers may get through the whole list inside startWorkers(), for example when the clips
    // folder cannot be made; the future is then already finished when it is returned.
    run->promise.start();
    QFuture<bool> future = run->promise.future();
    const auto startWorkers = [run] {
        // Both workers are counted before the first steps. Otherwise the first one to end would
        // bring the count to 0 and close the run while the second was still to come.
        run->workers = 2;
        Internal::CutRun::stepWorkers(run, 2);
    };
    std::vector<double> starts;
    if (needsKeyFrame(source, run->encoder))
        for (const project::Clip& clip : run->due)
            if (const double from = planCut(clip, source.videoPath).from; from > 0)
                starts.push_back(from);
    if (starts.empty()) {
        startWorkers();
        return future;
    }
    // The callback holds the run and not the controller. If the controller is gone or a stop was
    // asked for meanwhile, the workers start only to end at once, which finishes the promise.
    findKeyFramesBefore(tools, source, starts, QCoreApplication::instance(),
                        [run, starts, startWorkers](std::vector<std::optional<KeyFrame>> keys) {
                            // The answers stand in the order of starts. Two clips with the same
                            // start need one entry, and emplace keeps the first.
                            for (size_t i = 0; i < starts.size(); ++i)
                                run->keyFrames.emplace(starts[i], keys[i]);
                            startWorkers();
                        });
    return future;
}

// Returns in one of three ways: with a clip under way, whose end steps the worker again; as idle;
// or through workerEnded().
void OutputController::workerStep(const std::shared_ptr<Internal::CutRun>& run)
{
    // A loop, not a recursion: clips that fail before their process starts come one after another.
    while (!m_stopRequested) {
        std::optional<PlannedCut> plan;
        // Held clips go first, as soon as their names are free.
        const auto free = std::find_if(run->held.begin(), run->held.end(),
                                       [&](const PlannedCut& p) { return !run->isRunning(p.fileName); });
        if (free != run->held.end()) {
            plan = *free;
            run->held.erase(free);
        }
        while (!plan && run->next < run->due.size()) {
            PlannedCut candidate = planCut(run->due[run->next++]);
            // A busy name does not stop the search. With files A, a and B, the first worker cuts
            // A, and the second puts a aside and cuts B.
            if (run->isRunning(candidate.fileName))
                run->held.push_back(std::move(candidate));
            else
                plan = std::move(candidate);
        }
        if (!plan) {
            if (!run->held.empty()) {
                // This worker stays counted, so the run cannot finish without the held clip. A
                // held name that is not free belongs to a cut still going on, and its end wakes
                // the worker.
                ++run->idle; // woken when a cut ends
                return;
            }
            break;
        }
        // True means that the clip's end will be reported later; false means that it failed on the
        // spot, so the next one is taken now.
        if (cutOneClip(run, *plan))
            return;
    }
    Internal::CutRun::workerEnded(run);
}

bool OutputController::cutOneClip(const std::shared_ptr<Internal::CutRun>& run, const PlannedCut& plan)
{
    // Absolute paths only, so that ffmpeg never reads a name as a protocol ("concat:", "http:").
    const QString folder = QFileInfo(clipsFolder()).absoluteFilePath();
    // The part lies beside the final file, so that a rename within one folder finishes the clip.
    const QString part = QDir(folder).filePath(plan.fileName) + QStringLiteral(".part");
    CutSource source = cutSource();
    source.videoPath = QFileInfo(source.videoPath).absoluteFilePath();
    // startCutRun() does not look at the result of making the folder; it shows here, clip by clip.
    if (!QFileInfo(folder).isDir()) {
        clipFailed(plan, -1, QStringLiteral("папка клипов не создаётся: ") + QDir::toNativeSeparators(folder));
        return false;
    }
    // Nothing lies before the video's start, so a clip from 0 needs no key frame.
    if (!needsKeyFrame(source, run->encoder) || plan.from <= 0) {
        startCut(run, plan, source, part, std::nullopt);
        return true;
    }
    // An entry may hold no key frame: that is an answer too, and it is not looked for again.
    if (const auto known = run->keyFrames.find(plan.from); known != run->keyFrames.end()) {
        startCut(run, plan, source, part, known->second);
        return true;
    }
    // A clip moved during the run. Its name is taken while its key frame is looked for, as while it is cut.
    run->running.append(plan.fileName);
    findKeyFramesBefore(run->tools, source, {plan.from}, QCoreApplication::instance(),
                        [run, plan, source, part](std::vector<std::optional<KeyFrame>> keyFrames) {
                            // Freed for either way on: startCut() takes the name again itself, and
                            // clipEnded() may hand it to a clip held for it.
                            run->running.removeOne(plan.fileName);
                            if (!run->controllerAlive() || run->controller->m_stopRequested) {
                                Internal::CutRun::clipEnded(run);
                                return;
                            }
                            run->controller->startCut(run, plan, source, part, keyFrames.front());
                        });
    return true;
}

// Starts ffmpeg and wires up its end. The name and the process stay listed until end() runs, after
// the check of the file, so no other cut touches the part meanwhile.
void OutputController::startCut(const std::shared_ptr<Internal::CutRun>& run, const PlannedCut& plan,
                                const CutSource& source, const QString& part, const std::optional<KeyFrame>& keyFrame)
{
    // No parent: the process must be able to end and clean up after the controller is gone.
    auto* process = new QProcess;
    process->setProgram(run->tools.ffmpeg);
    process->setArguments(ffmpegCutArgs(source, plan, run->encoder, part, keyFrame));
    // With no input to read, ffmpeg cannot wait for keys; with its output discarded, there is no
    // pipe that could fill up.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // Started on the UI thread, so that it ends with the program, not with some other thread.
    media::startInOwnGroup(*process);
    auto lines = std::make_shared<StderrLines>();
    // Shared because end is copied into several handlers, and whichever comes first must stop the
    // others.
    auto ended = std::make_shared<bool>(false);

    // Once ffmpeg and the check of its file are done: the part is either the clip now or gone.
    auto end = [run, plan, part, process, lines, ended](std::optional<ClipFailure> failure) {
        if (*ended)
            return;
        *ended = true;
        // Deleted later because this may run inside one of the process's own signals.
        process->deleteLater();
        run->running.removeOne(plan.fileName);
        // Nobody is left to record the clip, so its part is removed. clipEnded() still runs, so
        // that the workers end and the promise finishes.
        if (!run->controllerAlive()) {
            OutputController::deleteQuietly(part);
            Internal::CutRun::clipEnded(run);
            return;
        }
        OutputController* self = run->controller;
        std::erase_if(self->m_running, [process](const QPointer<QProcess>& p) { return !p || p == process; });
        // Tested before the failure: ffmpeg killed by stop() also reports an error, and that is
        // not a failed clip.
        if (self->m_stopRequested) {
            OutputController::deleteQuietly(part);
        } else if (failure) {
            self->clipFailed(plan, failure->code, failure->logged, failure->reason, failure->detail);
            OutputController::deleteQuietly(part);
        } else {
            self->clipSucceeded(run, plan, part);
        }
        // Comes last, when the name is free and the counters are right, since it may start the
        // next clip or close the whole run.
        Internal::CutRun::clipEnded(run);
    };

    // The process is its own context here, so these handlers go on working after the controller is
    // destroyed.
    connect(process, &QProcess::readyReadStandardError, process,
            [process, lines] { lines->take(process->readAllStandardError(), false); });
    // Only a failed start is handled here, as Qt sends no finished signal for it; after a crash
    // finished comes as well.
    connect(process, &QProcess::errorOccurred, process, [process, end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(ClipFailure {-1, QStringLiteral("ffmpeg не запустился: ") + foundation::processStartReason(*process),
                             process->errorString()});
    });
    // ffmpeg exits 0 after a trailer it could not write, and writes a file without streams for
    // a clip past the video's end: the part is judged by what it holds.
    const ClipExpectation expected = ClipExpectation::of(source, plan);
    connect(process, &QProcess::finished, process,
            [run, part, source, expected, process, lines, end](int exitCode, QProcess::ExitStatus status) {
                lines->take(process->readAllStandardError(), true);
                // A crash must not pass for success: a crash with exit code 0 becomes -1, while a
                // crash with code 9 keeps 9 and a normal exit keeps its own code.
                const int code = status == QProcess::NormalExit ? exitCode : (exitCode != 0 ? exitCode : -1);
                const QString last = lastErrorLine(lines->tail);
                // An exit code of 0 without a part file is a failure as well.
                if (code != 0 || !QFileInfo(part).isFile()) {
                    QStringList said = lines->tail;
                    said.removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
                    end(ClipFailure {code, cutFailureReason(source, lines->tail, code), last, said.join(QLatin1Char('\n'))});
                    return;
                }
                if (!run->controllerAlive() || run->controller->m_stopRequested) {
                    end(std::nullopt);
                    return;
                }
                // The name stays in running during this check, and the process object lives until
                // end() is called.
                checkClipFile(run->tools, source, part, expected, QCoreApplication::instance(),
                              [end, last](std::optional<QString> problem, const QString& detail) {
                                  if (!problem) {
                                      end(std::nullopt);
                                      return;
                                  }
                                  QString logged = *problem;
                                  // Joins what there is, as in "problem | last error line |
                                  // detail", leaving out the empty ones.
                                  for (const QString& line : {last, detail})
                                      if (!line.isEmpty())
                                          logged += QStringLiteral(" | ") + line;
                                  end(ClipFailure {0, *problem, logged});
                              });
            });
    // Listed before start(), because a failed start may be reported from within it, and end() must
    // find the entries it removes.
    m_running.push_back(process);
    run->running.append(plan.fileName);
    foundation::childProcesses().track(process);
    process->start();
}

void OutputController::clipFailed(const PlannedCut& plan, int code, const QString& error, QString reason,
                                  const QString& detail)
{
    ++m_failed;
    // For the status line the reason comes first, then the error, then the bare code, as in "код
    // 1".
    if (reason.isEmpty())
        reason = error.isEmpty() ? QStringLiteral("код %1").arg(code) : error;
    setStatus(QStringLiteral("Клип ") + plan.fileName + QStringLiteral(" не нарезан: ") + reason);
    // Set after setStatus(), which clears it, and only when it says more than the reason already
    // shown.
    if (const QString& said = detail.isEmpty() ? error : detail; !said.isEmpty() && said != reason)
        m_statusDetail = said;
    diagnostics::logWarn(QStringLiteral("output.cut"), QStringLiteral("Клип не нарезан"),
                         LogData {{"code", code}, {"error", error.isEmpty() ? LogData() : LogData(error)}});
    notify();
}

void OutputController::clipSucceeded(const std::shared_ptr<Internal::CutRun>& run, const PlannedCut& plan,
                                     const QString& part)
{
    const QString target = QDir(clipsFolder()).filePath(plan.fileName);
    // Replaces an earlier file in one step (MoveFileExW on Windows), so the clip is never missing.
    std::error_code code;
    // When the rename fails, the clip's earlier file and its record stay as they were, and the
    // clip counts as failed.
    if (std::string error; !diagnostics::Internal::renameFile(fsPath(part), fsPath(target), error, &code)) {
        // The system's words go to the log.
        clipFailed(plan, -1, QString::fromStdString(error),
                   QStringLiteral("файл не переименовать (") + foundation::fileErrorReasonText(code) + QLatin1Char(')'));
        deleteQuietly(part);
        return;
    }
    // The folder's sync waits for the disk (tens of ms); the next cut does not wait for it.
    QThreadPool::globalInstance()->start([file = fsPath(target)] { diagnostics::Internal::syncFolderOf(file); });
    project::CutMap& cuts = m_editor.project().cuts();
    // The clip's earlier file goes, but only one of the program's own: a record may name any file.
    if (const project::CutRecord* earlier = cuts.find(plan.clipKey);
        earlier && earlier->file != plan.fileName && isOwnClipFileName(earlier->file, plan.clipKey))
        deleteQuietly(QDir(clipsFolder()).filePath(earlier->file));
    // Stored only once the file is in its place, with the size read from the disk, the same
    // measure that cutStateWith() takes later.
    cuts.set(plan.clipKey, makeCutRecord(plan, run->encoder, QFileInfo(target).size()));
    if (m_scheduleSave)
        m_scheduleSave();
    ++m_done;
    notify();
}

void OutputController::runEnded(const std::shared_ptr<Internal::CutRun>& run)
{
    // The phase ends before the notice, so that listeners see the controller ready for another
    // start. The message of a failed clip stays on.
    endPhase();
    diagnostics::logInfo(QStringLiteral("output.cut"),
                         m_stopRequested ? QStringLiteral("Нарезка остановлена") : QStringLiteral("Нарезка закончена"),
                         LogData {{"clips", m_done}, {"failed", m_failed}, {"ms", millisecondsSince(run->started)}});
    notify();
}

QString OutputController::packagePath() const
{
    return QDir(m_projectFolder).filePath(project::derivedBaseName(cutSource().videoPath) + QStringLiteral(".veskpkg"));
}

QFuture<std::optional<PackageResult>> OutputController::buildPackage(const media::MediaTools& tools)
{
    if (!canStart())
        return QtFuture::makeReadyFuture(std::optional<PackageResult>());
    // The result type is written out because it cannot be deduced from a lambda.
    return afterVideoCheck<std::optional<PackageResult>>(
        QStringLiteral("output.pack"),
        [this, tools](std::optional<QString> problem) { return packUnlessVideoChanged(tools, problem); });
}

QFuture<std::optional<PackageResult>> OutputController::packUnlessVideoChanged(const media::MediaTools& tools,
                                                                               const std::optional<QString>& problem)
{
    auto promise = std::make_shared<QPromise<std::optional<PackageResult>>>();
    promise->start();
    QFuture<std::optional<PackageResult>> future = promise->future();
    // Does not go through packFailed(), which would set the phase to idle in the middle of someone
    // else's run.
    if (m_phase != OutputPhase::idle || m_disposed) {
        if (!m_disposed)
            refuseWhileCutting();
        promise->addResult(std::nullopt);
        promise->finish();
        return future;
    }
    if (problem) {
        packFailed(promise, *problem);
        return future;
    }
    // Refused before anything is cut: the build could never end well.
    for (const project::Clip& clip : m_editor.clips()) {
        if (const std::optional<QString> problem = clipTimesProblem(clip)) {
            packFailed(promise, QStringLiteral("клип %1 не нарезать — %2. Поправьте время фразы.")
                                    .arg(clipNameForMessage(clip), *problem));
            return future;
        }
    }
    // Clips not yet cut are cut first, and the same promise is carried on to the packing.
    if (countClipsToCut(tools.h264Encoder()) > 0) {
        // The video has just been checked: checking it again would make its fingerprint twice.
        startCutRun(tools).then(this, [this, promise](bool ok) {
            // A cut that did not end well has left its own status, so here only the promise is
            // finished, without a package.
            if (ok && !m_disposed) {
                packCutClips(promise);
                return;
            }
            promise->addResult(std::nullopt);
            promise->finish();
        });
    } else {
        packCutClips(promise);
    }
    return future;
}

// Expects the phase to be idle and the clips to be cut. It finishes the promise on its early ways
// out and otherwise leaves that to the background write.
void OutputController::packCutClips(const PackPromise& promise)
{
    const std::vector<project::Clip> clips = m_editor.clips();
    if (clips.empty()) {
        setStatus(QStringLiteral("Клипов нет — отметьте фразы."));
        notify();
        promise->addResult(std::nullopt);
        promise->finish();
        return;
    }
    m_phase = OutputPhase::packing;
    diagnostics::recordBreadcrumb(QStringLiteral("output.pack"), LogData {{"clips", clips.size()}});
    setStatus(std::nullopt);
    notify();
    const auto started = m_scheduler->steadyNow();

    PackageInput input;
    try {
        const project::Project& project = m_editor.project();
        const QFileInfo video(cutSource().videoPath);
        if (!video.isFile())
            throw PackageError(QStringLiteral("видео проекта не найдено."));
        input.videoName = video.fileName();
        input.videoSize = video.size();
        input.videoModified = diagnostics::fileModifiedTime(video.filePath());
        input.eventTitle = project.factTitle();
        input.targetPath = packagePath();
        for (const project::Clip& clip : clips) {
            const project::CutRecord* record = project.cuts().find(clip.record->key);
            // The name goes into a path, so it must be a plain clip file name here too. The throw
            // is caught just below and ends in packFailed().
            if (!record || !isPlainClipFileName(record->file))
                throw PackageError(QStringLiteral("клип «") + clip.text + QStringLiteral("» не нарезан"));
            // The clip's start with its padding, limited at 0 as in planCut() but not rounded: 12
            // with 1.5 before gives 10.5.
            input.clips.push_back({QDir(clipsFolder()).filePath(record->file), clip.record->key,
                                   std::max(0.0, clip.start - clip.padBefore), clip.text,
                                   attachmentDescription(project.factPrefix(), clip.text)});
        }
    } catch (const PackageError& e) {
        packFailed(promise, e.text());
        return;
    }

    // The input is moved into the background job. The continuation takes the future and not its
    // value, so it also runs when the writing threw; result() then throws here, on the
    // controller's side.
    writePackageInBackground(std::move(input))
        .then(this, [this, promise, started](QFuture<PackageResult> done) {
            // After dispose() neither the status nor the phase is touched, but the promise must
            // still finish.
            if (m_disposed) {
                promise->addResult(std::nullopt);
                promise->finish();
                return;
            }
            try {
                const PackageResult result = done.result();
                m_lastPackage = result;
                diagnostics::logInfo(QStringLiteral("output.pack"), QStringLiteral("Пакет собран"),
                                     LogData {{"clips", result.clipCount},
                                              {"bytes", result.bytes},
                                              {"ms", millisecondsSince(started)}});
                endPhase();
                notify();
                promise->addResult(result);
                promise->finish();
            } catch (const PackageError& e) {
                packFailed(promise, e.text(), e.detail());
            } catch (const std::exception& e) {
                // The text of a standard exception is taken to be in the system's 8-bit encoding.
                packFailed(promise, QString::fromLocal8Bit(e.what()));
            } catch (...) {
                packFailed(promise, QStringLiteral("неизвестная ошибка"));
            }
        });
}

// Ends the build completely: status, log, phase, notice and promise. A caller must return after it
// and not finish the promise a second time.
void OutputController::packFailed(const PackPromise& promise, const QString& error, const QString& detail)
{
    setStatus(QStringLiteral("Пакет не собран: ") + error);
    LogData data {{"error", error}};
    if (!detail.isEmpty())
        data["detail"] = detail;
    diagnostics::logError(QStringLiteral("output.pack"), QStringLiteral("Пакет не собран"), data);
    // Set before the notice and the promise, so that whoever hears of the failure can start again
    // at once. setStatus() has already dropped a refusal mark, so endPhase() would add nothing.
    m_phase = OutputPhase::idle;
    notify();
    promise->addResult(std::nullopt);
    promise->finish();
}

void OutputController::stop()
{
    // Set before the kills, so that the ends they cause count as a stop and not as failed clips.
    // The phase changes only when the workers have ended. The writing of a package does not look
    // at this flag and goes on.
    m_stopRequested = true;
    for (const QPointer<QProcess>& process : m_running)
        media::killIfRunning(process);
    if (!m_disposed)
        notify();
}

void OutputController::dispose()
{
    if (m_disposed)
        return;
    // Unlike in the destructor, this comes before m_disposed is set, so listeners get a last
    // notice of the stop; only then are they disconnected. A second call does nothing.
    stop();
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
    delete std::exchange(m_watcher, nullptr);
}

void OutputController::removeStaleParts(const QString& videoPath) const
{
    // Only this controller cuts into the folder, and no cut of it runs now.
    const QDir folder(clipsFolder());
    const QStringList parts = folder.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    if (parts.isEmpty())
        return;
    // Keys come from the present clips and from the stored cut records, so a part left by a clip
    // that is no longer marked is recognised too.
    QSet<QString> keys;
    for (const project::Clip& clip : m_editor.clips())
        if (clip.record)
            keys.insert(clip.record->key);
    for (const auto& [key, record] : m_editor.project().cuts())
        keys.insert(key);
    for (const QString& name : parts) {
        // A part that matches none of the keys for this video is left where it is.
        if (std::any_of(keys.begin(), keys.end(), [&](const QString& key) { return isOwnPartFileName(name, videoPath, key); })) {
            deleteQuietly(folder.filePath(name));
            diagnostics::logInfo(QStringLiteral("output.cut"), QStringLiteral("Недописанный клип удалён"),
                                 LogData {{"file", name}});
        }
    }
}

// A file that is missing or cannot be removed is passed over: the error_code form of remove()
// reports the failure instead of throwing.
void OutputController::deleteQuietly(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

// Measured on the steady clock, so a change of the system time during a run does not distort the
// figure.
qint64 OutputController::millisecondsSince(std::chrono::steady_clock::time_point start) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_scheduler->steadyNow() - start).count();
}

// Silent once disposed, so the callers need not ask for themselves.
void OutputController::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace vantrel::output
