/*
 * Measures how fast a video file can be read and compares that with what playback needs. measure
 * runs on a worker thread and fills a Measurement of its own; the value then goes to judge on the
 * application object's thread, which logs it and builds the ReadSpeed. checkVideoReadSpeed adds a
 * last step on that same thread, which drops the result when a watched screen has gone and
 * otherwise calls back only for a slow file.
 */
#include "media/probe/read_speed.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vantrel::media {

namespace {

const QString kSpeedOp = QStringLiteral("media.speed");

struct FileReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the reads found, handed from the worker back to the UI thread.
struct Measurement {
    // Stays false for a file that is too small or whose duration is unknown; judge then returns
    // none without a log record.
    bool tested = false;
    std::optional<QString> failureType; // set when the file could not be measured
    qint64 size = 0;
    qint64 total = 0;
    qint64 microseconds = 0;
    qint64 milliseconds = 0;
};

// A failure leaves in failureType and not as an exception, so that judge can report it on the
// other thread.
Measurement measure(const QString& path, bool durationKnown)
{
    Measurement m;
    QFile file(path);
    try {
        m.size = qint64(std::filesystem::file_size(diagnostics::toFsPath(path)));
        if (m.size < kReadSpeedSmallestFile || !durationKnown)
            return m;
        m.tested = true;
        // Unbuffered keeps QFile's own buffer out of the timing; the system's cache can still
        // serve the reads.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileReadError("open failed");
        // Allocated before the stopwatch starts, so that the allocation does not count as reading
        // time.
        std::vector<char> buffer(static_cast<size_t>(kReadSpeedBlock));
        QElapsedTimer stopwatch;
        stopwatch.start();
        for (const qint64 offset : readSpeedOffsets(m.size)) {
            if (!file.seek(offset))
                throw FileReadError("seek failed");
            const qint64 got = file.read(buffer.data(), kReadSpeedBlock);
            if (got < 0)
                throw FileReadError("read failed");
            // A read may return less than a block, so the bytes really got are summed instead of
            // assuming three full blocks.
            m.total += got;
        }
        const qint64 ns = stopwatch.nsecsElapsed();
        m.microseconds = ns / 1000;
        m.milliseconds = ns / 1000000;
    } catch (...) {
        m.failureType = diagnostics::ErrorInfo::fromCurrentException().type();
    }
    return m;
}

double roundedTo(double value, double scale)
{
    return std::round(value * scale) / scale;
}

std::optional<ReadSpeed> judge(const Measurement& m, double duration)
{
    // Looked at before tested, because a failed size query leaves tested false and would otherwise
    // pass without a record.
    if (m.failureType) {
        diagnostics::logWarn(kSpeedOp, QStringLiteral("Скорость чтения не замерена"),
                             diagnostics::LogData {{"error_type", *m.failureType}});
        return std::nullopt;
    }
    if (!m.tested)
        return std::nullopt;
    const std::optional<ReadSpeed> speed = ReadSpeed::from(m.size, m.total, m.microseconds, duration);
    if (!speed)
        return std::nullopt;
    const double ratio = speed->ratio();
    diagnostics::logInfo(kSpeedOp, QStringLiteral("Скорость чтения файла"),
                         {{"mb_s", megabytesPerSecond(speed->readBytesPerSecond)},
                          {"need_mb_s", megabytesPerSecond(speed->neededBytesPerSecond)},
                          {"margin", roundedTo(ratio, 100)},
                          {"bytes", m.total},
                          {"ms", m.milliseconds},
                          {"too_slow", ratio < ReadSpeed::kSlowRatio}});
    return speed;
}

} // namespace

std::optional<ReadSpeed> ReadSpeed::from(qint64 fileSize, qint64 bytesRead, qint64 elapsedMicroseconds,
                                         double durationSeconds)
{
    // The negated comparison also refuses a NaN duration, for which "<= 0" would be false.
    if (!(durationSeconds > 0) || bytesRead < 1 || elapsedMicroseconds < 1)
        return std::nullopt;
    // 12,582,912 bytes in 250,000 µs give 50,331,648 bytes per second; 3,600,000,000 bytes lasting
    // 3,600 s need 1,000,000, so the ratio is about 50.3.
    return ReadSpeed {double(bytesRead) / (double(elapsedMicroseconds) / 1e6), double(fileSize) / durationSeconds,
                      fileSize};
}

std::array<qint64, 3> readSpeedOffsets(qint64 fileSize)
{
    // Integer division drops the remainder: a quarter of 100,000,000 is 25,000,000, which holds
    // 381 whole units of 65,536, so the offset is 24,969,216.
    const auto aligned = [](qint64 offset) { return offset / kReadSpeedAlignment * kReadSpeedAlignment; };
    return {aligned(fileSize / 4), aligned(fileSize / 2), aligned(fileSize * 3 / 4)};
}

double megabytesPerSecond(double bytesPerSecond)
{
    // Dividing by 100,000 leaves tenths of a megabyte to round: 1,250,000 gives 12.5, then 13,
    // then 1.3.
    return std::round(bytesPerSecond / 100000) / 10;
}

QFuture<std::optional<ReadSpeed>> readSpeedTest(const QString& videoPath, std::optional<double> durationSeconds)
{
    // Measured on a worker: a slow medium is exactly what must not stall the UI.
    const bool durationKnown = durationSeconds && *durationSeconds > 0;
    const double duration = durationSeconds.value_or(0);
    // The worker gets its own copy of the path, since the caller's reference may be gone by the
    // time it runs.
    return QtConcurrent::run([videoPath, durationKnown] { return measure(videoPath, durationKnown); })
        .then(QCoreApplication::instance(), [duration](const Measurement& m) { return judge(m, duration); });
}

QFuture<void> checkVideoReadSpeed(QObject* screen, const QString& videoPath, std::optional<double> durationSeconds,
                                  std::function<void(const ReadSpeed&)> setSlowRead)
{
    const bool watched = screen != nullptr;
    QPointer<QObject> guard(screen);
    return readSpeedTest(videoPath, durationSeconds)
        .then(QCoreApplication::instance(),
              [watched, guard, setSlowRead = std::move(setSlowRead)](const std::optional<ReadSpeed>& speed) {
                  if (watched && !guard)
                      return;
                  if (speed && speed->isSlow() && setSlowRead)
                      setSlowRead(*speed);
              });
}

} // namespace vantrel::media
