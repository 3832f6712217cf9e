// Records per second through the whole log path (gate, masking, scrubbing, encoding, buffered
// writes with a flush every 500 lines) against encoding the same record without masking.
#include "diagnostics/log.h"
#include "diagnostics/clock.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/masking.h"
#include "diagnostics/scrub.h"
#include "diagnostics/subsystem_registry.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

using namespace vantrel::diagnostics;

namespace {

QString message()
{
    // 200 characters of the usual kind: Russian prose, a path in a user folder, numbers.
    QString m = QStringLiteral("Не удалось открыть файл C:\\Users\\Иван\\Видео\\интервью_2026.mp4: доступ запрещён, "
                               "повтор через 3 с; проверьте права на папку и что файл не занят другой программой "
                               "(код 5, попытка 2 из 3)");
    // Padding and cutting fix the length at exactly 200 UTF-16 units, so rewording the text does
    // not change how much is processed.
    while (m.size() < 200)
        m += QLatin1Char('.');
    return m.left(200);
}

// Shared by three of the benchmarks, so that their rates refer to the same fields.
LogData data()
{
    return LogData{{"path", "C:/Users/Ivan/Видео/интервью.mp4"},
                   {"bytes", 123456789},
                   {"duration_ms", 1234},
                   {"mode", "exact"},
                   {"name", "Иван Петров"},
                   {"attempt", 2}};
}

void BM_LogInfoMaskedAndWritten(benchmark::State& state)
{
    // Declared first and so destroyed last: the folder is removed only after the writer has been
    // reset at the end of the function.
    QTemporaryDir dir;
    Internal::resetLogWriter();
    // Has to precede startLogWriter(), whose arguments include the declared names.
    declareAppSubsystems();
    startLogWriter(dir.path() + "/logs", newSessionId(), declaredSubsystemNames());
    // The inputs are built outside the loop, which leaves only the logInfo() call in the measured
    // time.
    const QString op = QStringLiteral("media.open");
    const QString msg = message();
    const LogData d = data();
    for (auto _ : state)
        logInfo(op, msg, d);
    // The timing stops when the loop ends, so this last flush is not part of the measured rate.
    flushLog();
    // One record per iteration; this call produces the items_per_second counter that RateReporter
    // collects.
    state.SetItemsProcessed(state.iterations());
    Internal::resetLogWriter();
}

// The reference: the same record as an ordered_json object, dumped, with nothing masked.
void BM_EncodeWithoutMasking(benchmark::State& state)
{
    const QString op = QStringLiteral("media.open");
    const QString msg = message();
    const LogData d = data();
    qint64 seq = 0;
    for (auto _ : state) {
        // The clock is read and formatted for each record, so the reference rate includes the cost
        // of the time stamp.
        const WallTime now = wallNow();
        LogData j = LogData::object();
        j["ts"] = formatUtcTime(now).toStdString();
        j["tz"] = formatUtcOffset(now.utcOffsetSeconds).toStdString();
        j["level"] = "INFO";
        j["session_id"] = "19b1d2c3e4f-0a1b2c3d";
        j["seq"] = ++seq;
        j["screen"] = "-";
        j["op"] = op.toStdString();
        j["msg"] = msg.toStdString();
        j["data"] = d;
        std::string line = j.dump() + "\n";
        // Keeps the compiler from dropping the encoding as work whose result is never used.
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScrubMessage(benchmark::State& state)
{
    const QString msg = message();
    for (auto _ : state) {
        QString s = scrubFreeText(msg);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

// Covers the structured fields alone, as BM_ScrubMessage covers the message text alone.
void BM_MaskData(benchmark::State& state)
{
    const LogData d = data();
    for (auto _ : state) {
        LogData m = maskData(d);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}

// main() finds the first two benchmarks by these function names as text, so a rename has to be
// made there as well.
BENCHMARK(BM_LogInfoMaskedAndWritten)->Apply(vantrel::bench::once);
BENCHMARK(BM_EncodeWithoutMasking)->Apply(vantrel::bench::once);
BENCHMARK(BM_ScrubMessage)->Apply(vantrel::bench::once);
BENCHMARK(BM_MaskData)->Apply(vantrel::bench::once);

// Prints the usual console table and also keeps each benchmark's rate by name, for the comparison
// main() makes after the run.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            // Runs without the counter are left out; of several runs with the same name the last
            // one's rate stays.
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // operator[] gives 0 for a benchmark that did not run, for example one filtered out on the
    // command line. The check below then skips the summary and avoids dividing by zero.
    const double masked = reporter.rates["BM_LogInfoMaskedAndWritten"];
    const double plain = reporter.rates["BM_EncodeWithoutMasking"];
    if (masked > 0 && plain > 0) {
        std::printf("\nlogInfo, masked and written: %.0f records/s\n", masked);
        std::printf("ordered_json encoding only:  %.0f records/s\n", plain);
        // With 200000 records/s masked and 800000 encoded only, this prints 0.250: the full path
        // reaches a quarter of the plain rate.
        std::printf("ratio (masked / encode only): %.3f\n", masked / plain);
    }
    benchmark::Shutdown();
    return 0;
}
