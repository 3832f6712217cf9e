#include "diagnostics/log.h"
#include "diagnostics/testing/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantrel::diagnostics;

// The call forms every subsystem uses, and the record each one leaves.
TEST(LogApi, EachCallFormWritesItsRecord)
{
    vantrel::diagnostics::testing::LogCapture log;
    const qint64 n = 42;
    logInfo("project.save", "Проект сохранён", {{"bytes", n}, {"phrases", 3}});
    logDebug("media.probe", "Проба");
    logWarn("tools.find", "Не найден", {{"dirs", QStringList{"a", "b"}}});
    const std::runtime_error e("boom");
    logWarn("tools.find", "Не найден", e);
    const QString id = logError("project.save", "Не сохранён", e, {}, {{"bytes", 1}});
    QString crashId;
    try {
        throw std::logic_error("bad");
    } catch (...) {
        const ErrorInfo info = ErrorInfo::fromCurrentException();
        EXPECT_EQ(info.text(), "bad");
        crashId = logCrash(info, {}, "zone");
    }
    logUserAction("ui.click", {{"action", "open"}});
    recordBreadcrumb("player.open"); // the session trail only

    const auto records = log.records();
    std::vector<std::string> lines;
    for (const auto& record : records)
        lines.push_back(record.value("level", "") + " " + record.value("op", "") + " " + record.value("msg", ""));
    EXPECT_EQ(lines, (std::vector<std::string>{"INFO project.save Проект сохранён", "DEBUG media.probe Проба",
                                               "WARN tools.find Не найден", "WARN tools.find Не найден",
                                               "ERROR project.save Не сохранён",
                                               "FATAL crash.zone Необработанное исключение",
                                               "INFO ui.click Действие пользователя"}));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].at("data").dump(), R"({"bytes":42,"phrases":3})");
    EXPECT_EQ(records[2].at("data").dump(), R"({"dirs":["a","b"]})");
    EXPECT_EQ(records[3].at("data").dump(), R"({"error":"boom","error_type":"std::runtime_error"})");
    EXPECT_EQ(records[4].at("event_id"), id.toStdString());
    EXPECT_EQ(records[4].at("data").at("bytes"), 1);
    EXPECT_EQ(records[5].at("event_id"), crashId.toStdString());
    EXPECT_EQ(records[5].at("data").at("error"), "bad");
    EXPECT_EQ(records[6].at("data").dump(), R"({"action":"open"})");
}
