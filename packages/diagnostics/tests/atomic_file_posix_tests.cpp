#include "diagnostics/atomic_file.h"
#include "special_files_posix.h"
#include "std_file_bytes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace fs = std::filesystem;
using vantrel::diagnostics::writeFileAtomically;

using vantrel::testing::readFileBytes;
using vantrel::testing::writeFileBytes;

// Whatever stands at a temporary name of the write (left there, or put there to catch the
// write) is removed, never written through nor opened: the save succeeds, the file a link
// leads to stays as it was, the project file is a file of its own, and a pipe holds nothing up.
TEST(AtomicFilePosix, WhatStandsAtATemporaryNameIsReplacedNeverFollowed)
{
    enum class Thing { link, danglingLink, pipe, staleFile };
    struct Case {
        const char* name;
        const char* suffix;
        Thing thing;
    };
    const Case cases[] = {
        {"link at .tmp", ".tmp", Thing::link},
        {"dangling link at .tmp", ".tmp", Thing::danglingLink},
        {"pipe at .tmp", ".tmp", Thing::pipe},
        {"stale .tmp", ".tmp", Thing::staleFile},
        {"link at .bak.tmp", ".bak.tmp", Thing::link},
        {"pipe at .bak.tmp", ".bak.tmp", Thing::pipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vantrel::testing::TempFolder temp {"vantrel_atomic_posix"};
        const fs::path target = temp.path() / "p.vantrel";
        const fs::path outside = temp.path() / "elsewhere.txt";
        const fs::path placed = temp.path() / (std::string("p.vantrel") + c.suffix);
        writeFileBytes(target, "v1");
        writeFileBytes(outside, "not yours");
        switch (c.thing) {
        case Thing::link:
            fs::create_symlink(outside, placed);
            break;
        case Thing::danglingLink:
            fs::create_symlink(temp.path() / "nowhere" / "x", placed);
            break;
        case Thing::pipe:
            vantrel::testing::makeFifo(placed);
            break;
        case Thing::staleFile:
            writeFileBytes(placed, "half a proj");
            break;
        }

        auto writing = std::async(std::launch::async,
                                  [&] { return writeFileAtomically(target, "v2", {.keepBackup = true}); });
        if (writing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the write waits on the pipe";
            // Lets the blocked open through; the reader stays open until the write has ended.
            const int fd = ::open(placed.c_str(), O_RDWR | O_NONBLOCK);
            writing.wait();
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const auto result = writing.get();
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
        EXPECT_EQ(readFileBytes(target), "v2");
        EXPECT_EQ(fs::symlink_status(temp.path() / "p.vantrel.bak").type(), fs::file_type::regular);
        EXPECT_EQ(readFileBytes(temp.path() / "p.vantrel.bak"), "v1");
        EXPECT_EQ(readFileBytes(outside), "not yours");
        std::error_code ec;
        EXPECT_EQ(fs::symlink_status(placed, ec).type(), fs::file_type::not_found);
        EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
    }
}
