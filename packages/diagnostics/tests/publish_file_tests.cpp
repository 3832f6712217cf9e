#include "diagnostics/publish_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace vantrel::diagnostics {
namespace {

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

TEST(PublishFile, NeverReplacesATakenName)
{
    const fs::path dir = fs::temp_directory_path()
                         / ("vantrel_publish_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_"
                            + std::to_string(std::random_device {}()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    write(dir / "a.zip.part", "first");
    EXPECT_EQ(publishWithoutReplacing(dir / "a.zip.part", dir / "a.zip").outcome, PublishOutcome::published);
    EXPECT_EQ(read(dir / "a.zip"), "first");
    EXPECT_FALSE(fs::exists(dir / "a.zip.part"));

    write(dir / "b.zip.part", "second");
    EXPECT_EQ(publishWithoutReplacing(dir / "b.zip.part", dir / "a.zip").outcome, PublishOutcome::taken);
    EXPECT_EQ(read(dir / "a.zip"), "first");
    EXPECT_EQ(read(dir / "b.zip.part"), "second");

    const PublishResult missing = publishWithoutReplacing(dir / "none.part", dir / "c.zip");
    EXPECT_EQ(missing.outcome, PublishOutcome::failed);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_FALSE(fs::exists(dir / "c.zip"));
    fs::remove_all(dir);
}

} // namespace
} // namespace vantrel::diagnostics
