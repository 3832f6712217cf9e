#include "diagnostics/clock.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace vantrel::diagnostics {

namespace {

std::mutex g_clockMutex;
WallClock g_clock;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second, micros;
};

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 yy = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yy + (m <= 2 ? 1 : 0));
}

Civil civil(qint64 micros)
{
    const qint64 days = floorDiv(micros, 86400LL * 1000000);
    const qint64 inDay = micros - days * 86400LL * 1000000;
    Civil c{};
    civilFromDays(days, c.year, c.month, c.day);
    const qint64 secs = inDay / 1000000;
    c.micros = unsigned(inDay % 1000000);
    c.hour = unsigned(secs / 3600);
    c.minute = unsigned(secs / 60 % 60);
    c.second = unsigned(secs % 60);
    return c;
}

int formatIsoBytes(char* buf, size_t size, qint64 micros, bool utc)
{
    const Civil c = civil(micros);
    int n = std::snprintf(buf, size, "%04d-%02u-%02uT%02u:%02u:%02u.%03u", c.year, c.month, c.day, c.hour,
                          c.minute, c.second, c.micros / 1000);
    if (c.micros % 1000 != 0)
        n += std::snprintf(buf + n, size - size_t(n), "%03u", c.micros % 1000);
    if (utc)
        buf[n++] = 'Z';
    return n;
}

QString formatIso(qint64 micros, bool utc)
{
    char buf[48];
    const int n = formatIsoBytes(buf, sizeof buf, micros, utc);
    return QString::fromLatin1(buf, n);
}

} // namespace

qint64 WallTime::utcMillis() const
{
    return floorDiv(utcMicros, 1000);
}

WallTime systemWallTime()
{
    using namespace std::chrono;
    WallTime t;
    t.utcMicros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Offsets change only on whole minutes, so one look-up per minute and thread is enough.
    thread_local qint64 cachedMinute = -1;
    thread_local int cachedOffset = 0;
    const qint64 minute = floorDiv(t.utcMicros, 60000000);
    if (minute != cachedMinute) {
        cachedOffset = QDateTime::fromMSecsSinceEpoch(minute * 60000).offsetFromUtc();
        cachedMinute = minute;
    }
    t.utcOffsetSeconds = cachedOffset;
    return t;
}

WallTime wallNow()
{
    // Called outside the lock, so a clock may itself log (as a test's clock does).
    WallClock clock;
    {
        std::lock_guard lock(g_clockMutex);
        clock = g_clock;
    }
    return clock ? clock() : systemWallTime();
}

void setWallClock(WallClock clock)
{
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(clock);
}

QString formatUtcTime(const WallTime& t)
{
    return formatIso(t.utcMicros, true);
}

std::string utcTimeBytes(const WallTime& t)
{
    char buf[48];
    const int n = formatIsoBytes(buf, sizeof buf, t.utcMicros, true);
    return std::string(buf, size_t(n));
}

QString formatLocalTime(const WallTime& t)
{
    return formatIso(t.localMicros(), false);
}

QString formatUtcOffset(int offsetSeconds)
{
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, a / 60 % 60);
    return QString::fromLatin1(buf, n);
}

QString formatLocalDate(const WallTime& t)
{
    const Civil c = civil(t.localMicros());
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
    return QString::fromLatin1(buf, n);
}

QString formatLocalDateShort(const WallTime& t)
{
    const Civil c = civil(t.localMicros());
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%02d%02u%02u", ((c.year % 100) + 100) % 100, c.month, c.day);
    return QString::fromLatin1(buf, n);
}

} // namespace vantrel::diagnostics
