#include "diagnostics/file_append.h"
#include "special_files_posix.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace vantrel::diagnostics::Internal;

namespace {

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// A disk that fills up half-way through an append (here: a file size limit) must not leave a
// torn line behind: the lines stay buffered and are written again by a later flush.
TEST(FileAppend, FailedAppendLeavesTheFileAsItWas)
{
    const vantrel::testing::TempFolder temp("vantrel_append_full");
    const fs::path& dir = temp.path();
    const fs::path file = dir / "app-2026-12-14.jsonl";
    std::string error;
    ASSERT_TRUE(appendLines(file, {"first\n"}, error)) << error;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // More than one write chunk, so part of it reaches the file before the write fails.
    const std::deque<std::string> many(3000, std::string(500, 'x') + "\n");
    const bool ok = appendLines(file, many, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(readAll(file), "first\n");
    ASSERT_TRUE(appendLines(file, {"second\n"}, error)) << error;
    EXPECT_EQ(readAll(file), "first\nsecond\n");
}

// A named pipe in the log file's place: with a reader every write would wait for it to read, with
// none the open would wait for one. Either is refused at once and nothing is written.
TEST(FileAppend, WhatIsNoFileIsRefusedWithoutWaiting)
{
    const vantrel::testing::TempFolder temp("vantrel_append_fifo");
    const fs::path fifo = temp / "app-2026-12-14.jsonl";
    vantrel::testing::makeFifo(fifo);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string error;
    EXPECT_FALSE(appendLines(fifo, {"a\n"}, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);

    // Off this thread, so that an open that waits fails the test instead of holding it.
    auto alone = std::async(std::launch::async, [&fifo] {
        std::string e;
        return appendLines(fifo, {"a\n"}, e);
    });
    if (alone.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // the waiting open goes on
        ADD_FAILURE() << "the open waited for a reader";
        alone.wait();
        ::close(release);
    } else {
        EXPECT_FALSE(alone.get());
    }
}
