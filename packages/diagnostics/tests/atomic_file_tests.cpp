/*
 * Tests writeFileAtomically in a temporary folder: replacing a file, keeping the version before as
 * .bak, failing without touching the target, and following symbolic links. The fixture gives each
 * test a folder of its own. The tests look at the bytes and also at what else lies in the folder,
 * since a left-over .tmp or a link turned into a plain file is a failure too. Where the system
 * refuses to make links, the link tests skip.
 */
#include "diagnostics/atomic_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using vantrel::diagnostics::writeFileAtomically;

namespace {

class AtomicFileTest : public ::testing::Test
{
protected:

    // Binary mode keeps line ends as they were written. A file that cannot be opened reads as an
    // empty string, so a missing file fails a comparison with the text expected.
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    vantrel::testing::TempFolder m_temp{"vantrel_atomic"};
    // Must stay below m_temp: members are made in the order they are declared, and this one reads
    // the folder's path.
    const fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(AtomicFileTest, CreatesAndReplacesWithoutLeavingTemporaryFile)
{
    // A Cyrillic name tries the way from path to file system beyond ASCII.
    const fs::path target = m_dir / "проект.vantrel";
    ASSERT_TRUE(writeFileAtomically(target, "first").ok);
    EXPECT_EQ(read(target), "first");
    ASSERT_TRUE(writeFileAtomically(target, "second, longer").ok);
    EXPECT_EQ(read(target), "second, longer");
    EXPECT_FALSE(fs::exists(m_dir / "проект.vantrel.tmp"));
    // A backup is made only when keepBackup asks for it.
    EXPECT_FALSE(fs::exists(m_dir / "проект.vantrel.bak"));
}

TEST_F(AtomicFileTest, KeepsPreviousVersionAsBackup)
{
    const fs::path target = m_dir / "p.vantrel";
    // No previous version: nothing to keep, and no failure.
    ASSERT_TRUE(writeFileAtomically(target, "v1", {.keepBackup = true}).ok);
    EXPECT_FALSE(fs::exists(m_dir / "p.vantrel.bak"));
    ASSERT_TRUE(writeFileAtomically(target, "v2", {.keepBackup = true}).ok);
    // A third version is needed to see the backup move on: after the second save it holds v1,
    // after this one it must hold v2.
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
    // The folder at the temporary name is not empty, so a plain remove cannot clear it out of the
    // way.
    const auto result = writeFileAtomically(target, "new");
    EXPECT_FALSE(result.ok);
    // The error has to name the temporary path, where the write was stopped, not just the target.
    EXPECT_NE(result.error.find("keep.json.tmp"), std::string::npos) << result.error;
    EXPECT_EQ(read(target), "old");

    // Missing parent folders are not made for the caller: the write fails and says why.
    const auto missing = writeFileAtomically(m_dir / "no" / "such" / "file", "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}

// The new bytes, the backup and the temporary file belong beside the file the link names; the
// folder of the link must look the same after the save as before it.
TEST_F(AtomicFileTest, ALinkIsWrittenThroughAndStaysALink)
{
    const fs::path elsewhere = m_dir / "elsewhere";
    const fs::path here = m_dir / "here";
    fs::create_directories(elsewhere);
    fs::create_directories(here);
    const fs::path real = elsewhere / "p.vantrel";
    const struct {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links; // link, what it names
    } cases[] = {
        {"relative link", {{here / "p.vantrel", fs::path("..") / "elsewhere" / "p.vantrel"}}},
        {"absolute link", {{here / "p.vantrel", real}}},
        {"link to a link", {{here / "p.vantrel", here / "middle"}, {here / "middle", real}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share both folders, and a link left by the case before would make
        // create_symlink fail.
        fs::remove_all(here);
        fs::remove_all(elsewhere);
        fs::create_directories(here);
        fs::create_directories(elsewhere);
        std::error_code ec;
        for (const auto& [link, to] : c.links)
            fs::create_symlink(to, link, ec);
        if (ec)
            GTEST_SKIP() << "no symbolic links here: " << ec.message();
        ASSERT_TRUE(writeFileAtomically(real, "v1").ok);

        const fs::path link = here / "p.vantrel";
        // Saved twice through the link: had the first save put a plain file in its place, the
        // second would no longer reach the real file.
        ASSERT_TRUE(writeFileAtomically(link, "v2", {.keepBackup = true}).ok);
        ASSERT_TRUE(writeFileAtomically(link, "v3", {.keepBackup = true}).ok);
        for (const auto& made : c.links)
            EXPECT_TRUE(fs::is_symlink(made.first)) << made.first;
        EXPECT_EQ(read(real), "v3");
        // The first save kept v1 here and the second replaced it with v2.
        EXPECT_EQ(read(elsewhere / "p.vantrel.bak"), "v2");
        EXPECT_FALSE(fs::is_symlink(elsewhere / "p.vantrel.bak"));
        // Nothing of the write stays beside the link.
        std::vector<fs::path> besideLink;
        for (const auto& entry : fs::directory_iterator(here))
            besideLink.push_back(entry.path().filename());
        // Each link of a case lies in this folder, so the count is 1 for a single link and 2 for
        // the link to a link; one more entry would be a stray .tmp or .bak.
        EXPECT_EQ(besideLink.size(), c.links.size());
        EXPECT_FALSE(fs::exists(elsewhere / "p.vantrel.tmp"));
    }
}

// a names b and b names a, so the way never ends at a file. The write must give up with an error,
// not loop, and must not replace either link with a plain file.
TEST_F(AtomicFileTest, LinksInACircleFailAndWriteNothing)
{
    std::error_code ec;
    fs::create_symlink("b", m_dir / "a", ec);
    fs::create_symlink("a", m_dir / "b", ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    const auto result = writeFileAtomically(m_dir / "a", "x", {.keepBackup = true});
    EXPECT_FALSE(result.ok);
    // Compared with the portable condition, so the test does not depend on the system's own error
    // number.
    EXPECT_EQ(result.code, std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(fs::is_symlink(m_dir / "a"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "b"));
    // Just the two links: no temporary file, backup or target was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

// The system follows a linked folder before it takes a ".." of a relative link inside it: the
// write must land where a reader of the link lands, or fail as that reader would.
TEST_F(AtomicFileTest, ARelativeLinkInALinkedFolderIsFollowedAsTheSystemFollowsIt)
{
    struct Case {
        const char* name;
        bool decoyBesideTheLinkedFolder; // a "shared" folder where the text alone would lead
        bool targetThere;                // the linked file exists before the write
    };
    const Case cases[] = {
        {"with a decoy folder", true, true},
        {"without a decoy folder", false, true},
        {"dangling link", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "home");
        fs::remove_all(m_dir / "real");
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "real" / "proj");
        fs::create_directories(m_dir / "real" / "shared");
        // With the decoy, a path worked out from its text alone finds a folder and writes to the
        // wrong place without an error; without the decoy, the same mistake shows as a failed
        // write.
        if (c.decoyBesideTheLinkedFolder)
            fs::create_directories(m_dir / "home" / "shared");
        std::error_code folderLink, fileLink, middleLink;
        fs::create_directory_symlink(m_dir / "real" / "proj", m_dir / "home" / "proj", folderLink);
        // A chain: the file's link leads through a second relative link in the linked folder.
        fs::create_symlink(fs::path("..") / "shared" / "middle", m_dir / "real" / "proj" / "v.vantrel", fileLink);
        fs::create_symlink(fs::path("v.vantrel"), m_dir / "real" / "shared" / "middle", middleLink);
        if (folderLink || fileLink || middleLink)
            GTEST_SKIP() << "no symbolic links here";
        const fs::path real = m_dir / "real" / "shared" / "v.vantrel";
        // In the dangling case the first save below has to create the file at the end of the
        // chain, with no earlier version to keep.
        if (c.targetThere) {
            ASSERT_TRUE(writeFileAtomically(real, "v1").ok);
        }

        // The way the system takes: home/proj leads to real/proj, the link there to
        // ../shared/middle, so real/shared/middle, and that to real/shared/v.vantrel. By text
        // alone, home/proj/../shared would be home/shared, the decoy.
        const fs::path link = m_dir / "home" / "proj" / "v.vantrel";
        ASSERT_TRUE(writeFileAtomically(link, "v2", {.keepBackup = true}).ok);
        ASSERT_TRUE(writeFileAtomically(link, "v3", {.keepBackup = true}).ok);
        EXPECT_EQ(read(link), "v3") << "a reader of the link sees what was written";
        EXPECT_EQ(read(real), "v3");
        // Holds v2 in the dangling case too, since the first save made the file that the second
        // one replaced.
        EXPECT_EQ(read(m_dir / "real" / "shared" / "v.vantrel.bak"), "v2");
        EXPECT_TRUE(fs::is_symlink(m_dir / "real" / "proj" / "v.vantrel"));
        EXPECT_TRUE(fs::is_symlink(m_dir / "real" / "shared" / "middle"));
        if (c.decoyBesideTheLinkedFolder) {
            EXPECT_TRUE(fs::is_empty(m_dir / "home" / "shared")) << "written where the text of the path leads";
        }
        // writtenFileOf must name the end of the chain with no link left in the path, folders
        // included, as canonical does for the real file.
        EXPECT_EQ(vantrel::diagnostics::writtenFileOf(link), fs::canonical(real));
    }
}
