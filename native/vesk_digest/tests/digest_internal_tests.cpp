// The library's objects linked in directly: both block routines, the portable
// routine behind the public functions, and the one-time initialisation.
#include "digest_test_support.h"
#include "vesk_digest/digest_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace digest_tests;

namespace {

// The block routines only compress, so each test supplies the starting state itself and copies it
// first, because a routine updates the state in place.
constexpr uint32_t kInitial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

// The same seed gives the same bytes on each run, so a seed printed by a failed check is enough to
// repeat it.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

struct Routine {
    const char* name;
    veskdgi_block_fn fn;
};

// GoogleTest finds this by argument-dependent lookup and prints the routine's name instead of the
// raw bytes of the struct.
[[maybe_unused]] void PrintTo(const Routine& r, std::ostream* os)
{
    *os << r.name;
}

class BlockRoutine : public testing::TestWithParam<Routine> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the SHA instructions are not
        // executed on a processor that lacks them.
        if (GetParam().fn == veskdgi_sha256_blocks_shani && !veskdgi_cpu_has_sha256())
            GTEST_SKIP() << "the processor has no SHA-256 instructions";
    }
};

class PortableThroughApi : public testing::Test {
protected:
    // The selection takes no context and outlives the test, so TearDown has to restore the default
    // or later tests would stay on the portable routine.
    void SetUp() override { veskdgi_select_routine(1); }
    void TearDown() override { veskdgi_select_routine(0); }
};

} // namespace

TEST_P(BlockRoutine, OnePaddedBlockOfAbc)
{
    // Padding done by hand: three message bytes, the 0x80 marker, zeros, then the length in bits
    // as a 64-bit big-endian number. 3 * 8 = 24 fits in its last byte.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    uint32_t state[8];
    std::memcpy(state, kInitial, sizeof state);
    GetParam().fn(state, block, 1);
    const uint32_t expected[8] = {0xba7816bfu, 0x8f01cfeau, 0x414140deu, 0x5dae2223u,
        0xb00361a3u, 0x96177a9cu, 0xb410ff61u, 0xf20015adu};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(state[i], expected[i]) << "word " << i;
}

TEST_P(BlockRoutine, ManyBlocksInOneCallEqualOneByOne)
{
    const auto data = randomBytes(64 * 37, 11);
    uint32_t together[8], single[8];
    std::memcpy(together, kInitial, sizeof together);
    std::memcpy(single, kInitial, sizeof single);
    GetParam().fn(together, data.data(), 37);
    // The reference is the portable routine for both parameters, so the shani run also compares
    // the two routines, while the portable run checks only that state carries from block to block.
    for (size_t b = 0; b < 37; ++b)
        veskdgi_sha256_blocks_portable(single, data.data() + 64 * b, 1);
    EXPECT_EQ(std::memcmp(together, single, sizeof single), 0);
}

TEST_P(BlockRoutine, ZeroBlocksLeaveStateAlone)
{
    uint32_t state[8];
    std::memcpy(state, kInitial, sizeof state);
    // With a count of zero the null pointer must not be read.
    GetParam().fn(state, nullptr, 0);
    EXPECT_EQ(std::memcmp(state, kInitial, sizeof state), 0);
}

TEST(BlockRoutines, AgreeOnRandomStatesAndBlocks)
{
    if (!veskdgi_cpu_has_sha256())
        GTEST_SKIP() << "the processor has no SHA-256 instructions";
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const auto data = randomBytes(64 * 3, seed);
        // The offset of 1000 keeps state seeds (1001..1200) apart from data seeds (1..200); with
        // equal seeds the state would repeat the first 32 data bytes.
        const auto start = randomBytes(32, seed + 1000);
        uint32_t a[8], b[8];
        std::memcpy(a, start.data(), 32);
        std::memcpy(b, start.data(), 32);
        veskdgi_sha256_blocks_portable(a, data.data(), 3);
        veskdgi_sha256_blocks_shani(b, data.data(), 3);
        ASSERT_EQ(std::memcmp(a, b, 32), 0) << "seed " << seed;
    }
}

// The lambda's result becomes the suffix of the test name, so it must be unique and made of
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Digest, BlockRoutine,
    testing::Values(Routine{"portable", veskdgi_sha256_blocks_portable},
        Routine{"shani", veskdgi_sha256_blocks_shani}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortableThroughApi, VectorsAndSweep)
{
    // Fatal on purpose: if the portable routine were not selected, the checks below would exercise
    // the other one.
    ASSERT_EQ(veskdg_features(), 0u);
    for (const Vector& v : standardVectors())
        EXPECT_EQ(hex(sha256(bytesOf(v.message))), v.digest);
    EXPECT_EQ(hex(sha256(std::vector<uint8_t>(1'000'000, 'a'))), kMillionA);
    EXPECT_EQ(sweepDigestHex(), kSweepSha);
}

TEST(Initialisation, SizeAndEmptyUpdateDoNotRunIt)
{
    // The flag belongs to the whole process, so the uninitialised state can be observed only if no
    // earlier call has set it.
    if (veskdgi_global.initialised)
        GTEST_SKIP() << "already initialised by an earlier test in this process";
    EXPECT_EQ(veskdg_sha256_size(), 112u);
    veskdg_sha256_ctx ctx{};
    veskdg_sha256_update(&ctx, nullptr, 0);
    EXPECT_FALSE(veskdgi_global.initialised);
    // Even a zero-length CRC, which reads no data, is expected to trigger the initialisation.
    veskdg_crc32(0, nullptr, 0);
    EXPECT_TRUE(veskdgi_global.initialised);
}

TEST(Initialisation, ConcurrentFirstCallsSeeFinishedState)
{
    const uint32_t expectedFeatures = veskdgi_cpu_has_sha256() ? 2 : 0;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own elements and needs no
    // lock; the joins come before the reads.
    std::vector<uint32_t> features(8), crcs(8);
    for (size_t i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            crcs[i] = veskdg_crc32(0, "123456789", 9);
            features[i] = veskdg_features();
        });
    }
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(crcs[i], 0xCBF43926u);
        EXPECT_EQ(features[i], expectedFeatures);
    }
}
