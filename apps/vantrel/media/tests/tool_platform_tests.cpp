#include "media/tool_platform.h"
#include "sleeper_child.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantrel::media {
namespace {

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
