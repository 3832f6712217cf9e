#include "foundation/formatters.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace vantrel::foundation {

namespace {

// Fixed point on the exact value of the double, a half going away from zero
// (printf and to_chars round exact halves to even).
std::string fixedHalfAwayFromZero(double value, int decimals)
{
    // Enough digits for the exact expansion of any double.
    char buffer[1500];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1100);
    if (ec != std::errc())
        return {};
    std::string text(buffer, end);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.erase(0, 1);
    const size_t point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1, size_t(decimals));
    const char next = text[point + 1 + size_t(decimals)];
    if (next >= '5') {
        int i = int(digits.size()) - 1;
        for (; i >= 0 && digits[size_t(i)] == '9'; --i)
            digits[size_t(i)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[size_t(i)];
    }
    const size_t intDigits = digits.size() - size_t(decimals);
    std::string out = digits.substr(0, intDigits);
    if (decimals > 0)
        out += '.' + digits.substr(intDigits);
    // A value that rounds to zero is shown without a sign.
    if (negative && out.find_first_not_of("0.") != std::string::npos)
        out.insert(out.begin(), '-');
    return out;
}

// Milliseconds of a time that is never negative, saturated far beyond any real time.
long long wholeMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ms = std::round(seconds * 1000.0);
    return ms < 9.0e18 ? (long long)ms : 9000000000000000000LL;
}

QString twoDigits(long long v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The standard decimal notation: optional sign, digits with an optional point, optional exponent.
// Words such as "inf" or "nan" and hexadecimal forms are not numbers here.
std::optional<double> parseStandardDouble(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch())
        return std::nullopt;
    std::string ascii = trimmed.toStdString();
    if (ascii.front() == '+')
        ascii.erase(0, 1);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec != std::errc() || ptr != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

double roundToMs(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

QString formatTimeLabel(double seconds)
{
    const long long ms = wholeMilliseconds(seconds);
    return twoDigits(ms / 3600000) + QLatin1Char(':') + twoDigits(ms / 60000 % 60) + QLatin1Char(':')
        + twoDigits(ms / 1000 % 60) + QLatin1Char('.') + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString formatClock(double seconds)
{
    const long long s = seconds > 0 ? (long long)std::min(std::round(seconds), 9.0e15) : 0;
    const long long h = s / 3600;
    const long long m = s % 3600 / 60;
    const long long sec = s % 60;
    if (h >= 1)
        return QString::number(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':') + twoDigits(sec);
    return QString::number(m) + QLatin1Char(':') + twoDigits(sec);
}

QString formatDecimal2(std::optional<double> number)
{
    if (!number || !std::isfinite(*number))
        return {};
    std::string text = fixedHalfAwayFromZero(*number, 2);
    while (text.back() == '0' && text.compare(text.size() - 2, 2, ".0") != 0)
        text.pop_back();
    QString out = QString::fromStdString(text);
    out.replace(QLatin1Char('.'), QLatin1Char(','));
    return out;
}

QString formatSignedSeconds(double seconds, int decimals)
{
    if (!std::isfinite(seconds))
        return {};
    const QString text = QString::fromStdString(fixedHalfAwayFromZero(seconds, std::clamp(decimals, 0, 20)));
    return decimals == 3 && seconds > 0 ? QLatin1Char('+') + text : text;
}

QString formatWholeMiB(qint64 bytes)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    return QString::number(bytes <= 0 ? 0 : (bytes - 1) / kMiB + 1);
}

std::optional<double> parseClockText(const QString& text)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList parts = normalized.split(QLatin1Char(':'));
    if (parts.size() > 3)
        return std::nullopt;
    double result = 0;
    for (const QString& part : parts) {
        const std::optional<double> value = parseStandardDouble(part);
        if (!value || *value < 0)
            return std::nullopt;
        result = result * 60 + *value;
    }
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

double parseDecimalOr(const QString& text, double fallback)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    normalized.remove(QLatin1Char('+'));
    return parseStandardDouble(normalized).value_or(fallback);
}

} // namespace vantrel::foundation
