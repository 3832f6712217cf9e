/*
 * Pins the read-speed arithmetic with fixed numbers, then runs the asynchronous measurement on
 * files in a temporary folder. The speed record, the slowness limit, the rounding and the read
 * offsets are tested as plain functions. The fixture's tests await readSpeedTest and
 * checkVideoReadSpeed, looking at the result, the media.speed log records or the callback. The
 * measured speed depends on the disk, so no exact value is expected for it.
 */
#include "media/probe/read_speed.h"

#include "diagnostics/testing/log_capture.h"

#include "fake_tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::media {
namespace {

TEST(ReadSpeed, FromMeasurement)
{
    struct Case {
        qint64 size, bytes, micros;
        double duration;
        std::optional<ReadSpeed> expected;
    };
    // NaN compares false with everything, so a guard written as duration <= 0 would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Row one: 12,000,000 bytes in 2,000,000 us are 6,000,000 bytes per second, and 100,000,000
    // bytes over 25 s need 4,000,000. A zero time, byte count or duration leaves no usable ratio,
    // so those rows expect no value.
    const Case cases[] = {
        {100'000'000, 12'000'000, 2'000'000, 25, ReadSpeed {6'000'000, 4'000'000, 100'000'000}},
        {100'000'000, 1, 1, 25, ReadSpeed {1'000'000, 4'000'000, 100'000'000}},
        {100'000'000, 12'000'000, 0, 25, std::nullopt},
        {100'000'000, 0, 2'000'000, 25, std::nullopt},
        {100'000'000, 12'000'000, 2'000'000, 0, std::nullopt},
        {100'000'000, 12'000'000, 2'000'000, -3, std::nullopt},
        {100'000'000, 12'000'000, 2'000'000, nan, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadSpeed::from(c.size, c.bytes, c.micros, c.duration), c.expected)
            << c.bytes << " bytes in " << c.micros << " us over " << c.duration << " s";
}

TEST(ReadSpeed, SlowBelowOneAndAHalf)
{
    // 6,000,000 is exactly 1.5 times 4,000,000 and not yet slow; one byte per second less is.
    EXPECT_FALSE((ReadSpeed {6'000'000, 4'000'000, 1}).isSlow());
    EXPECT_TRUE((ReadSpeed {5'999'999, 4'000'000, 1}).isSlow());
    EXPECT_TRUE((ReadSpeed {1'000'000, 4'000'000, 1}).isSlow());

    // A megabyte is 1,000,000 bytes here, rounded to one decimal with halves going up: 12.35 gives
    // 12.4. EXPECT_EQ compares doubles exactly, so the result must be the very double the literal
    // denotes.
    EXPECT_EQ(megabytesPerSecond(12'345'678), 12.3);
    EXPECT_EQ(megabytesPerSecond(12'350'000), 12.4);
    EXPECT_EQ(megabytesPerSecond(49'999), 0.0);
    EXPECT_EQ(megabytesPerSecond(50'000), 0.1);
}

TEST(ReadSpeed, OffsetsAlignedDownTo64KiB)
{
    EXPECT_EQ(readSpeedOffsets(67'108'864), (std::array<qint64, 3> {16'777'216, 33'554'432, 50'331'648}));
    // A quarter is 25,000,000 bytes, or 381.47 blocks of 65,536; 381 whole blocks give 24,969,216.
    // For 64 MiB the quarters are multiples already.
    EXPECT_EQ(readSpeedOffsets(100'000'000), (std::array<qint64, 3> {24'969'216, 49'938'432, 74'973'184}));
}

class ReadSpeedTest : public ::testing::Test
{
protected:
    // A sparse file: the reads are real, the disk holds next to nothing.
    QString fileOf(qint64 size)
    {
        const QString path = m_dir.filePath(QStringLiteral("video-%1.mkv").arg(size));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    diagnostics::testing::LogCapture m_log;
    QTemporaryDir m_dir;
};

TEST_F(ReadSpeedTest, MeasuresFilesOfAtLeast64MiB)
{
    const QString big = fileOf(kReadSpeedSmallestFile);
    const std::optional<ReadSpeed> speed = testing::await(readSpeedTest(big, 3600.0));
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->fileSize, kReadSpeedSmallestFile);
    EXPECT_DOUBLE_EQ(speed->neededBytesPerSecond, kReadSpeedSmallestFile / 3600.0);
    EXPECT_GT(speed->readBytesPerSecond, 0);

    const auto records = m_log.records("media.speed");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "INFO");
    EXPECT_EQ(records[0]["msg"], "Скорость чтения файла");
    // Vectors compare in order, so the record's fields must keep this sequence too.
    std::vector<std::string> keys;
    for (const auto& [key, value] : records[0]["data"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"mb_s", "need_mb_s", "margin", "bytes", "ms", "too_slow"}));
    EXPECT_EQ(records[0]["data"]["bytes"], 3 * kReadSpeedBlock);
    // 67,108,864 bytes over 3600 s need about 18,641 bytes per second, or 0.019 MB/s, which rounds
    // to 0.0.
    EXPECT_EQ(records[0]["data"]["need_mb_s"], 0.0);
    EXPECT_EQ(records[0]["data"]["too_slow"], speed->isSlow());
}

TEST_F(ReadSpeedTest, SkipsSmallFilesAndUnknownDurations)
{
    const QString small = fileOf(kReadSpeedSmallestFile - 1);
    const QString big = fileOf(kReadSpeedSmallestFile);
    EXPECT_FALSE(testing::await(readSpeedTest(small, 60.0)));
    EXPECT_FALSE(testing::await(readSpeedTest(big, std::nullopt)));
    EXPECT_FALSE(testing::await(readSpeedTest(big, 0.0)));
    // A skipped measurement is silent; this is checked before the missing file below adds its
    // warning.
    EXPECT_TRUE(m_log.records("media.speed").empty());

    EXPECT_FALSE(testing::await(readSpeedTest(m_dir.filePath(QStringLiteral("gone.mkv")), 60.0)));
    const auto warnings = m_log.records("media.speed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["level"], "WARN");
    EXPECT_EQ(warnings[0]["msg"], "Скорость чтения не замерена");
    // error_type is the sole field, so adding a path or message to the record fails here.
    EXPECT_EQ(warnings[0]["data"].size(), 1u);
    EXPECT_FALSE(warnings[0]["data"]["error_type"].get<std::string>().empty());
}

TEST_F(ReadSpeedTest, CheckSetsTheSlowStateOnlyWhileTheScreenLives)
{
    const QString big = fileOf(kReadSpeedSmallestFile);
    std::vector<ReadSpeed> set;
    const auto setSlow = [&](const ReadSpeed& speed) { set.push_back(speed); };

    QObject screen;
    // An hour of video in 64 MiB reads far faster than needed: nothing is set.
    ASSERT_TRUE(testing::finishes(checkVideoReadSpeed(&screen, big, 3600.0, setSlow)));
    EXPECT_TRUE(set.empty());
    // A microsecond of video in 64 MiB needs more than any disk gives.
    ASSERT_TRUE(testing::finishes(checkVideoReadSpeed(&screen, big, 1e-6, setSlow)));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_TRUE(set[0].isSlow());

    auto closing = std::make_unique<QObject>();
    // The context object dies before the future is awaited: the future must still finish, but
    // setSlow must not run, so the count stays at one.
    QFuture<void> late = checkVideoReadSpeed(closing.get(), big, 1e-6, setSlow);
    closing.reset();
    ASSERT_TRUE(testing::finishes(late));
    EXPECT_EQ(set.size(), 1u);
}

} // namespace
} // namespace vantrel::media
