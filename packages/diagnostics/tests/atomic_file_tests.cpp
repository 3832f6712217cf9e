#include "diagnostics/atomic_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using vantrel::diagnostics::writeFileAtomically;

namespace {

class AtomicFileTest : public ::testing::Test
{
protected:

    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    vantrel::testing::TempFolder m_temp{"vantrel_atomic"};
    const fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(AtomicFileTest, CreatesAndReplacesWithoutLeavingTemporaryFile)
{
    const fs::path target = m_dir / "проект.vantrel";
    ASSERT_TRUE(writeFileAtomically(target, "first").ok);
    EXPECT_EQ(read(target), "first");
    ASSERT_TRUE(writeFileAtomically(target, "second, longer").ok);
    EXPECT_EQ(read(target), "second, longer");
    EXPECT_FALSE(fs::exists(m_dir / "проект.vantrel.tmp"));
    EXPECT_FALSE(fs::exists(m_dir / "проект.vantrel.bak"));
}

TEST_F(AtomicFileTest, KeepsPreviousVersionAsBackup)
{
    const fs::path target = m_dir / "p.vantrel";
    // No previous version: nothing to keep, and no failure.
    ASSERT_TRUE(writeFileAtomically(target, "v1", {.keepBackup = true}).ok);
    EXPECT_FALSE(fs::exists(m_dir / "p.vantrel.bak"));
    ASSERT_TRUE(writeFileAtomically(target, "v2", {.keepBackup = true}).ok);
    ASSERT_TRUE(writeFileAtomically(target, "v3", {.keepBackup = true}).ok);
    EXPECT_EQ(read(target), "v3");
    // The backup is the version just replaced, and it is not the same file as the target.
    EXPECT_EQ(read(m_dir / "p.vantrel.bak"), "v2");
    EXPECT_FALSE(fs::exists(m_dir / "p.vantrel.bak.tmp"));
}

TEST_F(AtomicFileTest, FailureLeavesTargetAndReportsError)
{
    const fs::path target = m_dir / "keep.json";
    ASSERT_TRUE(writeFileAtomically(target, "old").ok);
    // A folder where the temporary file would go makes the write fail.
    fs::create_directories(m_dir / "keep.json.tmp" / "x");
    const auto result = writeFileAtomically(target, "new");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("keep.json.tmp"), std::string::npos) << result.error;
    EXPECT_EQ(read(target), "old");

    const auto missing = writeFileAtomically(m_dir / "no" / "such" / "file", "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}
