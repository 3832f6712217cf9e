#pragma once

#include <QString>

#include <functional>
#include <string>

namespace vantrel::diagnostics {

// A moment with microseconds (QDateTime has only milliseconds) and the local offset at it.
struct WallTime {
    qint64 utcMicros = 0;      // since the Unix epoch
    int utcOffsetSeconds = 0;  // local time minus UTC

    qint64 utcMillis() const;
    qint64 localMicros() const { return utcMicros + qint64(utcOffsetSeconds) * 1000000; }
};

using WallClock = std::function<WallTime()>;

// The clock every diagnostics time comes from; the system clock unless replaced.
WallTime wallNow();
// Replaces the clock (tests); an empty function restores the system clock.
void setWallClock(WallClock clock);
WallTime systemWallTime();

// YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z: microsecond digits only when they are not all zero.
QString formatUtcTime(const WallTime& t);
// The same as UTF-8 bytes, for the log line.
std::string utcTimeBytes(const WallTime& t);
// The same in local time, without a zone.
QString formatLocalTime(const WallTime& t);
// "+HH:MM" / "-HH:MM".
QString formatUtcOffset(int offsetSeconds);
// Local date as YYYY-MM-DD.
QString formatLocalDate(const WallTime& t);
// Local date as yyMMdd.
QString formatLocalDateShort(const WallTime& t);

} // namespace vantrel::diagnostics
