/*
 * Extracts one subtitle track of a video as cues, with live progress, and delivers one result or
 * one error through a future. It first tries the file's cue index and starts ffmpeg only when that
 * yields nothing. ffmpeg writes the track to stdout, which is gathered whole and also fed to an
 * incremental parser for the live count, while stderr carries both progress and errors. After a
 * clean exit the whole output is parsed on a pool thread, cached as SRT and then delivered. The
 * job's state changes in its own handlers and continuations, and the first call of succeed or fail
 * settles the outcome.
 */
#include "sources/subtitle_extract_job.h"

#include "sources/mkv_cue_subtitles.h"
#include "sources/subtitle_files.h"

#include "foundation/file_error_reason_qt.h"
#include "sources/subtitle_cache.h"
#include "sources/subtitle_load_error.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "foundation/child_processes.h"
#include "media/tools/ffmpeg_reason.h"
#include "media/tools/kill_if_running.h"
#include "media/tools/own_group.h"
#include "project/project_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vantrel::sources {

namespace {

const QString kOp = QStringLiteral("subtitles.load");
constexpr int kErrorTailLines = 20;
constexpr qint64 kLiveParseGapMs = 500;
constexpr int kProgressRecordEverySeconds = 30;

qint64 steadyMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bad bytes become U+FFFD instead of failing. The decoder keeps no state between calls, so it
// suits whole lines and the complete output, not chunks cut at random places.
QString decodeReplacing(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace

SubtitleExtractJob::SubtitleExtractJob(media::MediaTools tools, QString videoPath, int ordinal,
                                       std::optional<QString> codecName, QString cacheFolder, double startTime,
                                       QObject* parent)
    : QObject(parent),
      m_tools(std::move(tools)),
      m_videoPath(std::move(videoPath)),
      m_ordinal(ordinal),
      m_codecName(std::move(codecName)),
      m_cacheFolder(std::move(cacheFolder)),
      m_startTime(startTime),
      m_clock(steadyMicros)
{
    // The same codec name later picks ffmpeg's output format, so the live parser and the final
    // parser chosen by this flag match what ffmpeg writes.
    m_assOutput = subtitleExtractFormat(m_codecName) == QLatin1String("ass");
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, &SubtitleExtractJob::onTick);
}

SubtitleExtractJob::~SubtitleExtractJob()
{
    // A job dropped while ffmpeg runs must not leave the child behind.
    if (m_process) {
        // Disconnecting comes first because waitForFinished can emit finished, which would run
        // onFinished on an object being destroyed. The wait is limited to 2 s.
        m_process->disconnect(this);
        media::killIfRunning(m_process);
        m_process->waitForFinished(2000);
    }
}

// Belongs before run(): the start time is taken from the clock in use then, and a later swap would
// subtract readings of two different clocks. The tick period is read when ffmpeg is started.
void SubtitleExtractJob::setClock(Clock clock, std::chrono::milliseconds tick)
{
    m_clock = std::move(clock);
    m_tickPeriod = tick;
}

qint64 SubtitleExtractJob::stopwatchUs() const
{
    return m_started ? m_clock() - m_startUs : 0;
}

// Two sources feed this, ffmpeg's output time and the end of the last live cue, and they may
// disagree. Only a larger value passes: after 12.4 a report of 11.0 is dropped, so progress never
// runs backwards. Written as a negated comparison, the test also turns away NaN.
void SubtitleExtractJob::advanceProgress(double seconds)
{
    if (!(seconds > m_progress))
        return;
    m_progress = seconds;
    emit progressChanged(m_progress);
}

void SubtitleExtractJob::setLive(const LiveCues& live)
{
    if (live == m_live)
        return;
    m_live = live;
    emit liveChanged(m_live);
}

// Whole seconds, rounded down: 2,999,999 µs is still 2. The signal goes out only when the second
// changes, however short the tick is.
void SubtitleExtractJob::updateElapsed()
{
    const int seconds = int(stopwatchUs() / 1000000);
    if (seconds == m_elapsed)
        return;
    m_elapsed = seconds;
    emit elapsedChanged(m_elapsed);
}

// For one use per job, since the promise can be settled only once. The stopwatch starts before the
// cue index is read, so the logged times include that attempt even when ffmpeg has to follow.
QFuture<CueList> SubtitleExtractJob::run()
{
    Q_ASSERT(!m_promise);
    m_promise = std::make_unique<QPromise<CueList>>();
    m_promise->start();
    QFuture<CueList> result = m_promise->future();
    m_startUs = m_clock();
    m_started = true;

    // The continuation takes the future rather than its value, so an exception from the index
    // reader is rethrown by result() inside the try and ends in fail.
    readCueIndex().then(this, [this](QFuture<std::optional<CueList>> fastPath) {
        try {
            if (std::optional<CueList> cues = fastPath.result()) {
                succeed(*cues);
                return;
            }
            // A cancel during the index read had no child to kill, so it is honoured here before
            // one is started.
            if (m_cancelled)
                throw SubtitleLoadCancelled();
            extractSubtitleTrack();
        } catch (...) {
            fail(std::current_exception());
        }
    });
    return result;
}

QFuture<std::optional<CueList>> SubtitleExtractJob::readCueIndex()
{
    return readMkvCueSubtitles(*this);
}

// Only requests the end and does not settle the future. The flag is looked at after the index
// read, when the child has started and when it has finished; those places turn it into
// SubtitleLoadCancelled.
void SubtitleExtractJob::cancel()
{
    m_cancelled = true;
    *m_cueReaderCancel = true;
    media::killIfRunning(m_process);
}

// All handlers are connected before start(), so an early failure or the first output is not
// missed. From here the job ends through onStartFailed or onFinished.
void SubtitleExtractJob::extractSubtitleTrack()
{
    diagnostics::logInfo(kOp, QStringLiteral("Выгрузка субтитров из видео начата"),
                         {{"kind", "track"}, {"ordinal", m_ordinal}});

    auto* process = new QProcess(this);
    m_process = process;
    process->setStandardInputFile(QProcess::nullDevice());
    media::startInOwnGroup(*process);
    connect(process, &QProcess::readyReadStandardOutput, this, &SubtitleExtractJob::onStdout);
    connect(process, &QProcess::readyReadStandardError, this, &SubtitleExtractJob::onStderr);
    connect(process, &QProcess::finished, this, &SubtitleExtractJob::onFinished);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onStartFailed();
    });
    // A cancel may arrive while the child is still starting, so the flag is checked again once it
    // runs.
    connect(process, &QProcess::started, this, [this] {
        if (m_cancelled)
            media::killIfRunning(m_process);
    });

    foundation::childProcesses().track(process);
    m_ticker.start(m_tickPeriod);
    process->start(m_tools.ffmpeg, subtitleExtractArgs(m_videoPath, m_ordinal, subtitleExtractFormat(m_codecName)));
}

// QProcess emits no finished signal when the program could not be started, so this handler has to
// settle the future itself.
void SubtitleExtractJob::onStartFailed()
{
    if (m_ended || !m_process)
        return;
    // Both texts are read before stopProcess, which clears m_process.
    const QString message = m_process->errorString();
    const QString reason = foundation::processStartReason(*m_process);
    stopProcess();
    diagnostics::logError(QStringLiteral("tools.run"), QStringLiteral("ffmpeg не запустился"), diagnostics::LogData{{"error", message}});
    fail(std::make_exception_ptr(SubtitleLoadError(QStringLiteral("ffmpeg не запустился: ") + reason)));
}

void SubtitleExtractJob::onTick()
{
    updateElapsed();
    // Each new multiple of 30 s gets its record once, even when a late tick skipped its second.
    const int block = m_elapsed / kProgressRecordEverySeconds;
    if (block > m_lastProgressBlock) {
        m_lastProgressBlock = block;
        logExtractProgress(*this, QStringLiteral("Выгрузка субтитров идёт"));
    }
}

// Also called from onFinished to drain what is left in the pipe.
void SubtitleExtractJob::onStdout()
{
    if (!m_process)
        return;
    const QByteArray chunk = m_process->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    // The raw bytes are kept apart from the live text: the final parse and an SRT cache are made
    // from them, not from the live parser's state.
    m_output += chunk;
    // A chunk can end inside a multi-byte character, so this decoder is a member that lives from
    // chunk to chunk, unlike the one in decodeReplacing.
    const QString text = m_outputDecoder.decode(chunk);
    if (m_assOutput)
        m_liveAss.append(text);
    else
        m_liveSrt.append(text);
    refreshLive();
}

// Limits live updates to one per 500 ms of the stopwatch. A skipped call loses nothing, because
// the text is already in the parser and the next refresh counts it; force is for the end, when no
// further chunk will come.
void SubtitleExtractJob::refreshLive(bool force)
{
    const qint64 now = stopwatchMs();
    if (!force && now - m_lastParseMs < kLiveParseGapMs)
        return;
    m_lastParseMs = now;
    // The same count and last cue as a parse of the whole output, without reading it again.
    const Internal::GrowingSrt::Summary cues = m_assOutput ? m_liveAss.summary() : m_liveSrt.summary();
    // The count alone decides whether listeners hear of a change. Text added to the last cue
    // without a new one is not announced.
    if (cues.count == m_lastCueCount)
        return;
    m_lastCueCount = int(cues.count);
    setLive(cues.last ? LiveCues{int(cues.count), cues.last->text} : LiveCues{});
    if (cues.last)
        advanceProgress(cues.last->end);
}

// Cuts stderr into lines and keeps an unfinished one for the next read. From "a\r\nb" the line "a"
// is handled and "b" waits in m_stderrPending, which onFinished flushes if no line feed ever
// comes.
void SubtitleExtractJob::onStderr()
{
    if (!m_process)
        return;
    m_stderrPending += m_process->readAllStandardError();
    qsizetype from = 0;
    for (qsizetype nl = m_stderrPending.indexOf('\n'); nl >= 0; nl = m_stderrPending.indexOf('\n', from)) {
        QByteArray line = m_stderrPending.mid(from, nl - from);
        if (line.endsWith('\r'))
            line.chop(1);
        onStderrLine(decodeReplacing(line));
        from = nl + 1;
    }
    m_stderrPending.remove(0, from);
}

// Sorts ffmpeg's progress from its messages, as both share stderr. "out_time_us=1500000" moves
// progress to 1.5 s. A value that is no number or is negative falls through to the '=' test below
// and is dropped with the other keys, so it does not enter the error tail.
void SubtitleExtractJob::onStderrLine(const QString& line)
{
    static const QLatin1String outTime("out_time_us=");
    if (line.startsWith(outTime)) {
        bool ok = false;
        const qint64 us = line.mid(outTime.size()).trimmed().toLongLong(&ok);
        if (ok && us >= 0) {
            advanceProgress(double(us) / 1e6);
            return;
        }
    }
    // Progress keys, and blank lines that would only hide the last real message.
    if (line.contains(u'=') || line.trimmed().isEmpty())
        return;
    m_errorTail.append(line);
    if (m_errorTail.size() > kErrorTailLines)
        m_errorTail.removeFirst();
}

// The handlers are cut off before the pointer is cleared, so no late signal reaches the job.
// deleteLater is needed because this runs inside the process's own signals, where deleting it at
// once would destroy the sender. A second call does no harm.
void SubtitleExtractJob::stopProcess()
{
    m_ticker.stop();
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_process = nullptr;
}

// Drains both pipes while the process is still at hand, then decides between cancelled, failed and
// complete. Cancellation is tested first because a killed child would otherwise be reported as a
// read failure.
void SubtitleExtractJob::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_ended || !m_process)
        return;
    onStdout();
    onStderr();
    if (!m_stderrPending.isEmpty()) {
        onStderrLine(decodeReplacing(m_stderrPending));
        m_stderrPending.clear();
    }
    // The last chunk may have come within the gap of the previous parse.
    refreshLive(true);
    stopProcess();

    try {
        if (m_cancelled) {
            logExtractProgress(*this, QStringLiteral("Выгрузка субтитров отменена"));
            throw SubtitleLoadCancelled();
        }
        // A child killed by a signal has not delivered the whole track, whatever its code.
        const int code = status == QProcess::CrashExit && exitCode == 0 ? -1 : exitCode;
        if (status == QProcess::CrashExit || code != 0) {
            // ffmpeg's own line is English: the log keeps it, the user gets its meaning.
            diagnostics::LogData data{{"code", code}, {"ordinal", m_ordinal}, {"ms", stopwatchMs()}};
            if (!m_errorTail.isEmpty())
                data["error"] = m_errorTail.last();
            diagnostics::logWarn(kOp, QStringLiteral("Дорожка субтитров не выгружена"), data);
            // The whole kept tail is searched, as ffmpeg may print further lines after the one
            // that names the missing stream.
            const bool noTrack = std::any_of(m_errorTail.cbegin(), m_errorTail.cend(), [](const QString& line) {
                return line.contains(QLatin1String("matches no streams"), Qt::CaseInsensitive);
            });
            throw SubtitleLoadError(QStringLiteral("Субтитры из файла не выгрузились (код %1): %2.")
                                        .arg(code)
                                        .arg(noTrack ? QStringLiteral("в файле нет этой дорожки субтитров")
                                                     : media::ffmpegReadReason(m_errorTail)));
        }
        // The live parsers have served their purpose once the last refresh is done; the final cues
        // come from a fresh parse of the complete output.
        m_liveSrt = {};
        m_liveAss = {};
        // A long track takes a while to parse; the UI thread only waits for the result.
        const QString extension = m_assOutput ? QStringLiteral(".ass") : QStringLiteral(".srt");
        // The worker gets its own copies of the output and the extension and does not touch the
        // job. The continuation is bound to the job and runs in its thread.
        QtConcurrent::run([output = m_output, extension] { return parseSubtitleFile(decodeReplacing(output), extension); })
            .then(this, [this](QFuture<CueList> parsed) { onOutputParsed(parsed); });
    } catch (...) {
        fail(std::current_exception());
    }
}

void SubtitleExtractJob::onOutputParsed(QFuture<CueList> parsed)
{
    try {
        // result() rethrows what the parser threw on the pool thread, so that also reaches fail.
        const CueList cues = parsed.result();
        diagnostics::logInfo(kOp, QStringLiteral("Субтитры из видео прочитаны"),
                             {{"kind", "track"},
                              {"method", "ffmpeg"},
                              {"ordinal", m_ordinal},
                              {"cues", cues.size()},
                              {"ms", stopwatchMs()}});
        if (cues.isEmpty())
            throw SubtitleLoadError(QStringLiteral("В дорожке не нашлось ни одной реплики."));
        // The cache is SRT: ffmpeg's own bytes, or the cleaned cues of an ASS track.
        QByteArray output = std::exchange(m_output, {});
        if (m_assOutput)
            output = writeSrt(cues).toUtf8();
        // Success is reported only after the cache write has ended, so whoever waits on the future
        // finds that write already done or given up.
        writeSubtitleCache(*this, output).then(this, [this, cues] { succeed(cues); });
    } catch (...) {
        fail(std::current_exception());
    }
}

// m_ended is set before the promise is touched, so a second outcome, from here or from fail,
// returns without settling it again. No process needs stopping: either none was started or
// onFinished has already let it go.
void SubtitleExtractJob::succeed(const CueList& cues)
{
    if (m_ended)
        return;
    m_ended = true;
    m_promise->addResult(cues);
    m_promise->finish();
}

// Can be reached with ffmpeg's handlers still connected, when starting it throws, hence
// stopProcess before the error is handed over.
void SubtitleExtractJob::fail(std::exception_ptr error)
{
    if (m_ended)
        return;
    m_ended = true;
    stopProcess();
    m_promise->setException(error);
    m_promise->finish();
}

// The ordinal keeps the tracks of one video apart: track 2 gets "<base>.sub2.srt". The reader and
// the writer of the cache both take the path from here, so they meet at the same file.
QString subtitleCachePath(const QString& cacheFolder, const QString& videoPath, int ordinal)
{
    return QDir(cacheFolder).filePath(project::derivedBaseName(videoPath) + QStringLiteral(".sub")
                                      + QString::number(ordinal) + QStringLiteral(".srt"));
}

// Decides by codec name without regard to case. An unknown codec, or none, gives "srt", which
// leaves the conversion to ffmpeg.
QString subtitleExtractFormat(const std::optional<QString>& codecName)
{
    const bool ass = codecName
        && (codecName->compare(QLatin1String("ass"), Qt::CaseInsensitive) == 0
            || codecName->compare(QLatin1String("ssa"), Qt::CaseInsensitive) == 0);
    return ass ? QStringLiteral("ass") : QStringLiteral("srt");
}

// Ordinals count from 1 and ffmpeg's stream indexes from 0, so ordinal 1 maps "0:s:0". Progress is
// sent to stderr with pipe:2 because stdout must hold nothing but the subtitles. Flushing after
// each packet lets cues arrive while ffmpeg is still reading, which the live count depends on.
QStringList subtitleExtractArgs(const QString& videoPath, int ordinal, const QString& format)
{
    // An absolute path, so that ffmpeg never reads the name as a protocol ("concat:", "http:").
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-nostats"), QStringLiteral("-progress"),
            QStringLiteral("pipe:2"), QStringLiteral("-i"), QFileInfo(videoPath).absoluteFilePath(),
            QStringLiteral("-map"), QStringLiteral("0:s:") + QString::number(ordinal - 1),
            QStringLiteral("-flush_packets"), QStringLiteral("1"), QStringLiteral("-f"), format,
            QStringLiteral("pipe:1")};
}

// A failed write is only logged and the future still finishes normally, so a full disk costs the
// cache but not the cues already read.
QFuture<void> writeSubtitleCache(SubtitleExtractJob& job, const QByteArray& bytes)
{
    const QString path = subtitleCachePath(job.cacheFolder(), job.videoPath(), job.ordinal());
    return QtConcurrent::run([path, bytes] { return writeSubtitleCacheFiles(path, bytes); })
        .then(&job, [](const diagnostics::AtomicWriteResult& written) {
            if (!written)
                diagnostics::logWarn(kOp, QStringLiteral("Выгруженные субтитры не записаны"),
                                     diagnostics::LogData{{"error", written.error}});
        });
}

// done_to is progress in seconds of the video, rounded to a whole number, while ms is the time
// spent since run().
void logExtractProgress(const SubtitleExtractJob& job, const QString& message)
{
    diagnostics::logInfo(kOp, message,
                         {{"ordinal", job.ordinal()},
                          {"done_to", std::llround(job.progress())},
                          {"cues", job.live().count},
                          {"ms", job.stopwatchMs()}});
}

} // namespace vantrel::sources
