#include "diagnostics/path_kind.h"

#include "special_files_posix.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

using vantrel::diagnostics::PathKind;
using vantrel::diagnostics::pathKindOf;
namespace fs = std::filesystem;

// Told without opening: a pipe nobody writes to would hold an open for ever.
TEST(PathKindPosix, TellsFilesFromWhatIsNoFile)
{
    vantrel::testing::TempFolder folder;
    const fs::path dir = folder.path();
    std::ofstream(dir / "file.md") << "- [x] 0:00:01 | 0:00:02 | т\n";
    vantrel::testing::makeFifo(dir / "fifo");
    const vantrel::testing::BoundSocket socket(dir / "sock");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file.md", dir / "to-file");
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_symlink("/dev/zero", dir / "to-zero");
    fs::create_symlink(dir / "nowhere", dir / "to-nowhere");

    const std::pair<fs::path, PathKind> cases[] = {
        {dir / "file.md", PathKind::regular},     {dir / "to-file", PathKind::regular},
        {dir / "fifo", PathKind::other},          {dir / "to-fifo", PathKind::other},
        {dir / "sock", PathKind::other},          {"/dev/zero", PathKind::other},
        {dir / "to-zero", PathKind::other},       {dir / "folder", PathKind::folder},
        {dir / "missing", PathKind::missing},     {dir / "to-nowhere", PathKind::missing},
        {dir / "file.md" / "below", PathKind::missing},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(pathKindOf(path), kind) << path;
}
