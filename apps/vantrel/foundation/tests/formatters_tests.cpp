/*
 * Pins down, with tables of inputs and expected results, how times and sizes become text and how
 * typed text becomes numbers. The formatting tests centre on rounding, signs and values that are
 * not finite; the parsing tests on what is accepted and what is refused. The rows are independent,
 * and the failing input is printed with the result.
 */
#include "foundation/formatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::foundation;

namespace {
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

// Halves go away from zero: -0.0005 gives -0.001. The comparison is exact, so 0.1 + 0.2 must
// become the very double written as 0.3.
TEST(Formatters, RoundToMs)
{
    struct Case { double in; double out; };
    const Case cases[] = {
        {1.2345, 1.235}, {12.3456789, 12.346}, {-0.0005, -0.001}, {0.1 + 0.2, 0.3}, {0.0004, 0.0}, {62.345, 62.345},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundToMs(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(roundToMs(kNan)));
    EXPECT_EQ(roundToMs(kInf), kInf);
}

TEST(Formatters, FormatTimeLabel)
{
    struct Case { double in; const char* out; };
    const Case cases[] = {
        {62.345, "00:01:02.345"}, {3725.4, "01:02:05.400"}, {1.2345, "00:00:01.235"}, {0.0004, "00:00:00.000"},
        {0.0005, "00:00:00.001"}, {-3, "00:00:00.000"}, {360000, "100:00:00.000"}, {kNan, "00:00:00.000"},
        {-kInf, "00:00:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTimeLabel(c.in).toStdString(), c.out) << c.in;
    // Far beyond any video, but no overflow into a negative label.
    EXPECT_FALSE(formatTimeLabel(kInf).startsWith(QLatin1Char('-')));
    EXPECT_FALSE(formatTimeLabel(1e300).contains(QLatin1Char('-')));
}

// Rounding to whole seconds comes before the split into fields: 59.5 becomes 60 and then "1:00",
// never "0:60". Hours appear from 3600 on, so 3599.5 already reads "1:00:00".
TEST(Formatters, FormatClock)
{
    struct Case { double in; const char* out; };
    const Case cases[] = {
        {0, "0:00"}, {59.4, "0:59"}, {59.5, "1:00"}, {599.5, "10:00"}, {3599.4, "59:59"}, {3599.5, "1:00:00"},
        {3725.4, "1:02:05"}, {36000, "10:00:00"}, {kNan, "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatClock(c.in).toStdString(), c.out) << c.in;
    EXPECT_FALSE(formatClock(kInf).contains(QLatin1Char('-')));
}

// One decimal at least and two at most, with a comma. A value that rounds to zero loses its minus:
// -0.001 gives "0,0". No value, NaN and infinity give empty text.
TEST(Formatters, FormatDecimal2)
{
    struct Case { std::optional<double> in; const char* out; };
    const Case cases[] = {
        {0.4, "0,4"}, {0.7, "0,7"}, {1.25, "1,25"}, {2, "2,0"}, {10, "10,0"}, {0.125, "0,13"}, {-0.5, "-0,5"},
        {1.5, "1,5"}, {1.05, "1,05"}, {0.75, "0,75"}, {-0.001, "0,0"}, {std::nullopt, ""}, {kNan, ""}, {kInf, ""},
        // The double nearest to 1.005 lies below it, so it does not round up.
        {1.005, "1,0"}, {-0.125, "-0,13"}, {99.995, "100,0"}, {0.995, "0,99"}, {9.999, "10,0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDecimal2(c.in).toStdString(), c.out) << (c.in ? *c.in : -1);
}

// The plus appears with three decimals but not with two: 1.25 is "+1.250" and "1.25". Zero has no
// sign, and a negative count of decimals works as 0, so 1.5 with -2 gives "2".
TEST(Formatters, FormatSignedSeconds)
{
    struct Case { double in; int decimals; const char* out; };
    const Case cases[] = {
        {1.25, 3, "+1.250"}, {-0.5, 3, "-0.500"}, {0, 3, "0.000"}, {-1.5, 3, "-1.500"}, {0.4, 2, "0.40"},
        {1.25, 2, "1.25"}, {10, 1, "10.0"}, {0.0005, 3, "+0.001"}, {2.5, 0, "3"}, {-0.0, 3, "0.000"},
        {kNan, 3, ""}, {kInf, 3, ""}, {1.5, -2, "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatSignedSeconds(c.in, c.decimals).toStdString(), c.out) << c.in << " " << c.decimals;
    EXPECT_EQ(formatSignedSeconds(1.25), QStringLiteral("+1.250"));
}

// Rounds up, so one byte is already "1". The largest qint64 is 2^63 - 1, which rounds up to 2^63 /
// 2^20 = 8796093022208; adding kMiB - 1 before dividing would overflow there.
TEST(Formatters, FormatWholeMiB)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    struct Case { qint64 bytes; const char* text; };
    const Case cases[] = {
        {0, "0"}, {1, "1"}, {kMiB, "1"}, {kMiB + 1, "2"}, {16 * kMiB, "16"}, {16 * kMiB + 1, "17"},
        {40 * kMiB, "40"}, {qint64(1) << 30, "1024"}, {std::numeric_limits<qint64>::max(), "8796093022208"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatWholeMiB(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

// Fields are combined in base 60 with no upper limit on any: "1:75" is 60 + 75 = 135, and "1.5:0"
// is 90. A result out of range is refused even if each field is finite, as in "1e308:0:0", where
// the hours are multiplied by 3600.
TEST(Formatters, ParseClockText)
{
    struct Case { const char* in; std::optional<double> out; };
    const Case cases[] = {
        {"00:01:02.345", 62.345}, {"1:02.5", 62.5}, {"62,5", 62.5}, {"1:02,5", 62.5}, {"1:75", 135},
        {"  62.5  ", 62.5}, {"1 : 02", 62}, {"1.5:0", 90}, {".5", 0.5}, {"5.", 5}, {"1e1", 10}, {"+5", 5},
        {"", std::nullopt}, {"1:2:3:4", std::nullopt}, {"1:-5", std::nullopt}, {"1::2", std::nullopt},
        {":", std::nullopt}, {"abc", std::nullopt}, {"1:2a", std::nullopt}, {"0x10", std::nullopt},
        {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt}, {"Infinity", std::nullopt},
        {"1:inf", std::nullopt}, {"1e400", std::nullopt}, {"1e308:0:0", std::nullopt}, {"1,5,5", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parseClockText(QString::fromUtf8(c.in));
        EXPECT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (got && c.out) {
            EXPECT_DOUBLE_EQ(*got, *c.out) << c.in;
        }
    }
}

// The fallback 7 marks a refused text. A plus is dropped wherever it stands, so "1+0" reads as 10.
TEST(Formatters, ParseDecimalOr)
{
    struct Case { const char* in; double out; };
    const Case cases[] = {
        {"0,4", 0.4}, {"+1,5", 1.5}, {"-0,25", -0.25}, {"", 7}, {"abc", 7}, {" 10 ", 10}, {"1+0", 10},
        {"1,5e1", 15}, {"nan", 7}, {"inf", 7}, {"-Infinity", 7}, {"1e400", 7}, {"-1e400", 7}, {"1,2,3", 7},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(parseDecimalOr(QString::fromUtf8(c.in), 7), c.out) << c.in;
}
