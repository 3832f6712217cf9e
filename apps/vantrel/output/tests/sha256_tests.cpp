#include "output/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vantrel::output {
namespace {

// The FIPS 180-2 vectors, each fed whole and in uneven pieces that cross the 64-byte blocks.
TEST(Sha256, KnownDigestsWholeAndInPieces)
{
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8));
        Sha256 whole;
        whole.add(c.text.data(), c.text.size());
        EXPECT_EQ(whole.finishHex(), c.digest);

        Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 3 + 7)
            pieces.add(c.text.data() + at, std::min(step, c.text.size() - at));
        EXPECT_EQ(pieces.finishHex(), c.digest);
    }
}

// The user reads why in Russian with the library's code to quote; the log gets the step and the code.
TEST(Sha256, RefusalNamesTheLibrarysCode)
{
    const Sha256Error error("update", 0x1a2b);
    const std::string reason = error.reason();
    EXPECT_NE(reason.find("SHA-256"), std::string::npos) << reason;
    EXPECT_NE(reason.find("(код 0x"), std::string::npos) << reason;
    EXPECT_TRUE(reason.find("1a2b") != std::string::npos || reason.find("1A2B") != std::string::npos) << reason;
    EXPECT_NE(reason.find("провер"), std::string::npos) << "says what to look at: " << reason;
    const std::string log = error.what();
    EXPECT_NE(log.find("update"), std::string::npos) << log;
    EXPECT_TRUE(log.find("1a2b") != std::string::npos || log.find("1A2B") != std::string::npos) << log;
    EXPECT_EQ(error.code(), 0x1a2bu);
}

} // namespace
} // namespace vantrel::output
