// The library check made before the window: its handle, made like the player's, against a handle
// with libmpv's own defaults besides no configuration files, which starts the built-in scripts.
#include "media/player/player_library.h"
#include "timing_reporter.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <mpv/client.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using namespace vantrel;

namespace {

// Each iteration creates and tears down one complete mpv handle, through makeCheckHandle or
// through the client API calls spelled out here, and main divides the two times that g_reporter
// hands back.
bench::TimingReporter g_reporter;

void BM_CheckHandle(benchmark::State& state)
{
    // mpv_terminate_destroy waits until the core has shut down, so the teardown is part of the
    // measured time.
    for (auto _ : state)
        mpv_terminate_destroy(media::Internal::makeCheckHandle());
}

void BM_DefaultHandle(benchmark::State& state)
{
    for (auto _ : state) {
        mpv_handle* handle = mpv_create();
        // Null outputs open no window and no sound device. These options are set before
        // mpv_initialize, because config is only heeded up to that point.
        for (const char* name : {"vo", "ao"})
            mpv_set_option_string(handle, name, "null");
        mpv_set_option_string(handle, "idle", "yes");
        mpv_set_option_string(handle, "terminal", "no");
        mpv_set_option_string(handle, "config", "no");
        if (mpv_initialize(handle) < 0)
            std::abort();
        mpv_terminate_destroy(handle);
    }
}

} // namespace

BENCHMARK(BM_CheckHandle)->Unit(benchmark::kMillisecond)->Iterations(20)->Apply(vantrel::bench::once);
BENCHMARK(BM_DefaultHandle)->Unit(benchmark::kMillisecond)->Iterations(20)->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    // libmpv needs the C numeric locale, and mpv_create may refuse to make a handle under another
    // one, so this precedes the benchmarks.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    const double check = g_reporter.seconds("BM_CheckHandle");
    const double defaults = g_reporter.seconds("BM_DefaultHandle");
    if (check > 0 && defaults > 0)
        std::printf("library check: %.1f ms, with libmpv's scripts %.1f ms: %.2fx\n", check * 1e3, defaults * 1e3,
                    defaults / check);
    return 0;
}
