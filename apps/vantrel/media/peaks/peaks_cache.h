#pragma once

#include "media/peaks/bucket_peaks.h"
#include "media/peaks/peaks_min_max.h"
#include "media/tools/media_tools.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QProcess;
template <typename T>
class QPromise;

namespace vantrel::media {

// The waveform of one audio track of an open project: 30-second buckets of peaks, loaded with
// ffmpeg on demand, kept in memory for the cache's life and stored as
// "<project folder>/wave-a<ordinal>/<bucket>.peaks" so that a later cache reads them without ffmpeg.
// UI thread only, apart from the file writes, which a worker of the cache's own makes one after
// another, and the bucket files are read in Qt's pool. changed() fires after every successful
// load or file read and nowhere else.
class PeaksCache : public QObject
{
    Q_OBJECT
public:
    // Windows longer than this are not read at all (tooFine()).
    static constexpr double kLongestWindowSeconds = 180.0;
    // Loads the pump keeps in flight at most.
    static constexpr int kPumpLoads = 2;

    PeaksCache(int audioOrdinal, MediaTools tools, QString videoPath, QString projectFolder, QObject* parent = nullptr);
    // Disposes the cache first.
    ~PeaksCache() override;

    int audioOrdinal() const { return m_audioOrdinal; }
    QString waveFolder() const;
    QString bucketFile(int bucket) const;

    // The visible window of the waveform: replaces what was queued and loads its buckets, the one
    // nearest the window's middle first, at most two at a time, none while paused. A window longer
    // than 180 s, or with times that are not finite, queues nothing.
    void requestWindow(double from, double to);

    // The bucket's peaks from memory; the first time it is asked for, its file is judged by its size
    // and read off the UI thread, and changed() fires when it gave peaks (a wrong file makes the
    // bucket a candidate for loading, which replaces the file). Never starts ffmpeg. The pointer
    // stays valid for the cache's life (buckets are never evicted).
    const BucketPeaks* bucket(int bucket);
    // Its file is being read.
    bool isReadingFile(int bucket) const { return m_fileReads.contains(bucket); }
    // bucket() as a lookup for the free functions over peaks.
    BucketLookup lookup();

    // The lowest and highest loaded peak of the time range (see peaksMinMax in peaks_min_max.h).
    std::optional<PeakSpan> peaksMinMax(double from, double to);

    // Loads every bucket of the range one after another, ignoring the pause and the limit of two,
    // and waits for buckets that another load holds. True when all are in memory; false when the
    // cache was disposed, a bucket failed or a time is not finite. Finishes on the UI thread.
    QFuture<bool> ensureRange(double from, double to);

    bool paused() const { return m_paused; }
    // The waveform sets this from the player's playing state; clearing it starts queued loads.
    void setPaused(bool paused);
    // The last requested window was longer than 180 s.
    bool tooFine() const { return m_tooFine; }

    bool isFailed(int bucket) const { return m_failed.contains(bucket); }
    bool isDisposed() const { return m_disposed; }

    // Stops the running ffmpeg children (terminate signal, no wait), drops the queue and the
    // listeners, resolves the waiting ensureRange calls with false, and waits for the bucket
    // files of finished loads to be written, so that no write and no ".tmp" file outlives it.
    // The wait lasts kWriterLimitMs at most: a write still running then (a disk that stalls) is
    // logged and left to its thread. Loads still running end without storing anything; no file
    // is deleted.
    void dispose();

    // How long dispose waits for the writes, as the program's end waits for Qt's pool.
    static constexpr int kWriterLimitMs = 3000;

    // Tests hold the writer with a job of their own to have writes in flight.
    QThreadPool* writerPoolForTests() const { return m_writer.get(); }

signals:
    void changed();
    // A load failed; the bucket stays failed for the cache's life.
    void bucketFailed(int bucket);

private:
    using LoadEnd = std::function<void(std::exception_ptr)>;
    struct Load;
    using BoolPromise = std::shared_ptr<QPromise<bool>>;

    void pump();
    // Its load or its file read is under way.
    bool isComing(int bucket) const { return m_inFlight.contains(bucket) || m_fileReads.contains(bucket); }
    void onFileRead(int bucket, std::optional<BucketPeaks> peaks);
    // Whether the video is still the file the cache began with (size and time, or still absent).
    bool videoUnchanged() const;
    // Calls done exactly once, always from the event loop, unless the cache is destroyed first.
    void loadBucket(int bucket, LoadEnd done);
    void onLoadOutput(Load& load);
    void onLoadFinished(const std::shared_ptr<Load>& load, int exitCode, bool crashed);
    void onLoadStartFailed(const std::shared_ptr<Load>& load);
    void endLoad(Load& load, std::exception_ptr error = nullptr);
    // Hands the file to the writer; the peaks are copied, so memory stays the UI thread's own.
    void storeBucketFile(int bucket, const BucketPeaks& peaks);

    // Runs then once the bucket's load or file read has ended (or the cache is disposed).
    void waitFor(int bucket, std::function<void()> then);
    void wakeWaiters(int bucket);

    void ensureFrom(const BoolPromise& promise, int bucket, int last);
    void ensureAfterWait(const BoolPromise& promise, int bucket, int last);
    void ensureLoad(const BoolPromise& promise, int bucket, int last);

    const int m_audioOrdinal;
    const MediaTools m_tools;
    const QString m_videoPath;
    const QString m_projectFolder;

    std::map<int, BucketPeaks> m_memory;
    QSet<int> m_failed;
    std::vector<int> m_queue; // the nearest bucket last
    QSet<int> m_inFlight;
    QList<QProcess*> m_running;
    QSet<int> m_diskTried;
    QSet<int> m_fileReads;
    std::optional<std::pair<double, double>> m_window; // the last requested window
    // The video as the cache found it; a load from a file changed since is not stored.
    bool m_videoExisted = false;
    qint64 m_videoSize = -1;
    QDateTime m_videoModified;
    bool m_disposed = false;
    bool m_tooFine = false;
    bool m_paused = false;
    std::map<int, std::vector<std::function<void()>>> m_waiters;
    // One thread: writes of this cache never overlap, and dispose can wait for them. Owned here
    // until a write outlives dispose's wait; the pool then deletes itself once it is done.
    std::unique_ptr<QThreadPool> m_writer;
};

} // namespace vantrel::media
