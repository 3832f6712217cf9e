#pragma once

#include "media/tools/media_tools.h"
#include "output/cut_args.h"
#include "output/cut_source.h"
#include "output/cut_state.h"
#include "output/cut_states.h"
#include "output/output_editor.h"
#include "output/output_phase.h"
#include "output/package_result.h"
#include "output/planned_cut.h"
#include "project/clip.h"
#include "project/cut_record.h"
#include "project/scheduler.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;

namespace vantrel::output {

struct GopFinding;

namespace Internal {
struct CutRun;
struct GopLook;

// Everything a cut state depends on besides the clip itself and its file.
struct CutInputs {
    std::optional<quint64> clips; // the editor's revision; none: unknown, never the same
    quint64 cuts = 0;
    quint64 files = 0;
    project::CutMode mode = project::CutMode::exact;
    double padBefore = 0;
    double padAfter = 0;
    CutSource source;
    std::optional<QString> encoder;

    bool sameAs(const CutInputs& other) const;
};
} // namespace Internal

// Cuts the clips of one open project into MP4 files and packs them. Lives on the UI thread
// from the opening of the project screen to its closing; emits changed() whenever its state
// moves. After dispose() (or destruction) nothing of a running cut reaches it or the project.
class OutputController : public QObject
{
    Q_OBJECT
public:
    // The scheduler's clocks give the cut records' times and the logged durations.
    OutputController(OutputEditor editor, std::function<void()> scheduleSave, std::function<CutSource()> cutSource,
                     QString projectFolder,
                     std::shared_ptr<project::Scheduler> scheduler = project::Scheduler::system(),
                     QObject* parent = nullptr);
    ~OutputController() override;

    OutputPhase phase() const { return m_phase; }
    int total() const { return m_total; }
    int done() const { return m_done; }
    int failed() const { return m_failed; }
    const std::optional<QString>& status() const { return m_status; }
    // The status explains how the run goes (fast cut done exactly) rather than what failed.
    bool statusIsNote() const { return m_statusIsNote; }
    // What the outside program said about a failed clip, as it said it: the details of the status.
    const std::optional<QString>& statusDetail() const { return m_statusDetail; }
    const std::optional<PackageResult>& lastPackage() const { return m_lastPackage; }
    bool stopRequested() const { return m_stopRequested; }
    int runningProcesses() const;
    const QString& projectFolder() const { return m_projectFolder; }

    // The getter's source, with what the look at its groups of pictures found.
    CutSource cutSource() const;
    QString clipsFolder() const;
    PlannedCut planCut(const project::Clip& clip) const;
    project::CutRecord makeCutRecord(const PlannedCut& plan, const QString& encoder, qint64 size) const;
    CutState cutStateOfClip(const project::Clip& clip, const std::optional<QString>& encoder) const;
    int countClipsToCut(const std::optional<QString>& encoder) const;
    // The clips with their cut states, for showing. Worked out again, once, only when something
    // they depend on has changed since the last call: the clips, the cut records, the cut mode,
    // the pads, the video and its audio track, the encoder, the files of the clips folder. A
    // change of those files is told through changed().
    std::shared_ptr<const CutStates> cutStates(const std::optional<QString>& encoder);

    // One cut run; true when it was not stopped and no clip failed (also when nothing was due).
    // Refused, with the status saying why, when the file at the project's video path is no longer
    // the video the project was made for.
    QFuture<bool> cutClips(const media::MediaTools& tools);

    // Cuts what is due, then writes the intake package in a worker; none when refused or failed
    // (the status says why), as when the project's video is no longer the one it was made for.
    QFuture<std::optional<PackageResult>> buildPackage(const media::MediaTools& tools);
    // <project folder>/<video base name>.veskpkg
    QString packagePath() const;

    // Terminates the running ffmpeg children; returns at once.
    void stop();
    // stop(), then drops every listener; the controller is inert afterwards.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    static void deleteQuietly(const QString& path);

signals:
    void changed();

private:
    friend struct Internal::CutRun;

    void notify();
    bool canStart() const { return m_phase == OutputPhase::idle && !m_disposed; }
    // A start that meets a run or a build begun by an earlier start (both waited for the same
    // look, or the same check of the video) is told in the status line, never dropped unsaid.
    void refuseWhileCutting();
    // None when the file at the project's video path is the recorded video; else why not, for
    // the status, logged under op. Ready at once unless the fingerprint has to be made.
    QFuture<std::optional<QString>> recordedVideoProblem(const QString& op);
    // next with the answer of recordedVideoProblem, at once when it is ready; no run or build
    // starts meanwhile. A start while the check runs waits for its answer, after the start that
    // began it.
    template <typename R>
    QFuture<R> afterVideoCheck(const QString& op, std::function<QFuture<R>(std::optional<QString>)> next);
    QFuture<bool> cutUnlessVideoChanged(const media::MediaTools& tools, const std::optional<QString>& problem);
    QFuture<bool> startCutRun(const media::MediaTools& tools);
    QFuture<std::optional<PackageResult>> packUnlessVideoChanged(const media::MediaTools& tools,
                                                                 const std::optional<QString>& problem);
    QString expectedEncoder(const CutSource& source, const std::optional<QString>& encoder) const;
    PlannedCut planCut(const project::Clip& clip, const QString& videoPath) const;
    project::CutRecord plannedRecord(const PlannedCut& plan, const QString& encoder, qint64 size, int audioOrdinal) const;
    // The clip's state against a cut source and an expected encoder fetched once for many clips;
    // the stored file's path when it exists.
    CutState cutStateWith(const project::Clip& clip, const CutSource& source, const QString& encoder,
                          QString* existingFile = nullptr) const;
    void watchClipFiles(const QStringList& files);
    void clipFilesChanged();
    qint64 millisecondsSince(std::chrono::steady_clock::time_point start) const;
    void workerStep(const std::shared_ptr<Internal::CutRun>& run);
    // False when the clip failed before its process could start.
    bool cutOneClip(const std::shared_ptr<Internal::CutRun>& run, const PlannedCut& plan);
    void startCut(const std::shared_ptr<Internal::CutRun>& run, const PlannedCut& plan, const CutSource& source,
                  const QString& part, const std::optional<KeyFrame>& keyFrame);
    // The error goes to the log; the reason (the error when empty) to the status, and the detail
    // (the error when empty) to the status's details.
    void clipFailed(const PlannedCut& plan, int code, const QString& error, QString reason = {},
                    const QString& detail = {});
    void clipSucceeded(const std::shared_ptr<Internal::CutRun>& run, const PlannedCut& plan, const QString& part);
    void runEnded(const std::shared_ptr<Internal::CutRun>& run);
    // What a cut killed with the program left in the clips folder.
    void removeStaleParts(const QString& videoPath) const;
    using PackPromise = std::shared_ptr<QPromise<std::optional<PackageResult>>>;
    void packCutClips(const PackPromise& promise);
    // detail: the system's own text and code, for the log only.
    void packFailed(const PackPromise& promise, const QString& error, const QString& detail = {});

    OutputEditor m_editor;
    std::function<void()> m_scheduleSave;
    std::function<CutSource()> m_cutSource;
    QString m_projectFolder;
    std::shared_ptr<project::Scheduler> m_scheduler;

    OutputPhase m_phase = OutputPhase::idle;
    int m_total = 0;
    int m_done = 0;
    int m_failed = 0;
    void setStatus(std::optional<QString> text, bool isNote = false);
    // Back to idle when a run or a build ends.
    void endPhase();

    std::optional<QString> m_status;
    bool m_statusIsNote = false;
    bool m_statusIsRefusal = false; // a start refused while the run it met was under way
    std::optional<QString> m_statusDetail;
    std::optional<PackageResult> m_lastPackage;
    bool m_stopRequested = false;
    bool m_disposed = false;
    bool m_videoCheckRunning = false; // a fingerprint made before a run or a build
    std::vector<std::function<void(const std::optional<QString>&)>> m_afterVideoCheck;
    std::vector<QPointer<QProcess>> m_running;

    // A fast copy of a video with open groups of pictures is cut otherwise: looked at once for the
    // video, before its first fast run and when its cut states are first shown.
    bool gopsPending(project::CutMode mode, const CutSource& source) const;
    // What the look found for this video; none before it ended or for another video.
    const GopFinding* gopFinding(const QString& video) const;
    void lookAtGops(const media::MediaTools& tools, const CutSource& source, std::function<void(bool)> then);
    std::shared_ptr<Internal::GopLook> m_gops;

    std::shared_ptr<const CutStates> m_cutStates;
    Internal::CutInputs m_cutInputs;
    // Made by the first cutStates(): the project folder (for the clips folder coming and going),
    // the clips folder and the clip files of the records.
    QFileSystemWatcher* m_watcher = nullptr;
    bool m_clipsFolderSeen = false;
    quint64 m_filesRevision = 0;
    bool m_filesNotifyQueued = false;
};

} // namespace vantrel::output
