/*
 * Runs one speech recognition at a time: it reads or resets the partial words file, launches a
 * worker, appends the recognized windows to disk and writes the final words. Control goes from
 * start to a preparation on a pool thread, then to beginRun on the UI thread, after which worker
 * messages pass through receive, drain and handle. File writes also run on the pool, and m_writing
 * holds later messages in m_steps until the pending write has ended. Background closures work on
 * copies, and their results are applied to the runner back on the UI thread. A normal run releases
 * its channel at the worker's exit message, not at the change of phase.
 */
#include "sources/transcription_runner.h"
#include "sources/speech_worker_run.h"

#include "diagnostics/log.h"
#include "foundation/current_open_project.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/formatters.h"
#include "media/tools/ffmpeg_reason.h"
#include "media/worker_run.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

namespace vantrel::sources {

using project::RecognizedWords;
using project::TranscriptionPhase;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kOp = "speech.run";

// Rounds to the nearest second for the log, with halves away from zero: 12.5 gives 13.
qint64 wholeSeconds(double seconds)
{
    return std::llround(seconds);
}

// An unknown duration is logged as null, so it cannot be mistaken for a length of zero.
Json durationSeconds(const std::optional<double>& duration)
{
    return duration ? Json(wholeSeconds(*duration)) : Json(nullptr);
}

// Rethrows the exception only to sort it by type, and the last handler catches whatever is left,
// so some text comes back in each case. The pointer must not be null, as rethrowing a null
// exception_ptr is undefined.
QString textOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const foundation::UserFacingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return foundation::exceptionText(e);
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

// What the exception itself said, when the message does not hold it (the system's English).
QString detailOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // An empty string means there is nothing to add, and fail then leaves the "detail" key out
        // of the log record.
        return QString();
    }
}

// Runs the work on a pool thread, then hands its result to the continuation on the UI thread
// unless the runner is gone by then. (A continuation with the runner as its context would check
// the runner from the pool thread.)
template <typename Work, typename Then>
void inBackground(QPointer<QObject> guard, Work work, Then then)
{
    // Nothing here catches an exception from the work, so the work has to turn its own failures
    // into a value, as both callers do.
    QThreadPool::globalInstance()->start([guard = std::move(guard), work = std::move(work), then = std::move(then)] {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, then, result = std::move(result)]() mutable {
                // This check is what lets the continuations capture a bare this.
                if (guard)
                    then(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace

// Decides what the end of the audio means. With a duration of 600, reaching 590 is complete, since
// the last 15 seconds are allowed to be missing. Stopping at 300 after starting from 0 is
// interrupted. Resuming at 300 and still standing at 300 is trackEnded: a second attempt found
// less than a second of further audio. An unknown or non-positive duration leaves nothing to
// compare with and counts as complete.
SpeechEnd judgeSpeechEnd(std::optional<double> duration, double doneTo, double resumeFrom)
{
    if (!duration || *duration <= 0 || doneTo >= *duration - 15)
        return SpeechEnd::complete;
    return doneTo - resumeFrom < 1 ? SpeechEnd::trackEnded : SpeechEnd::interrupted;
}

// What start finds in the partial words file.
struct TranscriptionRunner::Prepared {
    std::optional<QString> restartReason; // "no_header", "header_mismatch"; none when no file was read or it matched
    // Stays 0 unless a partial file with a matching header was read.
    double resumePoint = 0;
    RecognizedWords words;
    std::optional<WordsHeader> pendingHeader; // a run anew: written with the first window
    // Caught on the pool thread and handed to the caller through the future that start returned.
    std::exception_ptr failure;
};

TranscriptionRunner::TranscriptionRunner(project::WordsLocation location, std::optional<double> duration,
                                         std::shared_ptr<RecognizerLauncher> launcher,
                                         std::shared_ptr<project::Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      m_location(std::move(location)),
      m_duration(duration),
      m_launcher(std::move(launcher)),
      m_scheduler(std::move(scheduler))
{
}

TranscriptionRunner::~TranscriptionRunner()
{
    dispose();
    // dispose leaves the channel open while a run is active, and does nothing at all on a second
    // call, so the destructor closes whatever is still held.
    if (m_replies)
        m_replies->close();
}

// Returns a finished future and changes nothing when the runner is disposed, starting or active.
// Otherwise the future finishes once preparation is over and beginRun has returned, not when
// recognition ends. A failed preparation arrives as the future's exception, while a failed launch
// shows only in the phase and the error text.
QFuture<void> TranscriptionRunner::start(int audioOrdinal, const FfmpegAudioInput& input,
                                         const media::SpeechModelPaths& model, bool anew)
{
    if (m_disposed || m_starting || m_phase == TranscriptionPhase::running || m_phase == TranscriptionPhase::stopping)
        return QtFuture::makeReadyFuture();
    // A second start arriving while this one reads the partial file finds m_starting and does
    // nothing, so two workers never write one file.
    m_starting = true;
    m_error.reset();
    m_words.clear();
    m_windows = 0;

    WordsHeader header;
    header.audioOrdinal = audioOrdinal;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> started = promise->future();

    // Runs on a pool thread, so it captures copies and touches no member of the runner.
    const auto prepare = [location = m_location, header, anew] {
        Prepared out;
        // A run anew leaves the disk alone for now. Its header travels on to onWindow, so a run
        // that fails before its first window does not cost the user the earlier words.
        if (anew) {
            out.pendingHeader = header;
            return out;
        }
        try {
            const std::optional<PartialWords> read = readPartialWords(location);
            if (read && read->header && header.matches(*read->header)) {
                // The run will append its windows to this same file, so a needed repair has to be
                // done before the worker starts.
                if (read->needsRepair())
                    repairPartialWords(location, *read);
                out.resumePoint = read->resumePoint;
                out.words = read->words;
            } else {
                // When nothing was read there is no restart to explain, and the reason stays
                // empty.
                if (read)
                    out.restartReason = read->header ? QStringLiteral("header_mismatch") : QStringLiteral("no_header");
                writePartialHeader(location, header);
            }
        } catch (...) {
            out.failure = std::current_exception();
        }
        return out;
    };
    QPointer<QObject> guard(this);
    const auto afterSave = [this, guard, promise, prepare, audioOrdinal, input, model](QFuture<void> saved) {
        try {
            // The save has already finished when this runs, so the call does not block; it is here
            // to rethrow the exception of a failed save.
            saved.waitForFinished();
        } catch (...) {
            // The document logs its own failed save; recognition goes on regardless.
        }
        // With the runner gone the promise is never finished by hand; Qt cancels the returned
        // future when the last copy of the promise is destroyed.
        if (!guard)
            return;
        inBackground(guard, prepare, [this, promise, audioOrdinal, input, model](Prepared prepared) {
            // Cleared before the outcome is looked at, because after a failed preparation a flag
            // left set would turn away each later start.
            m_starting = false;
            if (prepared.failure) {
                promise->setException(prepared.failure);
            } else if (!m_disposed) {
                beginRun(prepared, audioOrdinal, input, model);
            }
            promise->finish();
        });
    };

    // Saved first, so that what was edited before a long run is on disk.
    const std::shared_ptr<foundation::OpenProject> open = foundation::currentOpenProject();
    QFuture<void> saved = open ? open->saveNow() : QtFuture::makeReadyFuture();
    // The application object as context brings the continuation to the UI thread. The continuation
    // takes the QFuture itself, since one without that parameter would be skipped after a failed
    // save.
    saved.then(QCoreApplication::instance(), afterSave);
    return started;
}

// Resets the state of the run, announces the running phase and only then launches the worker. An
// exception from the launcher ends in the failed phase and does not reach the caller.
void TranscriptionRunner::beginRun(const Prepared& prepared, int audioOrdinal, const FfmpegAudioInput& input,
                                   const media::SpeechModelPaths& model)
{
    if (prepared.restartReason)
        diagnostics::logInfo(kOp, QStringLiteral("Начатая расшифровка другим способом — заново"),
                             {{"reason", *prepared.restartReason}});
    m_words = prepared.words;
    // m_resumeFrom stays fixed during the run while m_doneTo moves on, so their difference is the
    // audio covered by this run alone.
    m_doneTo = m_resumeFrom = prepared.resumePoint;
    const int threads = recognizerThreads();
    diagnostics::logInfo(kOp,
                         m_resumeFrom > 0 ? QStringLiteral("Распознавание продолжено")
                                          : QStringLiteral("Распознавание начато"),
                         {{"model", "gigaam-v2-ru"},
                          {"audio_ordinal", audioOrdinal},
                          {"threads", threads},
                          {"resume_from", wholeSeconds(m_resumeFrom)},
                          {"duration_s", durationSeconds(m_duration)}});
    diagnostics::recordBreadcrumb(kOp, {{"resume_from", wholeSeconds(m_resumeFrom)}});

    // With a control left over from an earlier run, stop would address that worker instead of
    // setting m_stopPending for the new one.
    m_control.reset();
    m_stopPending = false;
    m_windowWriteFailed = false;
    m_pendingHeader = prepared.pendingHeader;
    m_phase = TranscriptionPhase::running;
    m_stopwatchStart = m_scheduler->steadyNow();
    m_stopwatchEnd.reset();
    notify();
    // The stopping phase is let through on purpose: a stop requested by a listener is kept in
    // m_stopPending and reaches the worker once it is ready.
    if (m_disposed || (m_phase != TranscriptionPhase::running && m_phase != TranscriptionPhase::stopping))
        return; // a listener ended it

    // An earlier run may have ended its phase before its exit message was handled. Closing its
    // channel keeps late messages out of this run.
    if (m_replies)
        m_replies->close();
    QPointer<TranscriptionRunner> self(this);
    // The receiver has to know which channel it serves, but capturing the shared pointer would
    // make the channel own itself. The weak pointer sits in a shared holder because it can only be
    // filled after the channel exists.
    auto channel = std::make_shared<std::weak_ptr<WorkerReplies>>();
    auto replies = std::make_shared<WorkerReplies>([self, channel](WorkerMessage message) {
        if (self)
            self->receive(channel->lock(), std::move(message));
    });
    *channel = replies;
    // Set before the launch, because handle ignores messages whose channel is not m_replies.
    m_replies = replies;

    RecognizerStartRequest request;
    request.input = input;
    request.model = model;
    request.threads = threads;
    request.startAt = m_resumeFrom;
    try {
        m_launcher->start(request, replies);
    } catch (...) {
        // The launch threw, so the channel is dropped by hand; closeChannels would also emit
        // workerEnded.
        m_replies->close();
        m_replies.reset();
        fail(QStringLiteral("spawn"), textOf(std::current_exception()), detailOf(std::current_exception()));
    }
}

// Only requests the stop. The phase becomes idle when WorkerStopped is handled, and windows that
// arrive before that are still kept and written.
void TranscriptionRunner::stop()
{
    if (m_phase != TranscriptionPhase::running)
        return;
    m_phase = TranscriptionPhase::stopping;
    if (m_control)
        m_control->stop();
    else
        m_stopPending = true; // delivered at "ready"
    notify();
}

// Silences the runner without waiting for the worker. During a run the channel stays open, so that
// handle can still stop a worker that becomes ready late and can emit workerEnded at its exit.
// Only changed is disconnected here, so listeners of workerEnded still hear it.
void TranscriptionRunner::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_control)
        m_control->stop();
    if (m_phase != TranscriptionPhase::running && m_phase != TranscriptionPhase::stopping)
        closeChannels();
    disconnect(this, &TranscriptionRunner::changed, nullptr, nullptr);
}

// Only reads: repairing the file or writing a new header is left to start. There is no value when
// nothing was read or the header does not match the expected one. The closure holds copies and
// does not depend on the runner staying alive.
QFuture<std::optional<double>> TranscriptionRunner::readResumePoint(const WordsHeader& expected) const
{
    return media::runInWorker([location = m_location, expected] {
        const std::optional<PartialWords> read = readPartialWords(location);
        std::optional<double> point;
        if (read && read->header && expected.matches(*read->header))
            point = read->resumePoint;
        return point;
    });
}

std::optional<double> TranscriptionRunner::progress() const
{
    if (!m_duration || *m_duration <= 0)
        return std::nullopt;
    // A window may end past the stated duration, so 610 of 600 is shown as 1.0.
    return std::clamp(m_doneTo / *m_duration, 0.0, 1.0);
}

// Estimates the seconds left from the speed of this run only, as the stopwatch knows nothing of
// earlier runs. With a duration of 600, a resume at 100, 200 reached and 20 seconds elapsed, it
// gives 400 * 20 / 100 = 80. There is no value during the first 5 seconds or before any progress.
std::optional<qint64> TranscriptionRunner::remainingEstimate() const
{
    const double progressed = m_doneTo - m_resumeFrom;
    const qint64 elapsed = elapsedMs();
    if (!m_duration || elapsed < 5000 || progressed <= 0)
        return std::nullopt;
    return std::llround((*m_duration - m_doneTo) * (double(elapsed) / 1000) / progressed);
}

// Turns the message into a queued step, so that messages and the continuations of file writes
// share one order.
void TranscriptionRunner::receive(std::shared_ptr<WorkerReplies> channel, WorkerMessage message)
{
    m_steps.push_back([this, channel = std::move(channel), message = std::move(message)] { handle(channel, message); });
    drain();
}

// Runs steps one at a time until the queue is empty or a step begins a file write. The
// continuation of that write clears m_writing and calls drain again.
void TranscriptionRunner::drain()
{
    // A step that spins a nested event loop (a modal dialog opened from changed() or from the
    // finished handler) lets later messages arrive here; they wait until it has returned.
    while (!m_stepRunning && !m_writing && !m_steps.empty()) {
        // Taken out of the queue before it runs, since a step can add to m_steps while it is
        // executing.
        const std::function<void()> step = std::move(m_steps.front());
        m_steps.pop_front();
        m_stepRunning = true;
        try {
            step();
        } catch (...) {
            // Without this reset an exception would leave the flag set, and no later step would
            // ever run.
            m_stepRunning = false;
            throw;
        }
        m_stepRunning = false;
    }
}

void TranscriptionRunner::handle(const std::shared_ptr<WorkerReplies>& channel, const WorkerMessage& message)
{
    const bool isExit = std::holds_alternative<WorkerExit>(message);
    // A message from a replaced channel belongs to an earlier run and must not touch this one; its
    // exit merely closes that old channel.
    if (!channel || channel != m_replies) {
        if (isExit && channel)
            channel->close();
        return;
    }
    // After dispose just two messages matter: a late ready, whose worker is told to stop at once,
    // and the exit, which releases the channel.
    if (m_disposed) {
        if (const auto* ready = std::get_if<WorkerReady>(&message)) {
            if (ready->control)
                ready->control->stop();
        } else if (isExit) {
            closeChannels();
        }
        return;
    }
    if (isExit) {
        // An exit is a failure only if the run has not ended. One posted right after WorkerDone
        // waits in the queue until the final write has set the phase, so it is not taken for a
        // crash.
        if (m_phase == TranscriptionPhase::running || m_phase == TranscriptionPhase::stopping)
            fail(QStringLiteral("exit"), QStringLiteral("распознавание прервалось без объяснения"));
        closeChannels();
        return;
    }
    if (const auto* ready = std::get_if<WorkerReady>(&message)) {
        onReady(*ready);
    } else if (const auto* window = std::get_if<WorkerWindow>(&message)) {
        onWindow(*window);
    } else if (const auto* done = std::get_if<WorkerDone>(&message)) {
        // Stopped before onDone, so the time spent writing the final words is not counted as
        // recognition time.
        stopStopwatch();
        onDone(*done);
    } else if (std::holds_alternative<WorkerStopped>(message)) {
        stopStopwatch();
        onStopped();
    } else if (const auto* error = std::get_if<WorkerError>(&message)) {
        fail(error->stage, error->message, error->detail);
    }
}

void TranscriptionRunner::onReady(const WorkerReady& ready)
{
    m_control = ready.control;
    diagnostics::logInfo(QStringLiteral("speech.engine"), QStringLiteral("Движок распознавания готов"),
                         {{"ort_version", ready.ortVersion ? Json(*ready.ortVersion) : Json(nullptr)}});
    if (m_stopPending && m_control) {
        m_stopPending = false;
        m_control->stop();
    }
}

// Adds the window to memory and tells listeners first, then writes it to disk. Messages after it
// wait until that write has ended.
void TranscriptionRunner::onWindow(const WorkerWindow& window)
{
    m_words.insert(m_words.end(), window.words.begin(), window.words.end());
    m_doneTo = window.end;
    ++m_windows;
    notify();
    if (m_windowWriteFailed)
        return; // the file keeps no gap: it ends before the window that failed
    // The run is under way: the words from before give way to its own partial file.
    const std::optional<WordsHeader> header = std::exchange(m_pendingHeader, std::nullopt);
    writeInBackground(
        [location = m_location, window, header] {
            // Filled only for the first window of a run anew: the old files go, the header opens
            // the new partial file, and the window follows it. Later windows are just appended.
            if (header) {
                deleteWordsFiles(location);
                writePartialHeader(location, *header);
            }
            appendPartialWindow(location, window.words, window.start, window.end);
        },
        [this](std::optional<QString> failure) {
            if (!failure)
                return;
            // Windows already on their way still reach m_words, but none of them is written any
            // more.
            m_windowWriteFailed = true;
            if (m_control)
                m_control->stop();
            fail(QStringLiteral("write"), QStringLiteral("расшифровка не записывается: ") + *failure);
        });
}

// WorkerDone says only that the audio ran out. judgeSpeechEnd decides whether that is the true end
// or a break to be reported as a failure.
void TranscriptionRunner::onDone(const WorkerDone& done)
{
    QStringList tail;
    for (const QString& line : done.ffmpeg)
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty())
            tail << trimmed;

    const SpeechEnd end = judgeSpeechEnd(m_duration, m_doneTo, m_resumeFrom);
    // This outcome and trackEnded are returned only for a known positive duration, so m_duration
    // may be dereferenced in both branches.
    if (end == SpeechEnd::interrupted) {
        diagnostics::logWarn(kOp, QStringLiteral("Звук кончился раньше видео — распознавание прервано"),
                             Json {{"done_to", wholeSeconds(m_doneTo)},
                                   {"duration_s", wholeSeconds(*m_duration)},
                                   {"windows", m_windows},
                                   {"ms", elapsedMs()},
                                   {"error", tail.join(QStringLiteral(" | "))}});
        QString text = QStringLiteral("звук кончился на %1 из %2 — ffmpeg перестал его отдавать")
                           .arg(foundation::formatClock(m_doneTo), foundation::formatClock(*m_duration));
        // ffmpeg's own line is English and stays in the log; only a meaning the program knows is told.
        if (const std::optional<QString> reason = media::ffmpegInputReason(tail))
            text += QStringLiteral(" (%1)").arg(*reason);
        text += QStringLiteral(". Так бывает при сбое чтения по сети. Распознанное сохранено, «Продолжить» дочитает "
                               "остальное; если дорожка на самом деле короче видео, продолжение это покажет и "
                               "закончит распознавание.");
        // Set directly, because fail would add an error record to the warning just logged.
        m_error = text;
        m_phase = TranscriptionPhase::failed;
        notify();
        return;
    }
    if (end == SpeechEnd::trackEnded) {
        diagnostics::logInfo(kOp, QStringLiteral("Дальше звука нет — дорожка короче видео"),
                             {{"done_to", wholeSeconds(m_doneTo)}, {"duration_s", wholeSeconds(*m_duration)}});
    }
    finishComplete();
}

// The phase stays as it was until the final file is written; only then do listeners see done and
// the finished handler get its own copy of the words. These include the ones resumed from the
// partial file.
void TranscriptionRunner::finishComplete()
{
    writeInBackground([location = m_location, words = m_words] { writeFinalWords(location, words); },
                      [this](std::optional<QString> failure) {
                          if (failure) {
                              fail(QStringLiteral("write"), QStringLiteral("готовая расшифровка не записалась: ") + *failure);
                              return;
                          }
                          // Counts only this run's audio, to match the stopwatch. For 600 seconds
                          // done in 60000 ms, 60000 / 600 = 100 is logged as an rtf of 0.1; a run
                          // that added no audio logs null.
                          const double audio = m_doneTo - m_resumeFrom;
                          const qint64 ms = elapsedMs();
                          diagnostics::logInfo(
                              kOp, QStringLiteral("Распознавание закончено"),
                              {{"words", qint64(m_words.size())},
                               {"windows", m_windows},
                               {"audio_s", wholeSeconds(audio)},
                               {"ms", ms},
                               {"rtf", audio > 0 ? Json(double(std::llround(double(ms) / audio)) / 1000) : Json(nullptr)}});
                          m_phase = TranscriptionPhase::done;
                          notify();
                          // Checked again because a listener of changed may have disposed the
                          // runner a moment ago.
                          if (m_onFinished && !m_disposed)
                              m_onFinished(RecognizedWords(m_words));
                      });
}

// Leaves the partial file alone, so a later start can resume from what was written.
void TranscriptionRunner::onStopped()
{
    diagnostics::logInfo(kOp, QStringLiteral("Распознавание остановлено"),
                         {{"done_to", wholeSeconds(m_doneTo)}, {"windows", m_windows}});
    // After a failed write the runner asked for this stop itself; the failure stays on screen.
    if (m_phase == TranscriptionPhase::failed)
        return;
    m_phase = TranscriptionPhase::idle;
    notify();
}

// Runs a write on the pool and passes its error text to the continuation, or no value on success.
// It is called from within a step, and m_writing is set before that step returns, so drain finds
// the flag and starts nothing else.
void TranscriptionRunner::writeInBackground(std::function<void()> write,
                                            std::function<void(std::optional<QString>)> then)
{
    m_writing = true;
    const auto attempt = [write = std::move(write)]() -> std::optional<QString> {
        try {
            write();
            return std::nullopt;
        } catch (...) {
            return textOf(std::current_exception());
        }
    };
    // The runner itself is the guard: if it is destroyed meanwhile, the write still completes but
    // its continuation is dropped.
    inBackground(this, attempt, [this, then = std::move(then)](std::optional<QString> failure) {
        // The write's own continuation goes before any message that arrived meanwhile.
        m_writing = false;
        m_steps.push_front([then, failure] { then(failure); });
        // If a step is still inside a nested event loop, this call returns at once and the outer
        // drain picks the continuation up.
        drain();
    });
}

// Common end of a failed run: fixes the elapsed time, logs, and publishes the message. While the
// runner is alive the channel stays open until the worker's exit arrives.
void TranscriptionRunner::fail(const QString& stage, const QString& message, const QString& detail)
{
    stopStopwatch();
    Json data {{"stage", stage}, {"error", message}};
    if (!detail.isEmpty())
        data["detail"] = detail;
    diagnostics::logError(kOp, QStringLiteral("Распознавание не удалось"), data);
    // A header still pending means this run has written nothing, so the files on disk are from
    // before and must stay.
    if (m_windows == 0 && m_resumeFrom == 0 && !m_pendingHeader)
        dropHeaderOnlyFile();
    m_error = message;
    m_phase = TranscriptionPhase::failed;
    // A write that fails after dispose can lead here. Nobody is left to notify, so the channel is
    // closed without waiting for the exit.
    if (!m_disposed)
        notify();
    else
        closeChannels();
}

void TranscriptionRunner::dropHeaderOnlyFile()
{
    // The run rewrote the partial file and then failed before its first window: the file holds
    // its header alone, which would offer to continue from 0. No write of this run is pending.
    try {
        deletePartialWords(m_location);
    } catch (const WordsFileError& error) {
        // Only logged, so that fail goes on to report the error that ended the run.
        diagnostics::logWarn(kOp, QStringLiteral("Пустая начатая расшифровка не удалилась"), {{"error", error.message()}});
    }
}

// May be called repeatedly: workerEnded is emitted only if a channel was held. Both pointers are
// cleared before the signal, so a slot that calls back finds no active worker.
void TranscriptionRunner::closeChannels()
{
    const bool active = m_replies != nullptr;
    if (m_replies)
        m_replies->close();
    m_replies.reset();
    m_control.reset();
    if (active)
        emit workerEnded();
}

// A directly connected slot runs inside this call and may call stop or dispose, so code that
// follows has to check the state again, as beginRun does.
void TranscriptionRunner::notify()
{
    if (!m_disposed)
        emit changed();
}

// The first call fixes the end time. A final write that fails after WorkerDone therefore does not
// lengthen the run.
void TranscriptionRunner::stopStopwatch()
{
    if (m_stopwatchStart && !m_stopwatchEnd)
        m_stopwatchEnd = m_scheduler->steadyNow();
}

// Measures up to now while the run is active and up to the fixed end afterwards; before the first
// run it is 0.
qint64 TranscriptionRunner::elapsedMs() const
{
    if (!m_stopwatchStart)
        return 0;
    const auto end = m_stopwatchEnd ? *m_stopwatchEnd : m_scheduler->steadyNow();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - *m_stopwatchStart).count();
}

} // namespace vantrel::sources
