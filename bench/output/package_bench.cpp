// Writing an intake package of 20 clips (1 MB, 12 MB and 50 MB each: 20 MB to 1 GB) against
// the disk's own cost: reading the same clips once and writing them once into one file that is
// then synced. A second reference does the same copy on one thread and takes SHA-256 and CRC-32
// of every buffer it reads, what the package needs of the clips done the plainest way. All run
// in turns in the same folder, on the disk the benchmark is started from (a tmpfs /tmp would
// hide the disk): VANTREL_BENCH_DIR, else the working folder.
#include "output/file_sync.h"
#include "output/package_writer.h"
#include "output/sha256.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vantrel;

namespace {

constexpr int kClips = 20;

QString benchFolder()
{
    const QString chosen = qEnvironmentVariable("VANTREL_BENCH_DIR");
    return chosen.isEmpty() ? QDir::currentPath() : chosen;
}

void sync(const QString& path)
{
    if (std::string error; !output::syncFileToDisk(path.toStdString(), error))
        throw std::runtime_error(error);
}

struct Fixture {
    QTemporaryDir dir {QDir(benchFolder()).filePath("package-bench-XXXXXX")};
    output::PackageInput input;
    QStringList files;

    explicit Fixture(qint64 clipBytes)
    {
        if (!dir.isValid())
            throw std::runtime_error("no bench folder in " + benchFolder().toStdString());
        QByteArray block(1 << 20, Qt::Uninitialized);
        const QString video = QDir(dir.path()).filePath("lecture.mp4");
        QFile(video).open(QIODevice::WriteOnly);
        input.videoName = "lecture.mp4";
        input.videoSize = 0;
        input.videoModified = QDateTime::currentDateTime();
        input.targetPath = QDir(dir.path()).filePath("lecture.veskpkg");
        for (int i = 0; i < kClips; ++i) {
            const QString path = QDir(dir.path()).filePath(QString("lecture_00-00-%1_abcdef.mp4").arg(i, 2, 10, QChar('0')));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            for (qint64 written = 0; written < clipBytes; written += block.size()) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
                file.write(block.constData(), std::min<qint64>(block.size(), clipBytes - written));
            }
            file.close();
            sync(path); // the clips' own write-back stays out of the figures
            input.clips.push_back({path, QString("key-%1").arg(i), double(i), "Фраза", "Фраза"});
            files << path;
        }
    }
};

// One size at a time on the disk: the folder of the last size goes when the next one is made.
Fixture& fixture(qint64 clipBytes)
{
    static std::map<qint64, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[clipBytes];
    if (!f) {
        fixtures.clear();
        fixtures[clipBytes] = std::make_unique<Fixture>(clipBytes);
        return *fixtures[clipBytes];
    }
    return *f;
}

double ourWriter(const Fixture& f)
{
    QElapsedTimer timer;
    timer.start();
    const output::PackageResult result = output::writeIntakePackage(f.input);
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(result.path);
    return ms;
}

// Read once, write once, sync; with digests, SHA-256 and CRC-32 of each buffer on the same thread.
double copyOnce(const Fixture& f, bool digests)
{
    const QString target = QDir(f.dir.path()).filePath("reference.bin");
    std::vector<char> buffer(1 << 20);
    std::string hashes;
    QElapsedTimer timer;
    timer.start();
    {
        std::ofstream out(target.toStdString(), std::ios::binary | std::ios::trunc);
        for (const QString& file : f.files) {
            std::ifstream in(file.toStdString(), std::ios::binary);
            output::Sha256 sha;
            uLong crc = crc32(0, nullptr, 0);
            while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
                if (digests) {
                    sha.add(buffer.data(), std::size_t(in.gcount()));
                    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), std::size_t(in.gcount()));
                }
                out.write(buffer.data(), in.gcount());
            }
            if (digests)
                hashes += sha.finishHex() + std::to_string(crc);
        }
        if (!out.flush())
            throw std::runtime_error("reference write failed");
    }
    sync(target);
    const double ms = timer.nsecsElapsed() / 1e6;
    benchmark::DoNotOptimize(hashes);
    QFile::remove(target);
    return ms;
}

struct Figures {
    double ours = 0, copy = 0, digesting = 0;
};
struct Ratios {
    Figures mean;
    double toCopy = 0, toDigesting = 0;
};
std::map<qint64, Ratios> g_figures;

// The median of the rounds' own ratios: each round runs the three back to back, so a neighbour's
// burst on a shared machine moves one round, not the figure.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void packageBench(benchmark::State& state)
{
    const qint64 clipBytes = state.range(0) * 1000 * 1000;
    const Fixture& f = fixture(clipBytes);
    Figures sum;
    std::vector<double> toCopy, toDigesting;
    int round = 0;
    for (auto _ : state) {
        Figures one;
        // The order turns, so that none of the three always finds the disk busy with another's write-back.
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
            case 0: one.ours = ourWriter(f); break;
            case 1: one.copy = copyOnce(f, false); break;
            default: one.digesting = copyOnce(f, true); break;
            }
        }
        sum.ours += one.ours;
        sum.copy += one.copy;
        sum.digesting += one.digesting;
        toCopy.push_back(one.ours / one.copy);
        toDigesting.push_back(one.ours / one.digesting);
        ++round;
    }
    const double n = double(state.iterations());
    const Ratios r {{sum.ours / n, sum.copy / n, sum.digesting / n}, median(toCopy), median(toDigesting)};
    g_figures[clipBytes] = r;
    state.counters["package_ms"] = r.mean.ours;
    state.counters["copy_ms"] = r.mean.copy;
    state.counters["digesting_copy_ms"] = r.mean.digesting;
    state.counters["ratio"] = r.toCopy;
    state.counters["ratio_to_digesting"] = r.toDigesting;
}

} // namespace

// Smallest first; a smoke run takes the smallest alone, once.
const bool registered = [] {
    const int iterations[] = {25, 11, 7};
    int i = 0;
    for (const int megabytes : vantrel::bench::sizes({1, 12, 50}))
        benchmark::RegisterBenchmark("packageBench", packageBench)
            ->ArgName("clip_MB")
            ->Arg(megabytes)
            ->Iterations(iterations[i++])
            ->Unit(benchmark::kMillisecond)
            ->Apply(vantrel::bench::once);
    return true;
}();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const QStorageInfo disk(benchFolder());
    std::printf("package: %d clips a run, in %s on %s (%s)\n", kClips, qPrintable(benchFolder()),
                disk.device().constData(), disk.fileSystemType().constData());
    for (const auto& [clipBytes, r] : g_figures)
        std::printf("package: %d x %lld MB: %.0f ms; read once, write once, sync: %.0f ms (%.2fx); the same on "
                    "one thread with SHA-256 and CRC-32 of each read: %.0f ms (%.2fx); mean times, median ratios "
                    "of the rounds\n",
                    kClips, clipBytes / 1000000, r.mean.ours, r.mean.copy, r.toCopy, r.mean.digesting, r.toDigesting);
    return 0;
}
