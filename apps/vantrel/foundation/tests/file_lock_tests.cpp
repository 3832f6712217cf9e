/*
 * Exercises a file lock held by an object and the check for a living process. The lock lasts as
 * long as its FileLock object; acquire returns an empty result and fills the error when it fails.
 */
#include "foundation/file_lock.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace vantrel::foundation;

namespace {

class FileLockTest : public ::testing::Test
{
protected:
    std::string file(const char* name) const
    {
        const std::u8string s = (m_dir / name).u8string();
        return std::string(s.begin(), s.end());
    }

    // Must stay above m_dir, which is set from it: members are initialised in the order they are
    // declared.
    vantrel::testing::TempFolder m_temp{"vantrel_lock"};
    const fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(FileLockTest, HeldLockRefusesOthersUntilReleased)
{
    const std::string path = file("app.vesk.lock.k.1.2");
    OsError error;
    auto owner = FileLock::acquire(path, FileLock::Open::createEmpty, FileLock::Wait::no, error);
    ASSERT_TRUE(owner) << error.code;
    EXPECT_EQ(fs::file_size(path), 0u);

    // A second attempt in the same process is refused too, so the lock belongs to the object and
    // not to the process.
    OsError refused;
    EXPECT_FALSE(FileLock::acquire(path, FileLock::Open::existingForAppend, FileLock::Wait::no, refused));
    EXPECT_EQ(refused.type, "FileSystemError");
    EXPECT_NE(refused.code, 0);

    owner.reset();
    auto next = FileLock::acquire(path, FileLock::Open::existingForAppend, FileLock::Wait::no, error);
    EXPECT_TRUE(next);
    // Released before the file is removed, and the size shows that opening for append wrote
    // nothing.
    next.reset();
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_TRUE(removeFile(path, error));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileLockTest, ExistingOnlyNeverCreates)
{
    OsError error;
    EXPECT_FALSE(FileLock::acquire(file("missing"), FileLock::Open::existingForAppend, FileLock::Wait::no, error));
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_FALSE(removeFile(file("missing"), error));
    EXPECT_NE(error.code, 0);
}

TEST(ProcessAlive, ByIdAndExecutableName)
{
    const std::string own = currentExecutableName();
    ASSERT_FALSE(own.empty());
    OsError error;
    EXPECT_TRUE(isProcessAlive(currentProcessId(), own, error));
    // The id alone is not enough: a number reused by another program must not count as this one.
    EXPECT_FALSE(isProcessAlive(currentProcessId(), own + "x", error));
    // 1LL << 40 has only zeros in its low 32 bits, so cutting it to 32 bits would turn it into 0.
    for (long long pid : {0LL, -1LL, -4242LL, 2147480000LL, 1LL << 40})
        EXPECT_FALSE(isProcessAlive(pid, own, error)) << pid;
    // A process that is not there is an answer, not an error.
    EXPECT_TRUE(error.type.empty());
}
