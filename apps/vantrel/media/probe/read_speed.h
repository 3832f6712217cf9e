#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

namespace vantrel::media {

// How fast a video file reads against how fast playback needs it.
struct ReadSpeed {
    static constexpr double kSlowRatio = 1.5;

    double readBytesPerSecond = 0;
    double neededBytesPerSecond = 0; // file size / duration
    qint64 fileSize = 0;

    // None when the duration is not above 0, nothing was read or the reads took under 1 µs.
    static std::optional<ReadSpeed> from(qint64 fileSize, qint64 bytesRead, qint64 elapsedMicroseconds,
                                         double durationSeconds);

    double ratio() const { return readBytesPerSecond / neededBytesPerSecond; }
    bool isSlow() const { return ratio() < kSlowRatio; }

    friend bool operator==(const ReadSpeed&, const ReadSpeed&) = default;
};

// Smaller files are not tested.
inline constexpr qint64 kReadSpeedSmallestFile = 64LL * 1024 * 1024;
inline constexpr qint64 kReadSpeedBlock = 4LL * 1024 * 1024;
inline constexpr qint64 kReadSpeedAlignment = 64LL * 1024;

// The three read positions: a quarter, a half and three quarters of the size, aligned down to 64 KiB.
std::array<qint64, 3> readSpeedOffsets(qint64 fileSize);

// Megabytes (10^6 bytes) per second with one decimal, halves away from zero: 12,345,678 gives 12.3.
double megabytesPerSecond(double bytesPerSecond);

// Times three 4 MiB reads of a file of at least 64 MiB off the UI thread and logs "media.speed".
// None for smaller files, an unknown or non-positive duration, or a failure (a WARN record).
// Finishes on the UI thread.
QFuture<std::optional<ReadSpeed>> readSpeedTest(const QString& videoPath, std::optional<double> durationSeconds);

// The project screen's check: runs readSpeedTest and, when the result is slow and the screen is
// still there, hands it to setSlowRead (which sets the screen's slow-read state and redraws).
// A null screen is not watched.
QFuture<void> checkVideoReadSpeed(QObject* screen, const QString& videoPath, std::optional<double> durationSeconds,
                                  std::function<void(const ReadSpeed&)> setSlowRead);

} // namespace vantrel::media
