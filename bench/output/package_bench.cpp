// Writing an intake package of 20 clips of 50 MB against what the work amounts to: storing the
// same files with "zip -0" plus hashing them with sha256sum, run one after the other.
#include "output/package_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace vantrel;

namespace {

constexpr int kClips = 20;
constexpr qint64 kClipBytes = 50LL * 1000 * 1000;

struct Fixture {
    QTemporaryDir dir;
    output::PackageInput input;
    QStringList files;

    Fixture()
    {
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

double zipAndSha256sum()
{
    const QString zip = QDir(fixture().dir.path()).filePath("reference.zip");
    QElapsedTimer timer;
    timer.start();
    QProcess::execute("zip", QStringList {"-0", "-q", "-j", zip} + fixture().files);
    QProcess sha;
    sha.setStandardOutputFile(QProcess::nullDevice());
    sha.start("sha256sum", fixture().files);
    sha.waitForFinished(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(zip);
    return ms;
}

void packageBench(benchmark::State& state)
{
    double ours = 0;
    double reference = 0;
    int round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            ours += ourWriter();
            reference += zipAndSha256sum();
        } else {
            reference += zipAndSha256sum();
            ours += ourWriter();
        }
    }
    const double n = double(state.iterations());
    state.counters["package_ms"] = ours / n;
    state.counters["zip0_plus_sha256sum_ms"] = reference / n;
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
    return 0;
}
