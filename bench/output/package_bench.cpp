// Writing an intake package of 1 GB of clips (20 of 50 MB) against the disk's own cost: reading
// the same clips once and writing them once into one file that is then synced. Both run in
// turns in the same folder, on the disk the benchmark is started from (a tmpfs /tmp would hide
// the disk): VANTREL_BENCH_DIR, else the working folder.
#include "output/file_sync.h"
#include "output/package_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

using namespace vantrel;

namespace {

constexpr int kClips = 20;
constexpr qint64 kClipBytes = 50LL * 1000 * 1000;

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

    Fixture()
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
            for (qint64 written = 0; written < kClipBytes; written += block.size()) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
                file.write(block.constData(), std::min<qint64>(block.size(), kClipBytes - written));
            }
            file.close();
            sync(path); // the clips' own write-back stays out of the figures
            input.clips.push_back({path, QString("key-%1").arg(i), double(i), "Фраза", "Фраза"});
            files << path;
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double ourWriter()
{
    QElapsedTimer timer;
    timer.start();
    const output::PackageResult result = output::writeIntakePackage(fixture().input);
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(result.path);
    return ms;
}

double readOnceWriteOnce()
{
    const QString target = QDir(fixture().dir.path()).filePath("reference.bin");
    std::vector<char> buffer(1 << 20);
    QElapsedTimer timer;
    timer.start();
    {
        std::ofstream out(target.toStdString(), std::ios::binary | std::ios::trunc);
        for (const QString& file : fixture().files) {
            std::ifstream in(file.toStdString(), std::ios::binary);
            while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
                out.write(buffer.data(), in.gcount());
        }
        if (!out.flush())
            throw std::runtime_error("reference write failed");
    }
    sync(target);
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(target);
    return ms;
}

double g_ours = 0;
double g_reference = 0;

void packageBench(benchmark::State& state)
{
    double ours = 0;
    double reference = 0;
    int round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            ours += ourWriter();
            reference += readOnceWriteOnce();
        } else {
            reference += readOnceWriteOnce();
            ours += ourWriter();
        }
    }
    const double n = double(state.iterations());
    g_ours = ours / n;
    g_reference = reference / n;
    state.counters["package_ms"] = g_ours;
    state.counters["read_once_write_once_ms"] = g_reference;
    state.counters["ratio"] = ours / reference;
}

} // namespace

BENCHMARK(packageBench)->Unit(benchmark::kMillisecond)->Iterations(4);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const QStorageInfo disk(fixture().dir.path());
    std::printf("package: %d clips, %.0f MB, in %s on %s (%s)\n", kClips, kClips * kClipBytes / 1e6,
                qPrintable(fixture().dir.path()), disk.device().constData(), disk.fileSystemType().constData());
    std::printf("package: %.0f ms against %.0f ms reading the clips once and writing them once into one synced "
                "file: %.2fx\n",
                g_ours, g_reference, g_reference > 0 ? g_ours / g_reference : 0.0);
    return 0;
}
