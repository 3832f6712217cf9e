#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::project {

// A local wall-clock date and time without zone, to the microsecond. QDateTime stops at
// milliseconds, and the project file keeps microseconds where they were written.
class LocalDateTime
{
public:
    LocalDateTime() = default; // 1970-01-01T00:00:00.000
    LocalDateTime(QDate date, qint64 microsOfDay);
    LocalDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond = 0);

    static LocalDateTime now();
    // Local time of the moment; the microseconds are those of QDateTime's milliseconds.
    static LocalDateTime fromQDateTime(const QDateTime& moment);
    static LocalDateTime fromMicrosSinceEpoch(qint64 micros);

    // "2026-03-01T14:05:09.120", with three more digits when the microseconds are not zero.
    std::string toIsoString() const;
    QString toIsoText() const { return QString::fromStdString(toIsoString()); }

    // ISO 8601: a date ("2026-03-01"), optionally followed by "T" or a blank and hh[:mm[:ss[.f]]],
    // and an optional zone ("Z" or +hh[:mm]) which is turned into local time. None when the text
    // is not such a date or names a day or time that does not exist.
    static std::optional<LocalDateTime> parseIso(std::string_view text);

    QDate date() const { return m_date; }
    qint64 microsOfDay() const { return m_micros; }
    int microsecondOfMillisecond() const { return int(m_micros % 1000); }
    // Local time with millisecond precision.
    QDateTime toQDateTime() const;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
    friend std::strong_ordering operator<=>(const LocalDateTime& a, const LocalDateTime& b)
    {
        if (auto c = a.m_date.toJulianDay() <=> b.m_date.toJulianDay(); c != 0)
            return c;
        return a.m_micros <=> b.m_micros;
    }

private:
    QDate m_date {1970, 1, 1};
    qint64 m_micros = 0;
};

} // namespace vantrel::project
