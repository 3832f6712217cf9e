#include "media/peaks/peaks_cache.h"

#include "media/peaks/float32_decoder.h"
#include "media/peaks/pcm_args.h"
#include "media/peaks/peak_accumulator.h"
#include "media/peaks/peaks_file.h"
#include "media/tools/kill_if_running.h"
#include "media/tools/own_group.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/file_time.h"
#include "diagnostics/log.h"
#include "foundation/child_processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrel::media {

namespace {

const QString kWaveOp = QStringLiteral("media.wave");

void resolve(QPromise<bool>& promise, bool value)
{
    promise.addResult(value);
    promise.finish();
}

} // namespace

struct PeaksCache::Load {
    int bucket = 0;
    QPointer<QProcess> process;
    Float32Decoder decoder;
    PeakAccumulator peaks;
    QElapsedTimer stopwatch;
    LoadEnd done;
    bool ended = false;
};

PeaksCache::PeaksCache(int audioOrdinal, MediaTools tools, QString videoPath, QString projectFolder, QObject* parent)
    : QObject(parent)
    , m_audioOrdinal(audioOrdinal)
    , m_tools(std::move(tools))
    , m_videoPath(std::move(videoPath))
    , m_projectFolder(std::move(projectFolder))
    , m_writer(std::make_unique<QThreadPool>())
{
    m_writer->setMaxThreadCount(1);
    const QFileInfo video(m_videoPath);
    m_videoExisted = video.exists();
    m_videoSize = video.size();
    m_videoModified = diagnostics::fileModifiedTime(m_videoPath);
}

PeaksCache::~PeaksCache()
{
    dispose();
}

QString PeaksCache::waveFolder() const
{
    return QDir(m_projectFolder).filePath(QStringLiteral("wave-a%1").arg(m_audioOrdinal));
}

QString PeaksCache::bucketFile(int bucket) const
{
    return QDir(waveFolder()).filePath(QStringLiteral("%1.peaks").arg(bucket));
}

const BucketPeaks* PeaksCache::bucket(int bucket)
{
    if (bucket < 0)
        return nullptr;
    if (const auto it = m_memory.find(bucket); it != m_memory.end())
        return &it->second;
    if (m_diskTried.contains(bucket))
        return nullptr;
    m_diskTried.insert(bucket);
    const QString path = bucketFile(bucket);
    if (!mayBePeaksFile(path))
        return nullptr;
    m_fileReads.insert(bucket);
    // A read that is done before the continuation is attached would run it right here, inside
    // the caller's look at the bucket; the next turn of the event loop keeps one order for all.
    QtConcurrent::run([path] { return readPeaksFileAt(path); })
        .then(this, [this, bucket](std::optional<BucketPeaks> peaks) {
            QMetaObject::invokeMethod(
                this, [this, bucket, peaks = std::move(peaks)]() mutable { onFileRead(bucket, std::move(peaks)); },
                Qt::QueuedConnection);
        });
    return nullptr;
}

void PeaksCache::onFileRead(int bucket, std::optional<BucketPeaks> peaks)
{
    m_fileReads.remove(bucket);
    if (!m_disposed && !m_memory.contains(bucket)) {
        if (peaks) {
            m_memory.insert_or_assign(bucket, std::move(*peaks));
            emit changed();
        } else if (m_window) {
            // A wrong file: the bucket is loaded again when its window still stands.
            requestWindow(m_window->first, m_window->second);
        }
    }
    wakeWaiters(bucket);
}

bool PeaksCache::videoUnchanged() const
{
    const QFileInfo video(m_videoPath);
    if (!video.exists())
        return !m_videoExisted;
    return m_videoExisted && video.size() == m_videoSize && diagnostics::fileModifiedTime(m_videoPath) == m_videoModified;
}

BucketLookup PeaksCache::lookup()
{
    return [this](int b) { return bucket(b); };
}

std::optional<PeakSpan> PeaksCache::peaksMinMax(double from, double to)
{
    return media::peaksMinMax(lookup(), from, to);
}

void PeaksCache::requestWindow(double from, double to)
{
    m_queue.clear();
    m_window = std::pair(from, to);
    m_tooFine = (to - from) > kLongestWindowSeconds;
    if (m_tooFine || !isUsableTime(from) || !isUsableTime(to))
        return;
    const double centre = (from + to) / 2;
    const auto distance = [centre](int b) { return std::abs((b + 0.5) * kBucketSeconds - centre); };
    std::vector<int> order;
    const BucketRange range = bucketIndices(from, to);
    for (int b = range.first; b <= range.last; ++b)
        order.push_back(b);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) > distance(b); });
    for (const int b : order)
        if (!m_failed.contains(b) && !bucket(b) && !isComing(b))
            m_queue.push_back(b);
    pump();
}

void PeaksCache::pump()
{
    while (!m_disposed && !m_paused && m_inFlight.size() < kPumpLoads && !m_queue.empty()) {
        const int b = m_queue.back();
        m_queue.pop_back();
        m_inFlight.insert(b);
        loadBucket(b, [this, b](std::exception_ptr) {
            m_inFlight.remove(b);
            wakeWaiters(b);
            pump();
        });
    }
}

void PeaksCache::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (!paused)
        pump();
}

void PeaksCache::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    for (QProcess* process : std::as_const(m_running))
        killIfRunning(process);
    m_running.clear();
    m_queue.clear();
    disconnect(this, &PeaksCache::changed, nullptr, nullptr);
    disconnect(this, &PeaksCache::bucketFailed, nullptr, nullptr);
    // Each waiter sees the cache disposed and resolves with false.
    for (const auto& waiting : std::exchange(m_waiters, {}))
        for (const auto& then : waiting.second)
            then();
    if (m_writer->waitForDone(kWriterLimitMs))
        return;
    diagnostics::logWarn(kWaveOp, QStringLiteral("Волна: запись кусков звука не закончилась — кэш закрыт, не дожидаясь её"),
                         diagnostics::LogData {{"audio_ordinal", m_audioOrdinal}, {"limit_ms", kWriterLimitMs}});
    // Its destructor would wait again without a limit: the pool goes once its last write ends.
    QThreadPool* writer = m_writer.release();
    writer->start([writer] { writer->deleteLater(); });
}

// --- one bucket through ffmpeg -------------------------------------------------------------

void PeaksCache::loadBucket(int bucket, LoadEnd done)
{
    auto load = std::make_shared<Load>();
    load->bucket = bucket;
    load->done = std::move(done);
    load->stopwatch.start();
    diagnostics::recordBreadcrumb(kWaveOp, {{"chunk", bucket}});

    // No parent: a child that outlives its cache is still reaped and then deleted.
    auto* process = new QProcess;
    load->process = process;
    process->setProgram(m_tools.ffmpeg);
    process->setArguments(ffmpegPcmArgs8k(m_videoPath, m_audioOrdinal, bucket));
    process->setStandardInputFile(QProcess::nullDevice());
    // Only the exit code counts; the error output goes nowhere, so its pipe can never fill.
    process->setStandardErrorFile(QProcess::nullDevice());
    startInOwnGroup(*process);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, raw = load.get()] { onLoadOutput(*raw); });
    connect(process, &QProcess::finished, this, [this, load](int code, QProcess::ExitStatus status) {
        onLoadFinished(load, code, status == QProcess::CrashExit);
    });
    connect(process, &QProcess::errorOccurred, this, [this, load](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onLoadStartFailed(load);
    });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    m_running.append(process);
    foundation::childProcesses().track(process);
    process->start();
}

void PeaksCache::onLoadOutput(Load& load)
{
    if (load.ended || !load.process)
        return;
    try {
        const QByteArray block = load.process->readAllStandardOutput();
        const std::vector<float> samples = load.decoder.add(block);
        load.peaks.add(samples);
    } catch (...) {
        // Stop reading: the load ends with this error and its output is not used.
        QProcess* process = load.process;
        m_running.removeOne(process);
        killIfRunning(process);
        endLoad(load, std::current_exception());
    }
}

void PeaksCache::onLoadFinished(const std::shared_ptr<Load>& load, int exitCode, bool crashed)
{
    if (load->ended)
        return;
    onLoadOutput(*load);
    if (load->ended)
        return;
    m_running.removeOne(load->process.data());
    if (m_disposed)
        return endLoad(*load);
    const int b = load->bucket;
    // A video cut short or replaced while open gives ffmpeg's exit 0 with too little sound: such
    // peaks would be stored as the bucket's for good.
    if (!crashed && exitCode == 0 && !videoUnchanged()) {
        m_failed.insert(b);
        diagnostics::logWarn(kWaveOp, QStringLiteral("Волна: видео изменилось, кусок звука не сохранён"),
                             diagnostics::LogData {{"chunk", b}, {"audio_ordinal", m_audioOrdinal}});
        emit bucketFailed(b);
        return endLoad(*load);
    }
    // A child ended by a signal has not delivered the whole bucket, whatever its code says.
    if (crashed || exitCode != 0) {
        m_failed.insert(b);
        diagnostics::logWarn(kWaveOp, QStringLiteral("Волна: кусок звука не прочитан"),
                             diagnostics::LogData {{"chunk", b},
                                                   {"code", crashed && exitCode == 0 ? -1 : exitCode},
                                                   {"audio_ordinal", m_audioOrdinal}});
        emit bucketFailed(b);
        return endLoad(*load);
    }
    try {
        const BucketPeaks& peaks = m_memory.insert_or_assign(b, load->peaks.finish()).first->second;
        storeBucketFile(b, peaks);
        diagnostics::logDebug(kWaveOp, QStringLiteral("Волна: кусок звука прочитан"),
                              {{"chunk", b}, {"ms", load->stopwatch.elapsed()}});
    } catch (...) {
        return endLoad(*load, std::current_exception());
    }
    emit changed();
    endLoad(*load);
}

void PeaksCache::onLoadStartFailed(const std::shared_ptr<Load>& load)
{
    if (load->ended)
        return;
    const QString message = load->process ? load->process->errorString() : QString();
    m_running.removeOne(load->process.data());
    // Through the event loop, so a start that fails at once never re-enters the pump.
    QMetaObject::invokeMethod(
        this,
        [this, load, message] {
            if (load->ended)
                return;
            if (!m_disposed) {
                m_failed.insert(load->bucket);
                diagnostics::logError(QStringLiteral("tools.run"), QStringLiteral("ffmpeg не запустился"),
                                      diagnostics::LogData {{"error", message}});
                emit bucketFailed(load->bucket);
            }
            endLoad(*load);
        },
        Qt::QueuedConnection);
}

void PeaksCache::endLoad(Load& load, std::exception_ptr error)
{
    if (load.ended)
        return;
    load.ended = true;
    LoadEnd done = std::move(load.done);
    if (done)
        done(error);
}

void PeaksCache::storeBucketFile(int bucket, const BucketPeaks& peaks)
{
    // The peaks are in memory already; a folder or file that cannot be written only costs a
    // later opening another ffmpeg run.
    m_writer->start([folder = waveFolder(), file = bucketFile(bucket), peaks] {
        try {
            if (QDir().mkpath(folder))
                diagnostics::writeFileAtomically(file, encodePeaksFile(peaks));
        } catch (...) {
        }
    });
}

// --- ensureRange ---------------------------------------------------------------------------

void PeaksCache::waitFor(int bucket, std::function<void()> then)
{
    m_waiters[bucket].push_back(std::move(then));
}

void PeaksCache::wakeWaiters(int bucket)
{
    const auto it = m_waiters.find(bucket);
    if (it == m_waiters.end())
        return;
    // A waiter may wait for the same bucket again (a wrong file makes way for a load).
    const std::vector<std::function<void()>> waiters = std::move(it->second);
    m_waiters.erase(it);
    for (const auto& then : waiters)
        then();
}

QFuture<bool> PeaksCache::ensureRange(double from, double to)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    if (!isUsableTime(from) || !isUsableTime(to)) {
        resolve(*promise, false);
        return future;
    }
    const BucketRange range = bucketIndices(from, to);
    ensureFrom(promise, range.first, range.last);
    return future;
}

void PeaksCache::ensureFrom(const BoolPromise& promise, int bucket, int last)
{
    for (int b = bucket; b <= last; ++b) {
        if (m_disposed)
            return resolve(*promise, false);
        if (this->bucket(b))
            continue;
        if (m_failed.contains(b))
            return resolve(*promise, false);
        if (isComing(b))
            return waitFor(b, [this, promise, b, last] { ensureAfterWait(promise, b, last); });
        return ensureLoad(promise, b, last);
    }
    resolve(*promise, true);
}

void PeaksCache::ensureAfterWait(const BoolPromise& promise, int bucket, int last)
{
    if (m_disposed)
        return resolve(*promise, false);
    if (isComing(bucket))
        return waitFor(bucket, [this, promise, bucket, last] { ensureAfterWait(promise, bucket, last); });
    if (this->bucket(bucket))
        return ensureFrom(promise, bucket + 1, last);
    // The load it waited for failed: it tries the bucket itself once.
    ensureLoad(promise, bucket, last);
}

void PeaksCache::ensureLoad(const BoolPromise& promise, int bucket, int last)
{
    if (const auto it = std::find(m_queue.begin(), m_queue.end(), bucket); it != m_queue.end())
        m_queue.erase(it);
    m_inFlight.insert(bucket);
    loadBucket(bucket, [this, promise, bucket, last](std::exception_ptr error) {
        m_inFlight.remove(bucket);
        wakeWaiters(bucket);
        if (error) {
            promise->setException(error);
            promise->finish();
            return;
        }
        if (!m_memory.contains(bucket))
            return resolve(*promise, false);
        ensureFrom(promise, bucket + 1, last);
    });
}

} // namespace vantrel::media
