#pragma once

#include "sources/cue.h"
#include "sources/growing_ass.h"
#include "sources/growing_srt.h"

#include "media/tools/media_tools.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QPromise;

namespace vantrel::sources {

// The cues seen so far while a track is extracted.
struct LiveCues {
    int count = 0;
    std::optional<QString> lastText;

    friend bool operator==(const LiveCues&, const LiveCues&) = default;
};

// One load of a subtitle track inside the video: the Matroska cue index first (when it
// applies), else ffmpeg converting the track to SRT (an ASS track to ASS, see
// subtitleExtractFormat). The result is cached as SRT in the project folder. Lives on the UI
// thread; one run per job.
class SubtitleExtractJob : public QObject
{
    Q_OBJECT

public:
    // Microseconds of a steady clock.
    using Clock = std::function<qint64()>;

    // startTime: the video's start time from the probe; cue-index times are counted from it as
    // ffmpeg's and the player's are.
    SubtitleExtractJob(media::MediaTools tools, QString videoPath, int ordinal, std::optional<QString> codecName,
                       QString cacheFolder, double startTime, QObject* parent = nullptr);
    ~SubtitleExtractJob() override;

    // The track's cues sorted by start, never empty; fails with SubtitleLoadError or
    // SubtitleLoadCancelled.
    QFuture<CueList> run();
    // Any time, any number of times; the running step notices and ends cancelled.
    void cancel();

    const media::MediaTools& tools() const { return m_tools; }
    const QString& videoPath() const { return m_videoPath; }
    int ordinal() const { return m_ordinal; }
    const std::optional<QString>& codecName() const { return m_codecName; }
    const QString& cacheFolder() const { return m_cacheFolder; }
    double startTime() const { return m_startTime; }
    bool isCancelled() const { return m_cancelled; }
    // The cue-index reader's flag, read by its threads; cancel() sets it.
    const std::shared_ptr<std::atomic_bool>& cueReaderCancel() const { return m_cueReaderCancel; }

    // Seconds of the video covered so far; only grows.
    double progress() const { return m_progress; }
    // Whole seconds since run() began.
    int elapsed() const { return m_elapsed; }
    LiveCues live() const { return m_live; }
    qint64 stopwatchMs() const { return stopwatchUs() / 1000; }
    qint64 stopwatchUs() const;

    // For the cue-index reader, which reports through the same values.
    void advanceProgress(double seconds);
    void setLive(const LiveCues& live);
    void updateElapsed();

    // Tests run in virtual time: the clock replaces the steady clock, tick the 1-second period.
    void setClock(Clock clock, std::chrono::milliseconds tick = std::chrono::seconds(1));

signals:
    void progressChanged(double seconds);
    void elapsedChanged(int seconds);
    void liveChanged(const vantrel::sources::LiveCues& live);

private:
    QFuture<std::optional<CueList>> readCueIndex();
    void extractSubtitleTrack();
    void onTick();
    void onStdout();
    void onStderr();
    void onStderrLine(const QString& line);
    void onStartFailed();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onOutputParsed(QFuture<CueList> parsed);
    // At most one parse per 500 ms while ffmpeg writes; the finish passes force.
    void refreshLive(bool force = false);
    void stopProcess();
    void succeed(const CueList& cues);
    void fail(std::exception_ptr error);

    media::MediaTools m_tools;
    QString m_videoPath;
    int m_ordinal = 0;
    std::optional<QString> m_codecName;
    QString m_cacheFolder;
    double m_startTime = 0;
    std::shared_ptr<std::atomic_bool> m_cueReaderCancel = std::make_shared<std::atomic_bool>(false);

    double m_progress = 0.0;
    int m_elapsed = 0;
    LiveCues m_live;
    Clock m_clock;
    std::chrono::milliseconds m_tickPeriod = std::chrono::seconds(1);
    qint64 m_startUs = 0;
    bool m_started = false;
    QPointer<QProcess> m_process;
    bool m_cancelled = false;
    int m_lastCueCount = -1;
    qint64 m_lastParseMs = -1000;

    std::unique_ptr<QPromise<CueList>> m_promise;
    bool m_ended = false;
    QTimer m_ticker;
    int m_lastProgressBlock = 0;
    QByteArray m_output;
    bool m_assOutput = false; // ffmpeg writes the track as ASS
    Internal::GrowingSrt m_liveSrt;
    Internal::GrowingAss m_liveAss;
    QStringDecoder m_outputDecoder{QStringDecoder::Utf8};
    QByteArray m_stderrPending;
    QStringList m_errorTail;
};

// "<cache folder>/<video base name>.sub<N>.srt".
QString subtitleCachePath(const QString& cacheFolder, const QString& videoPath, int ordinal);

// What ffmpeg writes a track of the codec as: "ass" for ASS and SSA, whose drawings only their own
// format still marks (its SRT keeps the drawing commands as text), else "srt".
QString subtitleExtractFormat(const std::optional<QString>& codecName);

// The sixteen ffmpeg arguments: the track in the format (SRT, or ASS) on stdout, progress on stderr.
QStringList subtitleExtractArgs(const QString& videoPath, int ordinal, const QString& format = QStringLiteral("srt"));

// Writes the cache through "<cache>.tmp", then its check (writeSubtitleCacheFiles); a failure is
// only a warning record. The future finishes on the job's thread.
QFuture<void> writeSubtitleCache(SubtitleExtractJob& job, const QByteArray& bytes);

// INFO "subtitles.load" with the progress data of the job.
void logExtractProgress(const SubtitleExtractJob& job, const QString& message);

} // namespace vantrel::sources
