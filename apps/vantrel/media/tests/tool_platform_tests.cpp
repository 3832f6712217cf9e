#include "media/tool_platform.h"
#include "sleeper_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vantrel::media {
namespace {

using namespace std::string_literals;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(ToolPlatform, NamesSeparatorAndHintFitTheSystem)
{
    if (kWindows) {
        EXPECT_EQ(platform::ffmpegProgramName(), "ffmpeg.exe"s);
        EXPECT_EQ(platform::ffprobeProgramName(), "ffprobe.exe"s);
        EXPECT_EQ(platform::pathListSeparator(), ';');
        EXPECT_EQ(platform::installHint(), "на Windows: winget install Gyan.FFmpeg"s);
    } else {
        EXPECT_EQ(platform::ffmpegProgramName(), "ffmpeg"s);
        EXPECT_EQ(platform::ffprobeProgramName(), "ffprobe"s);
        EXPECT_EQ(platform::pathListSeparator(), ':');
        EXPECT_EQ(platform::installHint(), "на Linux: apt install ffmpeg"s);
    }
    EXPECT_EQ(platform::wingetPackageId, "Gyan.FFmpeg"s);
}

// Runs only inside the child that the next test starts.
TEST(SleeperChild, SleepsWhenAsked)
{
    if (std::getenv("VANTREL_MEDIA_SLEEPER"))
        std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(ToolPlatform, TerminateStopsARunningChildWithoutWaiting)
{
    auto child = testing::startSleeper();
    ASSERT_GT(child.pid, 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::terminateProcess(child.pid));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_TRUE(testing::waitForEnd(child, 20000));
    EXPECT_TRUE(testing::endedByTerminate(child));
}

TEST(ToolPlatform, TerminateRefusesNoProcess)
{
    EXPECT_FALSE(platform::terminateProcess(0));
    EXPECT_FALSE(platform::terminateProcess(-1));
}

} // namespace
} // namespace vantrel::media
