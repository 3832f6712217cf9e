// Against OpenSSL's SHA-256 and zlib's crc32, on both block routines.
#include "digest_test_support.h"
#include "vesk_digest/digest_internal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

using namespace digest_tests;

namespace {

// An independent one-shot hash for the expected values; the null argument leaves the choice of
// implementation to OpenSSL.
Digest opensslSha256(std::span<const uint8_t> data)
{
    Digest out{};
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
}

uint32_t zlibCrc32(uint32_t crc, const uint8_t* data, size_t len)
{
    // The leading :: names zlib's own function. The length is narrowed to uInt, which is ample for
    // the few hundred bytes hashed here.
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(len)));
}

// The parameter is true for the portable routine and false for the default selection.
class AgainstOpenssl : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        veskdgi_select_routine(GetParam() ? 1 : 0);
        // Without the instructions the default would not be the shani routine, and this run would
        // pass under the wrong name. The features are read after the selection because they
        // reflect it.
        if (!GetParam() && veskdg_features() != 2)
            GTEST_SKIP() << "the processor has no SHA-256 instructions";
    }
    void TearDown() override { veskdgi_select_routine(0); }
};

} // namespace

TEST_P(AgainstOpenssl, EveryLengthUpTo200WholeAndInRandomPieces)
{
    // One generator supplies both messages and cuts, so adding or removing a draw changes all the
    // cases that follow.
    std::mt19937 rng(90125);
    for (size_t n = 0; n <= 200; ++n) {
        std::vector<uint8_t> msg(n);
        for (auto& b : msg)
            b = static_cast<uint8_t>(rng());
        const Digest expected = opensslSha256(msg);
        ASSERT_EQ(hex(sha256(msg)), hex(expected)) << "length " << n;
        // Steps of 0 to 70 bytes straddle the 64-byte block size, so pieces can be empty, leave a
        // block partly filled, complete it or run past it. Length 0 has a single cut and so makes
        // no update call.
        for (int round = 0; round < 8; ++round)
            ASSERT_EQ(hex(sha256Pieces(msg, randomCuts(n, rng))), hex(expected)) << "length " << n;
    }
}

TEST_P(AgainstOpenssl, LargeMessageInRandomPieces)
{
    std::mt19937 rng(5);
    // 300001 = 4687 * 64 + 33, so the message ends in an incomplete block.
    std::vector<uint8_t> msg(300'001);
    for (auto& b : msg)
        b = static_cast<uint8_t>(rng());
    const Digest expected = opensslSha256(msg);
    EXPECT_EQ(hex(sha256(msg)), hex(expected));
    std::vector<size_t> cuts{0};
    // Steps of up to 5000 bytes let one update complete a buffered block, process many whole
    // blocks and keep a remainder. The last cut is clamped to the message length.
    std::uniform_int_distribution<size_t> step(0, 5000);
    while (cuts.back() < msg.size())
        cuts.push_back(std::min(msg.size(), cuts.back() + step(rng)));
    EXPECT_EQ(hex(sha256Pieces(msg, cuts)), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Digest, AgainstOpenssl, testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "portable" : "shani"); });

TEST(Crc32AgainstZlib, SplitPointsAndStartOffsets)
{
    std::mt19937 rng(77);
    std::vector<uint8_t> buf(600);
    for (auto& b : buf)
        b = static_cast<uint8_t>(rng());
    // Start offsets move the 8-byte steps against the data; every split point
    // includes the ones inside a step.
    for (size_t offset = 0; offset < 16; ++offset) {
        // The furthest read ends at 15 + 300 + 15 * 7 = 420, inside the 600-byte buffer.
        const uint8_t* msg = buf.data() + offset;
        const size_t len = 300 + offset * 7;
        const uint32_t expected = zlibCrc32(0, msg, len);
        ASSERT_EQ(veskdg_crc32(0, msg, len), expected) << "offset " << offset;
        for (size_t cut = 0; cut <= len; ++cut) {
            // Both ends are included: cut 0 makes the head empty, and cut == len makes the tail
            // empty, which must hand the head's value back unchanged.
            const uint32_t head = veskdg_crc32(0, msg, cut);
            ASSERT_EQ(head, zlibCrc32(0, msg, cut));
            ASSERT_EQ(veskdg_crc32(head, msg + cut, len - cut), expected)
                << "offset " << offset << " cut " << cut;
        }
    }
}

TEST(Crc32AgainstZlib, ContinuesFromAnyStartValue)
{
    // 123 = 15 * 8 + 3, so the start value passes through whole 8-byte steps and a short tail.
    const auto msg = pattern(123);
    for (uint32_t crc : {1u, 0xDEADBEEFu, 0xFFFFFFFFu})
        EXPECT_EQ(veskdg_crc32(crc, msg.data(), msg.size()), zlibCrc32(crc, msg.data(), msg.size()));
}
