#pragma once

#include <QString>

#include <optional>

namespace vantrel::foundation {

// The time rounded to whole milliseconds, halves away from zero; every stored time passes through it.
double roundToMs(double seconds);

// "HH:MM:SS.mmm"; a negative time reads as zero, hours take more digits from 100 hours on.
QString formatTimeLabel(double seconds);

// An elapsed time as "m:ss", or "h:mm:ss" from one hour on.
QString formatClock(double seconds);

// Two decimals with trailing zeros dropped down to one, and a decimal comma: "0,4", "1,25", "2,0".
// The empty text for none.
QString formatDecimal2(std::optional<double> number);

// Fixed point with exactly that many decimals and a point; "+" before a positive value when decimals is 3.
QString formatSignedSeconds(double seconds, int decimals = 3);

// A file's size in whole MiB, rounded up, for the messages that refuse a file as too large: a
// size past a bound of whole MiB never reads as the bound itself. "0" for nothing.
QString formatWholeMiB(qint64 bytes);

// Seconds, m:s or h:m:s, a comma or a point before a fraction, no part below zero.
// None when the text is not such a time (also for NaN, infinities and overflow).
std::optional<double> parseClockText(const QString& text);

// The decimal number in the text, a comma read as a point and plus signs ignored;
// the fallback when the text holds no finite number.
double parseDecimalOr(const QString& text, double fallback);

} // namespace vantrel::foundation
