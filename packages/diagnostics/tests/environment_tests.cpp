#include "diag_test_support.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <stdexcept>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

namespace {

std::vector<std::string> keysOf(const LogData& map)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : map.items())
        keys.push_back(k);
    return keys;
}

const std::vector<std::string> kHead = {"os",        "os_version", "locale",     "num_processors", "tz_name",
                                        "tz_offset", "qt_version", "executable", "pid"};

class EnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override { resetDiagnostics(); }
    void TearDown() override { resetDiagnostics(); }
    FakeClock m_clock{utcMicros(2026, 12, 14, 12, 0, 0, 250), 5 * 3600 + 30 * 60};
};

} // namespace

TEST_F(EnvironmentTest, BuildFacts)
{
    const LogData b = buildInfo();
    EXPECT_EQ(keysOf(b), (std::vector<std::string>{"app_version", "build_id", "git_sha", "build_time", "symbols_dir"}));
    EXPECT_EQ(b.at("app_version"), "1.0.4");
    EXPECT_EQ(b.at("build_id"), "533");
    EXPECT_EQ(b.at("git_sha"), "bc0e62b");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d$)")
                    .match(QString::fromStdString(b.at("build_time").get<std::string>()))
                    .hasMatch())
        << b.at("build_time");
    EXPECT_TRUE(QString::fromStdString(b.at("symbols_dir").get<std::string>()).endsWith("-1.0.4+533"));
    EXPECT_EQ(buildText(), "1.0.4+533 (bc0e62b)");
}

TEST_F(EnvironmentTest, SnapshotKeysInOrder)
{
    const LogData before = environmentSnapshot();
    std::vector<std::string> expected = kHead;
    expected.push_back("collected_at");
    EXPECT_EQ(keysOf(before), expected);
    EXPECT_EQ(before.at("tz_offset"), 330);
    EXPECT_EQ(before.at("collected_at"), "2026-12-14T17:30:00.000250");
    EXPECT_TRUE(before.at("num_processors").is_number_integer());
    EXPECT_TRUE(before.at("pid").is_number_integer());

    m_clock.setOffset(-(3 * 3600 + 30 * 60));
    EXPECT_EQ(environmentSnapshot().at("tz_offset"), -210);

    Internal::setDeviceInfoQuery([] {
        return LogData{{"windows_product", "P"}, {"windows_display_version", "V"}, {"windows_build", 1},
                       {"cores", 2},          {"memory_mb", 3},                 {"symbols_file", "s"}};
    });
    loadDeviceInfo();
    expected = kHead;
    for (const char* k : {"windows_product", "windows_display_version", "windows_build", "cores", "memory_mb",
                          "symbols_file", "collected_at"})
        expected.push_back(k);
    EXPECT_EQ(keysOf(environmentSnapshot()), expected);
}

TEST_F(EnvironmentTest, DeviceFailureBecomesDeviceError)
{
    int calls = 0;
    Internal::setDeviceInfoQuery([&]() -> LogData {
        ++calls;
        throw std::runtime_error("WMI недоступен");
    });
    loadDeviceInfo();
    loadDeviceInfo(); // once per process
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(deviceFacts().dump(), R"({"device_error":"WMI недоступен"})");
    const LogData snap = environmentSnapshot();
    std::vector<std::string> expected = kHead;
    expected.push_back("device_error");
    expected.push_back("collected_at");
    EXPECT_EQ(keysOf(snap), expected);
}

TEST_F(EnvironmentTest, SystemDeviceQueryAnswers)
{
    const LogData facts = deviceInfo();
    EXPECT_EQ(keysOf(facts), (std::vector<std::string>{"windows_product", "windows_display_version", "windows_build",
                                                        "cores", "memory_mb", "symbols_file"}));
    EXPECT_GT(facts.at("cores").get<int>(), 0);
    EXPECT_GT(facts.at("memory_mb").get<qint64>(), 0);
}

TEST_F(EnvironmentTest, GuardFact)
{
    EXPECT_EQ(guardFact("os", [] { return LogData("linux"); }).dump(), R"({"os":"linux"})");
    EXPECT_EQ(guardFact("locale", []() -> LogData { throw std::runtime_error("no locale"); }).dump(),
              R"({"locale":"error: no locale"})");
}

// Every key these facts write is one the masking knows.
TEST_F(EnvironmentTest, EveryFactKeyIsClassified)
{
    Internal::setDeviceInfoQuery([]() -> LogData { throw std::runtime_error("x"); });
    loadDeviceInfo();
    LogData all = buildInfo();
    all.update(environmentSnapshot());
    Internal::setDeviceInfoQuery({});
    all.update(deviceInfo());
    all.update(logSettingsToMap({}));
    for (const auto& [key, value] : all.items())
        EXPECT_TRUE(classifyKey(key).has_value()) << key;
}
