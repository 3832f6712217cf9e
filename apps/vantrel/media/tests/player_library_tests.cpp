#include "media/player/mpv_player.h"
#include "media/player/player_library.h"

#include "fake_tools.h"

#include <mpv/client.h>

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

// libmpv's built-in scripts take a message sent to them by name; a handle that started none
// refuses it. The check made before the window and the player's own handle alike.
TEST(PlayerLibrary, NeitherTheCheckNorThePlayerStartsScripts)
{
    const char* const scripts[] = {"osc", "stats", "console", "ytdl_hook", "auto_profiles"};
    mpv_handle* check = Internal::makeCheckHandle();
    ASSERT_NE(check, nullptr);
    for (const char* script : scripts) {
        const char* command[] = {"script-message-to", script, "vantrel-probe", nullptr};
        EXPECT_LT(mpv_command(check, command), 0) << script << " runs in the check";
    }
    mpv_terminate_destroy(check);

    const std::unique_ptr<Player> player = createMpvPlayer({QStringLiteral("null")});
    auto* raw = dynamic_cast<RawPlayerAccess*>(player.get());
    ASSERT_NE(raw, nullptr);
    for (const char* script : scripts)
        EXPECT_THROW(testing::await(raw->rawCommand({"script-message-to", script, "vantrel-probe"})), PlayerError)
            << script << " runs in the player";
}

} // namespace
} // namespace vantrel::media
