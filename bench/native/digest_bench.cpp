// vesk_digest against its natural references: OpenSSL's SHA-256 and zlib's
// crc32. Each iteration runs both over the same buffer, so the ratio is
// measured under the same conditions (clock, cache, neighbours).
#include "vesk_digest/vesk_digest.h"
#include "smoke.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// 64 MiB of random bytes; the 4 KiB runs use its start.
const uint8_t* randomBytes()
{
    // Filled once, on the first call, which compare makes before it starts timing. The fixed seed
    // gives the same bytes in every run.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(64u << 20);
        std::mt19937 rng(1);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    }();
    return data.data();
}

template <typename Ours, typename Reference>
void compare(benchmark::State& state, Ours ours, Reference reference)
{
    using Clock = std::chrono::steady_clock;
    // The size must not exceed the 64 MiB that randomBytes holds, as nothing here checks it.
    const size_t size = static_cast<size_t>(state.range(0));
    const uint8_t* data = randomBytes();
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        // Three clock readings bound both runs: t1 ends the first and starts the second, so no
        // time falls between them.
        const auto t0 = Clock::now();
        ours(data, size);
        const auto t1 = Clock::now();
        reference(data, size);
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        const double b = std::chrono::duration<double>(t2 - t1).count();
        oursSeconds += a;
        referenceSeconds += b;
        // Counts only because the benchmarks are registered with UseManualTime.
        state.SetIterationTime(a + b);
    }
    const double megabytes = double(size) * double(state.iterations()) / 1e6;
    state.counters["vesk_MB/s"] = megabytes / oursSeconds;
    state.counters["ref_MB/s"] = megabytes / referenceSeconds;
    // Reference time over own time, so above 1 means vesk is faster: 0.02 s against 0.03 s gives
    // 1.5.
    state.counters["ratio"] = referenceSeconds / oursSeconds;
    // Doubled because each iteration goes over the buffer twice, once per implementation.
    state.SetBytesProcessed(int64_t(size) * state.iterations() * 2);
}

void Sha256VsOpenssl(benchmark::State& state)
{
    // Fetched once, outside the timed calls, so that OpenSSL's algorithm lookup does not weigh on
    // the 4 KiB runs. The digest and its context are reused by every iteration and freed after
    // compare returns.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    veskdg_sha256_ctx ctx;
    uint8_t out[32];
    compare(
        state,
        [&](const uint8_t* data, size_t size) {
            veskdg_sha256_init(&ctx);
            veskdg_sha256_update(&ctx, data, size);
            veskdg_sha256_final(&ctx, out);
            benchmark::DoNotOptimize(out);
        },
        [&](const uint8_t* data, size_t size) {
            unsigned int length = 0;
            EVP_DigestInit_ex(evp, md, nullptr);
            EVP_DigestUpdate(evp, data, size);
            EVP_DigestFinal_ex(evp, out, &length);
            benchmark::DoNotOptimize(out);
        });
    state.SetLabel(veskdg_features() == 2 ? "vesk: SHA instructions" : "vesk: portable");
    EVP_MD_CTX_free(evp);
    EVP_MD_free(md);
}

void Crc32VsZlib(benchmark::State& state)
{
    compare(
        state,
        [](const uint8_t* data, size_t size) { benchmark::DoNotOptimize(veskdg_crc32(0, data, size)); },
        [](const uint8_t* data, size_t size) {
            // zlib takes a 32-bit length here; the largest size, 67,108,864 bytes, fits.
            benchmark::DoNotOptimize(::crc32(0, data, static_cast<uInt>(size)));
        });
}

} // namespace

static void blockSizes(benchmark::internal::Benchmark* benchmark)
{
    // The larger size equals the whole random buffer, so raising it means enlarging that buffer
    // too.
    for (const int bytes : vantrel::bench::sizes({4 << 10, 64 << 20}))
        benchmark->Arg(bytes);
    vantrel::bench::once(benchmark);
}

BENCHMARK(Sha256VsOpenssl)->Apply(blockSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Crc32VsZlib)->Apply(blockSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
