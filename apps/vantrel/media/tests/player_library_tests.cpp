#include "media/player/player_library.h"

#include <gtest/gtest.h>

#include <clocale>

namespace vantrel::media {
namespace {

TEST(PlayerLibrary, InitialisesTheRealLibraryWithoutADisplay)
{
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(ensurePlayerLibrary());
    // Once loaded, later calls are free and stay quiet.
    EXPECT_NO_THROW(ensurePlayerLibrary());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace vantrel::media
