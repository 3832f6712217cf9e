// The waveform panel's picture at 1280×170 for windows of 20, 180 and 600 s with every bucket in
// memory, against a bare loop that does the same min/max scan per column and draws the same
// 1280 lines into a QImage.
#include "timing_reporter.h"

#include "media/peaks/bucket_peaks.h"
#include "screens/waveform/waveform_painter.h"
#include "smoke.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

using namespace vantrel;

namespace {

// The width is also the number of columns, and so of lines, that the bare loop draws.
const QSize kSize(1280, 170);
// The longest window ends at 95 + 600 = 695 s, which is peak 69,500 at 100 peaks a second. The
// buckets made below have to reach that far, because the bare loop's at() throws for a bucket that
// isn't there.
const double kWindows[] = {20, 180, 600};
constexpr double kWindowStart = 95; // not on a bucket boundary

bench::TimingReporter g_reporter;

// Built once on first use and never changed after that, so the pointers handed out by lookup()
// stay valid and both benchmarks read the same peaks.
const std::map<int, media::BucketPeaks>& buckets()
{
    static const std::map<int, media::BucketPeaks> all = [] {
        std::map<int, media::BucketPeaks> out;
        // A fixed seed, so that every run draws the same picture.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> level(0, 127);
        for (int b = 0; b < 30; ++b) {
            media::BucketPeaks& peaks = out[b];
            for (int i = 0; i < media::kPeaksPerBucket; ++i) {
                // Levels go up to 127, so the minimum lies in -127 to 0 and the maximum in 0 to
                // 126, both within int8_t. With v = 100 and a second draw of 51, the pair is -100
                // and 50 + 25 = 75.
                const int v = level(random);
                peaks.minima.push_back(std::int8_t(-v));
                peaks.maxima.push_back(std::int8_t(v / 2 + level(random) / 2));
            }
        }
        return out;
    }();
    return all;
}

// Gives the painter access to the buckets without copying them. An unknown bucket number yields a
// null pointer.
media::BucketLookup lookup()
{
    return [](int bucket) -> const media::BucketPeaks* {
        const auto found = buckets().find(bucket);
        return found == buckets().end() ? nullptr : &found->second;
    };
}

// Fills in everything the painter draws. The phrase list is static because the scene keeps a
// pointer to it after this function returns.
screens::WaveformScene scene(double length)
{
    static const project::PhraseList phrases = [] {
        project::PhraseList list;
        for (int i = 0; i < 400; ++i)
            list.push_back(project::makePhrase({i + 1, i * 2.0, i * 2.0 + 1.6, QStringLiteral("фраза"), std::nullopt}));
        return list;
    }();
    screens::WaveformScene s;
    s.window = {kWindowStart, kWindowStart + length};
    s.allPhrases = &phrases;
    // Index 50 is the phrase from 100 to 101.6 s and index 52 ends at 105.6 s. With the playback
    // position at 101.3 s, all the marks fall inside even the shortest window, 95 to 115 s.
    s.selected = {phrases[50], phrases[51]};
    s.clipPhrases = {phrases[50], phrases[51], phrases[52]};
    s.padBefore = 0.4;
    s.padAfter = 0.7;
    s.spanStart = phrases[50]->start;
    s.spanEnd = phrases[52]->end;
    s.selectionStart = phrases[50]->start;
    s.selectionEnd = phrases[51]->end;
    s.playbackPosition = 101.3;
    s.peaks = lookup();
    s.colors = {Qt::lightGray, QColor(0x9a, 0xc8, 0xff), QColor(0xbb, 0xdd, 0xff), QColor(0x1e, 0x6f, 0xd9),
                Qt::gray, QColor(0x55, 0x55, 0x55), Qt::red};
    return s;
}

void paintBench(benchmark::State& state, double length)
{
    // Made once, before the loop, so the timing covers the painting and not the scene.
    const screens::WaveformScene s = scene(length);
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        screens::paintWaveform(painter, kSize, s);
    }
}

// The same columns scanned straight over the arrays, and a line each.
void bareBench(benchmark::State& state, double length)
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    const auto& all = buckets();
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::darkGray, 1));
        for (int q = 0; q < kSize.width(); ++q) {
            // Each column covers length / 1280 seconds: about 1.6 peaks in the 20 s window and 47
            // in the 600 s one.
            const double from = kWindowStart + q * length / kSize.width();
            const double to = kWindowStart + (q + 1) * length / kSize.width();
            // Start values at the opposite ends, so the first peak in the column replaces both.
            int lowest = 127, highest = -127;
            // Rounded outwards, so a peak that a column touches partly is counted in it. In the 20
            // s window column 0 scans peaks 9500 and 9501, and column 1 scans 9501 to 9503,
            // sharing one.
            for (long i = long(std::floor(from * 100)); i < long(std::ceil(to * 100)); ++i) {
                const media::BucketPeaks& b = all.at(int(i / media::kPeaksPerBucket));
                const size_t at = size_t(i % media::kPeaksPerBucket);
                lowest = std::min<int>(lowest, b.minima[at]);
                highest = std::max<int>(highest, b.maxima[at]);
            }
            // 85 is the middle of the 170-pixel height, and y grows downwards, so the highest
            // level is subtracted to land on top. At 0.6 pixels a level, 127 reaches 76.2 pixels
            // from the middle and stays inside the image. The half pixel centres the line on its
            // column.
            painter.drawLine(QLineF(q + 0.5, 85 - highest * 0.6, q + 0.5, 85 - lowest * 0.6));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application is made, because its constructor loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (const double length : vantrel::bench::sizes(kWindows)) {
        // The cast to int gives names such as paint_20s; to_string on the double would add six
        // decimals. The loop after the run builds the same names to find the times.
        const std::string suffix = std::to_string(int(length)) + "s";
        benchmark::RegisterBenchmark(("paint_" + suffix).c_str(), paintBench, length)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
        benchmark::RegisterBenchmark(("bare_" + suffix).c_str(), bareBench, length)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    // Goes through all the windows, and those without both times, as in a smoke run, are passed
    // over.
    for (const double length : kWindows) {
        const std::string suffix = std::to_string(int(length)) + "s";
        const double paint = g_reporter.seconds("paint_" + suffix);
        const double bare = g_reporter.seconds("bare_" + suffix);
        if (paint > 0 && bare > 0)
            std::printf("%s window: paint %.2f ms, bare loop %.2f ms, ratio %.2fx (aim: within 3x)\n", suffix.c_str(),
                        paint * 1e3, bare * 1e3, paint / bare);
    }
    return 0;
}
