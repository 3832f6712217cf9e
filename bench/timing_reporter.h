#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace vantrel::bench {

// Prints as usual and remembers the mean real seconds per iteration of each benchmark (by its
// name without arguments), so main() can print ratios against the reference of the same run.
class TimingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] =
                    run.real_accumulated_time / double(run.iterations);
    }

    // 0 when the benchmark did not run.
    double seconds(const std::string& name) const
    {
        const auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace vantrel::bench
