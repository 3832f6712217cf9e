#pragma once

#include "sources/speech_worker.h"
#include "sources/words_files.h"

#include "media/setup/speech_model.h"
#include "project/recognized_word.h"
#include "project/scheduler.h"
#include "project/transcription_phase.h"
#include "project/words_location.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel::sources {

// How a run that ended with "done" is judged.
enum class SpeechEnd { complete, interrupted, trackEnded };

// complete: the duration is unknown or not above 0, or the run came within 15 s of it;
// trackEnded: else, when the run got less than a second further; interrupted otherwise.
SpeechEnd judgeSpeechEnd(std::optional<double> duration, double doneTo, double resumeFrom);

// The main-side driver of speech recognition for one open project: starts a worker per run,
// keeps the words it sends in the partial words file window by window, resumes from that file,
// judges how a run ended and writes the final words file. UI thread only; emits changed() once
// per window and once per phase change.
class TranscriptionRunner : public QObject
{
    Q_OBJECT

public:
    using FinishedHandler = std::function<void(const project::RecognizedWords&)>;

    // duration: the video's duration from its probe, none when unknown.
    TranscriptionRunner(project::WordsLocation location, std::optional<double> duration,
                        std::shared_ptr<RecognizerLauncher> launcher = speechRecognizerLauncher(),
                        std::shared_ptr<project::Scheduler> scheduler = project::Scheduler::system(),
                        QObject* parent = nullptr);
    ~TranscriptionRunner() override;

    // Starts a run, or continues the one whose partial file matches. The open project is saved
    // first. Finishes once the worker has been started (or its start failed, which sets the
    // failed phase); fails with WordsFileError when the partial file cannot be read or
    // rewritten, before the phase changes. Does nothing while running or stopping, while an
    // earlier start is still under way, or after dispose.
    // anew: from the start whatever the partial file holds. The words files from before stay as
    // they are until the run's first window is in (then both go and the new partial file is
    // begun) or its final file is written, so a run that fails or is stopped before that keeps them.
    QFuture<void> start(int audioOrdinal, const FfmpegAudioInput& input, const media::SpeechModelPaths& model,
                        bool anew = false);
    // Asks a running run to stop; a stop asked before the worker is ready reaches it once it is.
    void stop();
    // Ends the runner's life: a running worker is told to stop and is then ignored; no more
    // changed() signals.
    void dispose();

    // Where a run would continue: the partial file's resume point when its header matches.
    // Fails with WordsFileError when the file cannot be read.
    QFuture<std::optional<double>> readResumePoint(const WordsHeader& expected) const;

    // done to / duration in [0, 1], when the duration is known and above 0.
    std::optional<double> progress() const;
    // Whole seconds still to go, after 5 s of a run that has made progress.
    std::optional<qint64> remainingEstimate() const;

    project::TranscriptionPhase phase() const { return m_phase; }
    const std::optional<QString>& error() const { return m_error; }
    double doneTo() const { return m_doneTo; }
    double resumeFrom() const { return m_resumeFrom; }
    int windows() const { return m_windows; }
    const std::optional<double>& duration() const { return m_duration; }
    // The words of the current run, the resumed ones first.
    const project::RecognizedWords& words() const { return m_words; }
    const project::WordsLocation& location() const { return m_location; }
    bool isDisposed() const { return m_disposed; }
    bool isStarting() const { return m_starting; }
    // True from a worker's start until its last message has arrived (workerEnded()).
    bool workerActive() const { return m_replies != nullptr; }

    // Called with the words of a run that finished and whose final file was written.
    void setOnFinished(FinishedHandler handler) { m_onFinished = std::move(handler); }

signals:
    void changed();
    // The worker of a run has sent its last message; also after dispose.
    void workerEnded();

private:
    struct Prepared;

    void beginRun(const Prepared& prepared, int audioOrdinal, const FfmpegAudioInput& input,
                  const media::SpeechModelPaths& model);
    void receive(std::shared_ptr<WorkerReplies> channel, WorkerMessage message);
    // Runs the queued steps of message handling one at a time: none begins before the previous
    // one has returned and the file write it started has finished.
    void drain();
    void handle(const std::shared_ptr<WorkerReplies>& channel, const WorkerMessage& message);
    void onReady(const WorkerReady& ready);
    void onWindow(const WorkerWindow& window);
    void onDone(const WorkerDone& done);
    void onStopped();
    void finishComplete();
    // Runs the write on a pool thread; then the continuation, with the failure text (none on
    // success), as the next step.
    void writeInBackground(std::function<void()> write, std::function<void(std::optional<QString>)> then);
    // detail: what the worker's program said, for the log only.
    void fail(const QString& stage, const QString& message, const QString& detail = {});
    void dropHeaderOnlyFile();
    void closeChannels();
    void notify();
    void stopStopwatch();
    qint64 elapsedMs() const;

    project::WordsLocation m_location;
    std::optional<double> m_duration;
    std::shared_ptr<RecognizerLauncher> m_launcher;
    std::shared_ptr<project::Scheduler> m_scheduler;

    project::TranscriptionPhase m_phase = project::TranscriptionPhase::idle;
    double m_doneTo = 0;
    double m_resumeFrom = 0;
    project::RecognizedWords m_words;
    std::optional<QString> m_error;
    int m_windows = 0;
    FinishedHandler m_onFinished;
    bool m_disposed = false;
    bool m_starting = false;

    std::shared_ptr<WorkerReplies> m_replies;
    std::shared_ptr<RecognizerControl> m_control;
    bool m_stopPending = false;   // stop asked before "ready"
    bool m_windowWriteFailed = false; // later windows of the run stay out of the file
    // A run anew writes its header with its first window; until then the old files stand.
    std::optional<WordsHeader> m_pendingHeader;

    std::deque<std::function<void()>> m_steps;
    bool m_stepRunning = false;
    bool m_writing = false;

    std::optional<std::chrono::steady_clock::time_point> m_stopwatchStart;
    std::optional<std::chrono::steady_clock::time_point> m_stopwatchEnd;
};

} // namespace vantrel::sources
