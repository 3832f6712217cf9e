/*
 * Checks the process and file primitives of the platform layer against real processes and a real
 * folder. The process tests start sleepers of a minute, end them by signal, by ending or
 * destroying their group, or by killing the group's holder, and then wait up to 20 seconds for
 * each process to go. That limit is well below the minute, so a sleeper that ends by itself cannot
 * pass for one that was stopped. The last test swaps a folder with a file and accepts a refusal as
 * long as nothing has moved.
 */
#include "media/tools/tool_platform.h"
#include "sleeper_child.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantrel::media {
namespace {

namespace fs = std::filesystem;

TEST(ToolPlatform, TerminateStopsARunningChildWithoutWaiting)
{
    auto child = testing::startSleeper();
    ASSERT_GT(child.pid, 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::terminateProcess(child.pid));
    // The sleeper would run for 60 seconds, so a call that waited for its natural end would break
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The wait has to come first: on POSIX it stores the status that endedByTerminate reads.
    ASSERT_TRUE(testing::waitForEnd(child, 20000));
    EXPECT_TRUE(testing::endedByTerminate(child));
}

TEST(ToolPlatform, TerminateRefusesNoProcess)
{
    // POSIX kill takes 0 and -1 as whole sets of processes, so these values must be refused before
    // they get that far.
    EXPECT_FALSE(platform::terminateProcess(0));
    EXPECT_FALSE(platform::terminateProcess(-1));
}

// What a child starts ends with the group, though the child itself never asks for it.
TEST(ToolPlatform, EndingAGroupEndsTheChildAndWhatItStarted)
{
    for (const bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "the group goes away" : "the group is ended");
        testing::SleeperFamily family;
        {
            // The inner scope destroys the group before the waits, while the family outside it
            // keeps the ids. In the first round end() is called and the destructor then runs on an
            // ended group.
            platform::ProcessGroup group;
            family = testing::startSleeperFamily(group);
            ASSERT_GT(family.child.pid, 0);
            ASSERT_GT(family.grandchild.pid, 0);
            if (!byDestruction)
                group.end();
        }
        EXPECT_TRUE(testing::waitForEnd(family.child, 20000));
        EXPECT_TRUE(testing::waitForGrandchildEnd(family.grandchild, 20000));
    }
}

// A program killed at once (kill -9, a crash) leaves no child of its groups running.
TEST(ToolPlatform, AGroupEndsWithTheProgramThatHoldsIt)
{
    testing::SleeperFamily family = testing::startGroupHolder();
    ASSERT_GT(family.child.pid, 0);
    ASSERT_GT(family.grandchild.pid, 0);
    // The holder gets no chance to run a destructor or handler, so its sleeper must end without
    // any help from it.
    testing::killAtOnce(family.child);
    EXPECT_TRUE(testing::waitForEnd(family.child, 20000));
    EXPECT_TRUE(testing::waitForGrandchildEnd(family.grandchild, 20000));
}

// A path that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ToolPlatform, ExchangeSwapsTwoPathsOrMovesNothing)
{
    vantrel::testing::TempFolder temp;
    const fs::path folder = temp.path() / "folder";
    const fs::path file = temp.path() / "file";
    fs::create_directory(folder);
    std::ofstream(folder / "inside") << "in the folder";
    std::ofstream(file) << "a file";

    // Not every file system can exchange two paths, so both answers are accepted, but the disk
    // must agree with the one given: after true, "file" is the folder that holds "inside"; after
    // false, both are where they were.
    const bool swapped = platform::exchangePaths(folder, file);
    EXPECT_EQ(fs::is_directory(file), swapped);
    EXPECT_EQ(fs::is_directory(folder), !swapped);
    EXPECT_EQ(contentOf(swapped ? file / "inside" : folder / "inside"), "in the folder");
    EXPECT_EQ(contentOf(swapped ? folder : file), "a file");
    EXPECT_FALSE(platform::exchangePaths(temp.path() / "absent", file));
}

} // namespace
} // namespace vantrel::media
