// The shared library through its exported functions only.
#include "digest_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace digest_tests;

TEST(Sha256, StandardVectors)
{
    // The lengths are 0, 3, 56 and 112 bytes. At 56 the marker and the 8-byte length no longer fit
    // (56 + 1 + 8 = 65), so padding takes a second block; 112 leaves 48 in the last block, where
    // they do fit.
    for (const Vector& v : standardVectors())
        EXPECT_EQ(hex(sha256(bytesOf(v.message))), v.digest) << '"' << v.message << '"';
}

TEST(Sha256, OneMillionA)
{
    const std::vector<uint8_t> a(1'000'000, 'a');
    EXPECT_EQ(hex(sha256(a)), kMillionA);
    std::mt19937 rng(7);
    // The same bytes again in pieces of at most 70, so the total and the buffer must stay right
    // over tens of thousands of updates.
    EXPECT_EQ(hex(sha256Pieces(a, randomCuts(a.size(), rng))), kMillionA);
}

TEST(Sha256, SweepOfLengthsWholeAndInPieces)
{
    // The golden value pins whole-message hashing first; the loop then only has to show that
    // pieces agree with the whole.
    EXPECT_EQ(sweepDigestHex(), kSweepSha);
    std::mt19937 rng(2024);
    for (size_t n = 0; n <= 200; ++n) {
        const auto msg = pattern(n);
        const Digest whole = sha256(msg);
        for (int round = 0; round < 4; ++round)
            ASSERT_EQ(sha256Pieces(msg, randomCuts(n, rng)), whole) << "length " << n;
    }
}

TEST(Sha256, FixedPieceSizesMatchOneUpdate)
{
    const auto msg = pattern(1000);
    const Digest whole = sha256(msg);
    // 64 keeps the buffer empty until the last 40 bytes (1000 = 15 * 64 + 40), 63 and 65 shift the
    // block boundary by one byte per piece, and 1 fills each block byte by byte.
    for (size_t piece : {1u, 63u, 64u, 65u}) {
        std::vector<size_t> cuts{0};
        while (cuts.back() < msg.size())
            cuts.push_back(std::min(msg.size(), cuts.back() + piece));
        EXPECT_EQ(sha256Pieces(msg, cuts), whole) << "pieces of " << piece;
    }
}

TEST(Sha256, FinalLeavesDigestInContextAndDoesNotReset)
{
    veskdg_sha256_ctx ctx;
    // Filled with junk so that a field init forgets to set shows up; a zeroed context would hide
    // it.
    std::memset(&ctx, 0xA5, sizeof ctx);
    EXPECT_EQ(veskdg_sha256_init(&ctx), 0);
    EXPECT_EQ(ctx.total, 0u);
    EXPECT_EQ(ctx.buffered, 0u);
    veskdg_sha256_update(&ctx, "abc", 3);
    EXPECT_EQ(ctx.total, 3u);
    EXPECT_EQ(ctx.buffered, 3u);
    EXPECT_EQ(std::memcmp(ctx.block, "abc", 3), 0);

    Digest first, second;
    veskdg_sha256_final(&ctx, first.data());
    EXPECT_EQ(hex(first), standardVectors()[1].digest);
    // The padding is not counted as message bytes, so total stays 3 while the buffer is emptied.
    EXPECT_EQ(ctx.total, 3u);
    EXPECT_EQ(ctx.buffered, 0u);
    for (int i = 0; i < 8; ++i) {
        // The digest holds the state words in big-endian order: ba 78 16 bf reads back as
        // 0xba7816bf. The casts come before the shifts so that a high byte is not shifted into the
        // sign bit of an int.
        const uint32_t word = uint32_t(first[4 * i]) << 24 | uint32_t(first[4 * i + 1]) << 16
            | uint32_t(first[4 * i + 2]) << 8 | first[4 * i + 3];
        EXPECT_EQ(ctx.state[i], word) << "state word " << i;
    }

    // Pads again on top of the digest: the compression of the digest state
    // over one padding block for a 3-byte message.
    veskdg_sha256_final(&ctx, second.data());
    EXPECT_NE(second, first);
    EXPECT_EQ(hex(second), "dc48a13efdba56ebe8244376313d20b0190adb650caf8846d981c06ab89be0d2");
}

TEST(Sha256, ContextSizeAndEmptyUpdateWithNullData)
{
    // 32 + 8 + 64 + 4 + 4 = 112, with no padding between the fields.
    EXPECT_EQ(veskdg_sha256_size(), 112u);
    veskdg_sha256_ctx ctx;
    veskdg_sha256_init(&ctx);
    veskdg_sha256_update(&ctx, nullptr, 0);
    Digest out;
    veskdg_sha256_final(&ctx, out.data());
    EXPECT_EQ(hex(out), standardVectors()[0].digest);
}

TEST(Features, StableAndKnownValue)
{
    const uint32_t f = veskdg_features();
    // Which of the two values is right depends on the processor, so only the allowed set and
    // repeatability are checked here.
    EXPECT_TRUE(f == 0 || f == 2) << f;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(veskdg_features(), f);
}

TEST(Crc32, CheckValueAndSweep)
{
    EXPECT_EQ(veskdg_crc32(0, "123456789", 9), 0xCBF43926u);
    std::vector<uint8_t> crcs;
    for (size_t n = 0; n <= 200; ++n) {
        const uint32_t c = veskdg_crc32(0, pattern(n).data(), n);
        // Stored low byte first by shifting, so the golden value does not depend on the host's
        // byte order.
        for (int i = 0; i < 4; ++i)
            crcs.push_back(static_cast<uint8_t>(c >> (8 * i)));
    }
    EXPECT_EQ(hex(sha256(crcs)), kSweepCrc);
}

TEST(Crc32, LengthZeroReturnsCrcUnchanged)
{
    // Null data shows that nothing is read, and the values show that no start value is altered.
    for (uint32_t crc : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu, 0x80000000u})
        EXPECT_EQ(veskdg_crc32(crc, nullptr, 0), crc);
}

TEST(Crc32, PiecesChainToTheWholeValue)
{
    const auto msg = pattern(300);
    const uint32_t whole = veskdg_crc32(0, msg.data(), msg.size());
    // Runs through cut == size, so both an empty head and an empty tail are covered.
    for (size_t cut = 0; cut <= msg.size(); ++cut) {
        const uint32_t head = veskdg_crc32(0, msg.data(), cut);
        ASSERT_EQ(veskdg_crc32(head, msg.data() + cut, msg.size() - cut), whole) << "cut at " << cut;
    }
}
