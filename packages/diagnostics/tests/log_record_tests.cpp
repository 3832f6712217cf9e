#include "diag_test_support.h"

#include "diagnostics/log_record.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

TEST(LogRecordLine, ExactBytes)
{
    LogRecord info;
    info.ts = {utcMicros(2026, 12, 14, 15, 18, 20, 123456), 3 * 3600};
    info.level = LogLevel::info;
    info.seq = 1;
    info.op = "app.start";
    info.msg = "Запуск";
    info.data = {{"k", 1}, {"ratio", 2.0}};
    EXPECT_EQ(encodeLogLine(info),
              R"({"ts":"2026-12-14T15:18:20.123456Z","tz":"+03:00","level":"INFO","session_id":null,"seq":1,)"
              R"("screen":"-","op":"app.start","msg":"Запуск","data":{"k":1,"ratio":2.0}})"
              "\n");

    LogRecord error;
    error.ts = {utcMicros(2026, 12, 14, 15, 18, 20, 123000), -(5 * 3600 + 30 * 60)};
    error.level = LogLevel::error;
    error.sessionId = "19b1d2c3e4f-0a1b2c3d";
    error.seq = 7;
    error.eventId = "E-261214-00AF";
    error.op = "x.y";
    error.msg = "m";
    error.data = LogData::object();
    EXPECT_EQ(encodeLogLine(error),
              R"({"ts":"2026-12-14T15:18:20.123Z","tz":"-05:30","level":"ERROR","session_id":"19b1d2c3e4f-0a1b2c3d",)"
              R"("seq":7,"event_id":"E-261214-00AF","screen":"-","op":"x.y","msg":"m"})"
              "\n");
}

TEST(LogRecordLine, ValuesJsonCannotCarryAndTheFallback)
{
    LogRecord r;
    r.ts = {utcMicros(2026, 1, 2, 3, 4, 5), 0};
    r.level = LogLevel::warn;
    r.seq = 3;
    r.op = "a.b";
    r.msg = "m";
    const double inf = std::numeric_limits<double>::infinity();
    r.data = {{"nan", std::numeric_limits<double>::quiet_NaN()}, {"list", {inf, -inf, 1.5}}};
    EXPECT_EQ(encodeLogLine(r),
              R"({"ts":"2026-01-02T03:04:05.000Z","tz":"+00:00","level":"WARN","session_id":null,"seq":3,)"
              R"("screen":"-","op":"a.b","msg":"m","data":{"nan":"NaN","list":["Infinity","-Infinity",1.5]}})"
              "\n");

    r.data = {{"serial", "\xff\xfe"}};
    EXPECT_EQ(encodeLogLine(r),
              R"({"ts":"2026-01-02T03:04:05.000Z","level":"WARN","session_id":null,"seq":3,"op":"a.b","msg":"m",)"
              R"("data":{"_encode_error":true}})"
              "\n");
}

TEST(LogRecordLine, TimeTexts)
{
    EXPECT_EQ(formatUtcOffset(0), "+00:00");
    EXPECT_EQ(formatUtcOffset(3 * 3600), "+03:00");
    EXPECT_EQ(formatUtcOffset(-(5 * 3600 + 30 * 60)), "-05:30");
    EXPECT_EQ(formatUtcOffset(5 * 3600 + 45 * 60), "+05:45");
    const WallTime t{utcMicros(2026, 12, 31, 22, 30, 0, 5), 2 * 3600};
    EXPECT_EQ(formatUtcTime(t), "2026-12-31T22:30:00.000005Z");
    EXPECT_EQ(formatLocalTime(t), "2027-01-01T00:30:00.000005");
    EXPECT_EQ(formatLocalDate(t), "2027-01-01");
    EXPECT_EQ(formatLocalDateShort(t), "270101");
    EXPECT_EQ(formatUtcTime({utcMicros(1969, 12, 31, 23, 59, 59, 999000), 0}), "1969-12-31T23:59:59.999Z");
}

// The hand-written line must read back exactly as written, escapes included.
TEST(LogRecordLine, EscapesAsJsonDoes)
{
    LogRecord r;
    r.ts = {utcMicros(2026, 1, 2, 3, 4, 5), 0};
    r.sessionId = "s\"1";
    r.seq = 9;
    r.op = "a.b";
    r.msg = QString::fromUtf8("кавычка \" слэш \\ строка\nтаб\t\x01 конец\x7f") + QChar(0x2028);
    const std::string line = encodeLogLine(r);
    const LogData back = LogData::parse(line);
    EXPECT_EQ(back.at("msg").get<std::string>(), r.msg.toStdString());
    EXPECT_EQ(back.at("session_id"), "s\"1");
    LogData same = LogData::object();
    same["msg"] = r.msg.toStdString();
    EXPECT_NE(line.find(same.dump().substr(1, same.dump().size() - 2)), std::string::npos) << line;
}
