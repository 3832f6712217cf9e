/*
 * Checks varlink against the system's own environment calls: a value is set through one side and
 * read through the other, so a mistake shared by set_env and get_env would still show. The tests
 * run in one process and share its environment, which is why they mostly use names of their own.
 */
#include "raw_env.h"
#include "varlink/varlink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// get_env's text as a string, or "<null>".
std::string got(const char* name)
{
    // The copy matters: the pointer is good only until the next varlink call.
    const char* value = get_env(name);
    return value ? std::string(value) : std::string("<null>");
}

} // namespace

TEST(Varlink, CyrillicNameAndValueRoundTrip)
{
    const std::string name = "ВАРЛИНК_ПРОВЕРКА";
    const std::string value = "Привет, мир — ёЁ №5 😀";
    ASSERT_NE(set_env(name.c_str(), value.c_str()), 0);
    EXPECT_EQ(got(name.c_str()), value);
    // The system sees the same text, not bytes taken for another code page.
    EXPECT_EQ(raw_env::get(name), value);

    // The opposite direction: the system writes and varlink reads.
    ASSERT_TRUE(raw_env::set("VARLINK_RAW", "Съешь же ещё этих мягких булок"));
    EXPECT_EQ(got("VARLINK_RAW"), "Съешь же ещё этих мягких булок");
}

TEST(Varlink, ShorterNameOrValueAfterLongerOne)
{
    // One name is the beginning of the other, and the short value is read after the long one, so
    // leftovers in a reused buffer would show up in the name or the value.
    ASSERT_NE(set_env("VARLINK_AB", "short"), 0);
    ASSERT_NE(set_env("VARLINK_ABCDEFGHIJKLMNOP", "a considerably longer value than the other"), 0);
    EXPECT_EQ(got("VARLINK_ABCDEFGHIJKLMNOP"), "a considerably longer value than the other");
    EXPECT_EQ(got("VARLINK_AB"), "short");

    ASSERT_NE(set_env("VARLINK_AB", "x"), 0);
    EXPECT_EQ(got("VARLINK_AB"), "x");
}

TEST(Varlink, MissingEmptyAndRemovedGiveNull)
{
    EXPECT_EQ(get_env("VARLINK_NEVER_SET_ANYWHERE"), nullptr);

    ASSERT_NE(set_env("VARLINK_EMPTY", ""), 0);
    EXPECT_EQ(get_env("VARLINK_EMPTY"), nullptr);
    // get_env gives null for both empty and missing, so only the raw read can tell them apart.
    EXPECT_EQ(raw_env::get("VARLINK_EMPTY"), std::string()) << "empty is set, not removed";

    ASSERT_NE(set_env("VARLINK_GONE", "value"), 0);
    ASSERT_EQ(got("VARLINK_GONE"), "value");
    EXPECT_NE(unset_env("VARLINK_GONE"), 0);
    EXPECT_EQ(get_env("VARLINK_GONE"), nullptr);
    EXPECT_EQ(raw_env::get("VARLINK_GONE"), std::nullopt);
}

TEST(Varlink, InvalidNameFails)
{
    EXPECT_EQ(set_env("VARLINK=BAD", "value"), 0);
    // The refused name must not have been split at '=' into a variable VARLINK with the value
    // BAD=value.
    EXPECT_EQ(get_env("VARLINK"), nullptr);
}

// A value too long for the fixed buffers must never come back cut, nor as
// the text of the call before.
TEST(Varlink, LongValueReadRightAfterShortOne)
{
    const std::string longValue = repeat("0123456789", 900); // 9,000 characters
    ASSERT_NE(set_env("VARLINK_SHORT", "short"), 0);
    ASSERT_TRUE(raw_env::set("VARLINK_LONG", longValue));
    // Leaves "short" in the result buffer, so a failed read that returned the old text would be
    // caught.
    ASSERT_EQ(got("VARLINK_SHORT"), "short");
    // 9,000 UTF-16 units exceed the 8,192 of the Windows value buffer.
    EXPECT_EQ(got("VARLINK_LONG"), raw_env::kHasBufferLimits ? "<null>" : longValue);
}

TEST(Varlink, ValueWhoseUtf8DoesNotFitTheResult)
{
    const std::string euros = repeat("€", 8000); // 8,000 UTF-16 units, 24,000 bytes
    ASSERT_NE(set_env("VARLINK_SHORT", "short"), 0);
    // With its terminator the value takes 8,001 of 8,192 units, so setting works everywhere; on
    // Windows only the conversion back, 24,000 bytes into 16,384, fails.
    ASSERT_NE(set_env("VARLINK_EUROS", euros.c_str()), 0);
    EXPECT_EQ(raw_env::get("VARLINK_EUROS"), euros);
    ASSERT_EQ(got("VARLINK_SHORT"), "short");
    EXPECT_EQ(got("VARLINK_EUROS"), raw_env::kHasBufferLimits ? "<null>" : euros);
}

TEST(Varlink, ValueOrNameTooLongToConvertIsRefused)
{
    const std::string longText = repeat("ж", 9000);
    ASSERT_NE(set_env("VARLINK_KEEP", "before"), 0);
    if (raw_env::kHasBufferLimits) {
        EXPECT_EQ(set_env("VARLINK_KEEP", longText.c_str()), 0);
        // A refused set leaves the earlier value in place.
        EXPECT_EQ(got("VARLINK_KEEP"), "before");
        EXPECT_EQ(set_env(longText.c_str(), "value"), 0);
        EXPECT_EQ(get_env(longText.c_str()), nullptr);
        EXPECT_EQ(unset_env(longText.c_str()), 0);
    } else {
        EXPECT_NE(set_env("VARLINK_KEEP", longText.c_str()), 0);
        EXPECT_EQ(got("VARLINK_KEEP"), longText);
    }
}

TEST(Varlink, ResultStaysValidUntilTheNextCall)
{
    ASSERT_NE(set_env("VARLINK_HELD", "held value"), 0);
    const char* held = get_env("VARLINK_HELD");
    ASSERT_NE(held, nullptr);
    // Changed past varlink, because another varlink call would be allowed to overwrite the held
    // text.
    ASSERT_TRUE(raw_env::set("VARLINK_HELD", "changed behind its back"));
    EXPECT_STREQ(held, "held value");
}
