/*
 * Holds local times as a date plus microseconds of the day and converts them to and from
 * QDateTime, epoch microseconds and ISO text. Qt's types carry only milliseconds, so
 * fromMicrosSinceEpoch splits off the finer part and adds it back after the conversion. parseIso
 * reads left to right through a Cursor; a text with a zone then goes through UTC and
 * fromMicrosSinceEpoch, while one without is taken as local already.
 */
#include "project/local_date_time.h"

#include <QTimeZone>

#include <chrono>
#include <cstdio>

namespace vantrel::project {

namespace {

constexpr qint64 kMicrosPerDay = 86400LL * 1000000LL;

// Views the text without copying it, so the text must outlive the cursor. A read that fails leaves
// the position where it was, which lets parseIso try one alternative after another.
class Cursor
{
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' makes take fail at the end without a bounds check of its own, provided that the
    // character asked for is not '\0'.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n)
    {
        if (m_pos + size_t(n) > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const char c = m_text[m_pos + size_t(i)];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_pos += size_t(n);
        return value;
    }
    // One or more digits of a fraction, as microseconds (digits past the sixth are dropped).
    std::optional<int> fractionMicros()
    {
        int value = 0;
        int count = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            if (count < 6)
                value = value * 10 + (peek() - '0');
            ++count;
            ++m_pos;
        }
        if (count == 0)
            return std::nullopt;
        // Scales a short fraction up: ".5" has value 5 and count 1, and five multiplications give
        // 500000.
        for (int i = count; i < 6; ++i)
            value *= 10;
        return value;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

LocalDateTime::LocalDateTime(QDate date, qint64 microsOfDay) : m_date(date), m_micros(microsOfDay) {}

// Widening the hour first keeps the whole product in 64 bits. 13:05:00 becomes 47100 seconds, then
// 47100000000 microseconds. The ranges are not checked here.
LocalDateTime::LocalDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond)
    : m_date(year, month, day),
      m_micros(((qint64(hour) * 60 + minute) * 60 + second) * 1000000LL + microsecond)
{
}

LocalDateTime LocalDateTime::fromQDateTime(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    return LocalDateTime(local.date(), qint64(local.time().msecsSinceStartOfDay()) * 1000);
}

LocalDateTime LocalDateTime::fromMicrosSinceEpoch(qint64 micros)
{
    qint64 ms = micros / 1000;
    qint64 rest = micros % 1000;
    // Division truncates towards zero, so times before 1970 need a correction: -1500 gives ms -1
    // and rest -500, which becomes ms -2 and rest 500. The rest must be 0 to 999 to be added to
    // the time of day below.
    if (rest < 0) {
        rest += 1000;
        --ms;
    }
    LocalDateTime out = fromQDateTime(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone()));
    out.m_micros += rest;
    return out;
}

LocalDateTime LocalDateTime::now()
{
    using namespace std::chrono;
    return fromMicrosSinceEpoch(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

QDateTime LocalDateTime::toQDateTime() const
{
    return QDateTime(m_date, QTime::fromMSecsSinceStartOfDay(int(m_micros / 1000)));
}

std::string LocalDateTime::toIsoString() const
{
    const qint64 totalSeconds = m_micros / 1000000;
    const int micros = int(m_micros % 1000000);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", m_date.year(), m_date.month(),
                          m_date.day(), int(totalSeconds / 3600), int(totalSeconds / 60 % 60), int(totalSeconds % 60),
                          micros / 1000);
    // The zero padding keeps the place value: 120005 microseconds print as ".120" followed by
    // "005".
    if (micros % 1000 != 0)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), "%03d", micros % 1000);
    return std::string(buf, size_t(n));
}

std::optional<LocalDateTime> LocalDateTime::parseIso(std::string_view text)
{
    Cursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take('-'))
        return std::nullopt;
    const auto month = in.digits(2);
    if (!month || !in.take('-'))
        return std::nullopt;
    const auto day = in.digits(2);
    if (!day)
        return std::nullopt;
    // The digits alone do not make a date; 2025-02-30 is refused here.
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    int hour = 0, minute = 0, second = 0, micro = 0;
    // Empty means that no zone was given, which differs from the 0 of "Z": only a set value leads
    // to a conversion.
    std::optional<int> zoneMinutes;
    if (!in.atEnd()) {
        if (!in.take('T') && !in.take('t') && !in.take(' '))
            return std::nullopt;
        const auto h = in.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        if (in.take(':')) {
            const auto m = in.digits(2);
            if (!m)
                return std::nullopt;
            minute = *m;
            if (in.take(':')) {
                const auto s = in.digits(2);
                if (!s)
                    return std::nullopt;
                second = *s;
                if (in.take('.') || in.take(',')) {
                    const auto f = in.fractionMicros();
                    if (!f)
                        return std::nullopt;
                    micro = *f;
                }
            }
        }
        // Reached after the hour, the minutes or the seconds, so "2026-03-01T14Z" reads too.
        if (in.take('Z') || in.take('z')) {
            zoneMinutes = 0;
        } else if (in.peek() == '+' || in.peek() == '-') {
            const int sign = in.peek() == '-' ? -1 : 1;
            in.take(in.peek());
            const auto zh = in.digits(2);
            if (!zh)
                return std::nullopt;
            int zm = 0;
            const bool colon = in.take(':');
            // "+05", "+0530" and "+05:30" all read, but a colon must be followed by two digits.
            if (colon || !in.atEnd()) {
                const auto m = in.digits(2);
                if (!m)
                    return std::nullopt;
                zm = *m;
            }
            if (*zh > 23 || zm > 59)
                return std::nullopt;
            // The sign covers the minutes as well: "-03:30" gives -210. The offset is subtracted
            // later to reach UTC, so 05:30 at "+05:30" is midnight UTC.
            zoneMinutes = sign * (*zh * 60 + zm);
        }
        if (!in.atEnd())
            return std::nullopt;
    }
    // Second 60 is refused, so a leap second does not read.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    LocalDateTime naive(date, ((qint64(hour) * 60 + minute) * 60 + second) * 1000000LL + micro);
    if (!zoneMinutes)
        return naive;
    // A zoned time names an instant; turn it into the local wall clock.
    const qint64 utcMicros = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * kMicrosPerDay + naive.m_micros
                             - qint64(*zoneMinutes) * 60 * 1000000LL;
    // The zone can carry an instant at either end of the calendar past year 1 or 9999, which
    // no date text can hold; such a text does not read.
    const LocalDateTime local = fromMicrosSinceEpoch(utcMicros);
    if (!local.m_date.isValid() || local.m_date.year() < 1 || local.m_date.year() > 9999)
        return std::nullopt;
    return local;
}

} // namespace vantrel::project
