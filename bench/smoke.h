#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace vantrel::bench {

// scripts/test runs every benchmark program with VANTREL_BENCH_SMOKE=1 to show that each still
// runs: every benchmark once, at its smallest size. The figures of such a run mean nothing.
inline bool smokeRun()
{
    const char* value = std::getenv("VANTREL_BENCH_SMOKE");
    return value && *value && *value != '0';
}

// ->Apply(vantrel::bench::once), after the benchmark's own iterations: one in a smoke run.
inline void once(benchmark::internal::Benchmark* benchmark)
{
    if (smokeRun())
        benchmark->Iterations(1);
}

// The sizes to register a benchmark at: all of them, or the smallest alone in a smoke run.
template <typename T>
std::vector<T> sizes(std::initializer_list<T> all)
{
    if (smokeRun() && all.size() > 0)
        return {*std::min_element(all.begin(), all.end())};
    return all;
}

template <typename T, std::size_t N>
std::vector<T> sizes(const T (&all)[N])
{
    if (smokeRun())
        return {*std::min_element(all, all + N)};
    return std::vector<T>(all, all + N);
}

} // namespace vantrel::bench
