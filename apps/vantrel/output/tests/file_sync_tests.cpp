/*
 * Checks that syncFileToDisk succeeds on a written file and, for a missing one, reports the
 * failure both as an error code and as a text with the action, the file name and the system's
 * cause.
 */
#include "output/file_sync.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vantrel::output {
namespace {

TEST(FileSync, AWrittenFileIsSyncedAndAMissingOneNamesItsCause)
{
    testing::TempFolder folder;
    const auto written = folder / "clip.mp4";
    // The temporary stream closes at the end of this statement, so the bytes have left its buffer
    // before the sync.
    std::ofstream(written, std::ios::binary) << "bytes";
    std::string error;
    EXPECT_TRUE(syncFileToDisk(written, error)) << error;

    const auto missing = folder / "missing.mp4";
    error.clear();
    std::error_code code;
    EXPECT_FALSE(syncFileToDisk(missing, error, &code));
    EXPECT_EQ(code.value(), 2) << code.message(); // ENOENT, ERROR_FILE_NOT_FOUND
    // With a start of 0, rfind can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(error.rfind("cannot open ", 0), 0u) << error;
    EXPECT_NE(error.find("missing.mp4"), std::string::npos) << error;
    // The system's own code for a missing file, read before anything else could replace it.
    const std::string windowsCause = ": error 2";
    const std::string posixCause = std::string(": ") + std::strerror(ENOENT);
    EXPECT_TRUE(error.ends_with(windowsCause) || error.ends_with(posixCause)) << error;
}

} // namespace
} // namespace vantrel::output
