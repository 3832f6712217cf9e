#include "diagnostics/path_kind.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

using vantrel::diagnostics::PathKind;
using vantrel::diagnostics::pathKindOf;
namespace fs = std::filesystem;

TEST(PathKindWin, TellsFilesFromDevicesAndFolders)
{
    vantrel::testing::TempFolder folder;
    const fs::path dir = folder.path();
    std::ofstream(dir / "file.md") << "- [x] 0:00:01 | 0:00:02 | т\n";
    fs::create_directory(dir / "folder");

    const std::pair<fs::path, PathKind> cases[] = {
        {dir / "file.md", PathKind::regular},   {dir / "folder", PathKind::folder},
        {dir / "missing", PathKind::missing},   {dir / "NUL", PathKind::other},
        {dir / "con.txt", PathKind::other},     {dir / "COM1", PathKind::other},
        {L"\\\\.\\pipe\\vantrel", PathKind::other}, {dir / "console.txt", PathKind::missing},
        {dir / "COM0", PathKind::missing},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(pathKindOf(path), kind) << path.string();
}
