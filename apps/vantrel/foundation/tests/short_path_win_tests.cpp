#include "foundation/short_path.h"
#include "platform/system_path.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using vantrel::foundation::shortPathNameUtf8;

namespace {

std::string utf8(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool isAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c > 127)
            return false;
    return true;
}

} // namespace

// Wine, like NTFS with short names on, answers a hashed ASCII name for the Cyrillic
// folder (C:\users\root\Temp\____~Z3C\data); the path below it stays as it is.
TEST(ShortPathWin, CyrillicFolderGetsAsciiShortName)
{
    const vantrel::testing::TempFolder temp("vantrel_short");
    const fs::path base = temp / fs::path(u8"Проекты ВЕСК");
    const fs::path dir = base / "data";
    fs::create_directories(dir);
    const auto result = shortPathNameUtf8(utf8(dir));
    EXPECT_TRUE(result.error.empty());
    ASSERT_TRUE(result.path);
    EXPECT_TRUE(isAscii(*result.path)) << *result.path;
    EXPECT_NE(result.path->find('~'), std::string::npos) << *result.path;
    EXPECT_EQ(result.path->substr(result.path->size() - 5), "\\data");
    // The short name leads to the same folder.
    EXPECT_TRUE(fs::equivalent(fs::path(*result.path), dir));
}

// A root more than 300 characters deep: its short form fits and comes back as people write it.
TEST(ShortPathWin, DeepPathGetsAShortFormWithoutThePrefix)
{
    const vantrel::testing::TempFolder temp("vantrel_short");
    fs::path dir = temp.path();
    for (int i = 0; i < 5; ++i) {
        dir /= fs::path(u8"Проекты ВЕСК " + std::u8string(50, char8_t(u8'a' + i)));
        std::error_code made;
        fs::create_directories(vantrel::platform::systemPath(dir), made);
        ASSERT_FALSE(made) << made.message();
    }
    ASSERT_GT(dir.native().size(), 300u);
    const auto result = shortPathNameUtf8(utf8(dir));
    ASSERT_TRUE(result.path) << result.error;
    EXPECT_TRUE(isAscii(*result.path)) << *result.path;
    EXPECT_EQ(result.path->rfind("\\\\?\\", 0), std::string::npos) << *result.path;
    EXPECT_LT(result.path->size(), 260u) << *result.path;
}

TEST(ShortPathWin, AsciiPathStaysAndMissingPathHasNone)
{
    const vantrel::testing::TempFolder temp("vantrel_short");
    const fs::path& dir = temp.path();
    const auto ascii = shortPathNameUtf8(utf8(dir));
    ASSERT_TRUE(ascii.path);
    EXPECT_TRUE(fs::equivalent(fs::path(*ascii.path), dir));

    const auto missing = shortPathNameUtf8(utf8(dir / "nothing"));
    EXPECT_FALSE(missing.path);
    EXPECT_TRUE(missing.error.empty());
}

TEST(ShortPathWin, InvalidUtf8IsAnError)
{
    const auto result = shortPathNameUtf8("C:\\\xff\xfe");
    EXPECT_FALSE(result.path);
    EXPECT_FALSE(result.error.empty());
}
