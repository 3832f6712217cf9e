// Reads of the small files the program keeps: what comes back for files, and for what is none.
#include "diagnostics/small_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using vantrel::diagnostics::readSmallFile;
using vantrel::diagnostics::SmallFileStatus;

namespace {

void writeBytes(const fs::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test reads it; binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(SmallFile, ReadsFilesUpToTheBoundAndTellsWhatIsLarger)
{
    const vantrel::testing::TempFolder temp("vantrel_small_file");
    writeBytes(temp / "empty.json", "");
    writeBytes(temp / "ten.json", "0123456789");
    // Larger than the first block the read asks for.
    const std::string large(200000, 'x');
    writeBytes(temp / "large.json", large);
    fs::create_directory(temp / "folder");

    struct Case {
        const char* name;
        std::uint64_t limit;
        SmallFileStatus status;
        std::string bytes;
        // Set only for tooLarge; the other cases expect no size at all, not zero.
        std::optional<std::uint64_t> size;
    };
    // The bound is inclusive: ten bytes pass at a limit of 10, and at 9 they come back as tooLarge
    // with size 10 and no bytes.
    const Case cases[] = {
        {"empty.json", 10, SmallFileStatus::read, "", std::nullopt},
        {"ten.json", 10, SmallFileStatus::read, "0123456789", std::nullopt},
        {"ten.json", 9, SmallFileStatus::tooLarge, "", 10},
        {"large.json", 200000, SmallFileStatus::read, large, std::nullopt},
        {"large.json", 199999, SmallFileStatus::tooLarge, "", 200000},
        {"missing.json", 10, SmallFileStatus::missing, "", std::nullopt},
        {"folder", 10, SmallFileStatus::notAFile, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = readSmallFile(temp / c.name, c.limit);
        EXPECT_EQ(read.status, c.status) << c.name << " " << c.limit;
        EXPECT_EQ(read.bytes, c.bytes) << c.name << " " << c.limit;
        EXPECT_EQ(read.size, c.size) << c.name << " " << c.limit;
    }
    // A path that goes on below a plain file fails on POSIX with ENOTDIR rather than ENOENT, and
    // it must still come back as missing.
    EXPECT_EQ(readSmallFile(temp / "ten.json" / "below", 10).status, SmallFileStatus::missing);
}
