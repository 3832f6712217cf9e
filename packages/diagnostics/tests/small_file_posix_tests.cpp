// What stands where a small file is looked for and is none: never waited for, never read past the bound.
#include "diagnostics/small_file.h"

#include "special_files_posix.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using vantrel::diagnostics::readSmallFile;
using vantrel::diagnostics::SmallFileStatus;

// The links are judged by what they lead to: to-prefs.json reads just like prefs.json, while the
// link to the pipe is refused like the pipe itself.
TEST(SmallFilePosix, RefusesPipesDevicesAndSocketsAndReadsLinksToFiles)
{
    const vantrel::testing::TempFolder temp("vantrel_small_file");
    const fs::path dir = temp.path();
    std::ofstream(dir / "prefs.json", std::ios::binary) << "{}";
    const vantrel::testing::Fifo fifo(dir / "fifo.json");
    const vantrel::testing::BoundSocket socket(dir / "sock.json");
    fs::create_symlink(dir / "prefs.json", dir / "to-prefs.json");
    fs::create_symlink(dir / "fifo.json", dir / "to-fifo.json");
    // /dev/zero never reports an end of file, so a read that relied on reaching one would stop
    // only at its bound.
    fs::create_symlink("/dev/zero", dir / "to-zero.json");
    // A link whose target does not exist counts as missing, although the link itself is there.
    fs::create_symlink(dir / "nowhere.json", dir / "to-nowhere.json");

    const std::pair<const char*, SmallFileStatus> cases[] = {
        {"prefs.json", SmallFileStatus::read},     {"to-prefs.json", SmallFileStatus::read},
        {"fifo.json", SmallFileStatus::notAFile},  {"to-fifo.json", SmallFileStatus::notAFile},
        {"sock.json", SmallFileStatus::notAFile},  {"to-zero.json", SmallFileStatus::notAFile},
        {"to-nowhere.json", SmallFileStatus::missing},
    };
    for (const auto& [name, status] : cases) {
        // The bound of 1 MiB is far above the two bytes of prefs.json, so size decides no case
        // here.
        const auto read = readSmallFile(dir / name, 1 << 20);
        EXPECT_EQ(read.status, status) << name;
        EXPECT_EQ(read.bytes, status == SmallFileStatus::read ? "{}" : "") << name;
    }
}

// A sparse file claims gigabytes it does not hold on disk: it is refused by its size, unread.
TEST(SmallFilePosix, ASparseFileOfGigabytesIsTooLargeAndUnread)
{
    const vantrel::testing::TempFolder temp("vantrel_small_file");
    const fs::path path = temp / "project.vantrel";
    // 3221225472 bytes, more than a signed 32-bit integer can hold, so a narrowed size would show
    // up in read.size.
    constexpr std::uint64_t kThreeGiB = std::uint64_t(3) << 30;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kThreeGiB)), 0);
        ::close(fd);
    }
    const auto read = readSmallFile(path, std::uint64_t(16) << 20);
    EXPECT_EQ(read.status, SmallFileStatus::tooLarge);
    EXPECT_EQ(read.size, kThreeGiB);
    EXPECT_TRUE(read.bytes.empty());
    // A capacity below 1 MiB shows that no buffer was set aside for the claimed 3 GiB, nor for the
    // 16 MiB bound.
    EXPECT_LT(read.bytes.capacity(), 1u << 20);
}
