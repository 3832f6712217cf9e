/*
 * Checks the steps that turn a video's sound into stored peaks and then into the lowest and
 * highest value of a time span. Sound is handled in 30-second buckets: ffmpeg is asked for mono
 * 32-bit floats at 8000 samples a second, which are decoded, grouped by 80 and scaled to ±127, so
 * a full bucket is 3000 peaks of 10 ms. Buckets are encoded to bytes for storage and fetched by
 * index when a span is read. The steps are tested apart on literal data and ffmpeg is not run, so
 * these shared numbers are what ties them together.
 */
#include "media/peaks/float32_decoder.h"
#include "media/peaks/pcm_args.h"
#include "media/peaks/peak_accumulator.h"
#include "media/peaks/peaks_file.h"
#include "media/peaks/peaks_min_max.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace vantrel::media {
namespace {

// Each sample takes 4 bytes in the stream. The QByteArray copies them, so it may outlive the
// vector.
QByteArray bytesOf(const std::vector<float>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4));
}

TEST(Float32Decoder, CarriesSplitSamplesAcrossBlocks)
{
    const std::vector<float> samples {1.0f, -0.5f, 0.25f, 3.5f};
    const QByteArray all = bytesOf(samples);
    struct Case {
        std::vector<int> blocks;
        std::vector<size_t> counts; // samples returned by each call
        int carriedAtEnd;
    };
    // Blocks of 7, 7 and 1 bytes: the first gives one sample and leaves 3 bytes, 3 + 7 = 10 gives
    // two more and leaves 2, and 2 + 1 = 3 is still short of a sample.
    const Case cases[] = {
        {{6, 2}, {1, 1}, 0},
        {{3}, {0}, 3},
        {{1, 1, 1, 1}, {0, 0, 0, 1}, 0},
        {{0, 5, 0, 11}, {0, 1, 0, 3}, 0},
        {{16}, {4}, 0},
        {{7, 7, 1}, {1, 2, 0}, 3},
    };
    for (const Case& c : cases) {
        Float32Decoder decoder;
        std::vector<float> out;
        qsizetype at = 0;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            const std::vector<float> got = decoder.add(QByteArrayView(all).sliced(at, c.blocks[i]));
            at += c.blocks[i];
            EXPECT_EQ(got.size(), c.counts[i]) << "block " << i << " of case starting " << c.blocks[0];
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(decoder.carried(), c.carriedAtEnd);
        // Compares only as many samples as came out, since a case may end with bytes still
        // carried.
        EXPECT_EQ(out, std::vector<float>(samples.begin(), samples.begin() + qsizetype(out.size())));
    }
    // An empty read without data (what readAll gives between chunks) keeps the carried bytes.
    Float32Decoder decoder;
    decoder.add(QByteArrayView(all).sliced(0, 3));
    EXPECT_TRUE(decoder.add(QByteArrayView()).empty());
    EXPECT_EQ(decoder.carried(), 3);
}

BucketPeaks accumulate(const std::vector<float>& samples)
{
    PeakAccumulator accumulator;
    accumulator.add(samples);
    return accumulator.finish();
}

TEST(PeakAccumulator, RoundsHalvesAwayAndClampsToScale)
{
    struct Case {
        const char* name;
        std::vector<float> group; // at most 80 samples: one peak
        int min;
        int max;
    };
    // The scale is 127 on both sides: 0.5 × 127 = 63.5 goes away from zero to 64, and 0.496 × 127
    // = 62.99 gives 63. Extremes must start from the group's own samples; starting from 0 would
    // turn the minimum of the all-positive group from 25 into 0.
    const Case cases[] = {
        {"half", {0.5f, -0.5f}, -64, 64},
        {"beyond one", {1.7f, -3.0f}, -127, 127},
        {"minus one is not -128", {-1.0f}, -127, -127},
        {"below half a step", {0.496f, -0.496f}, -63, 63},
        {"all positive keeps its own minimum", {0.3f, 0.2f, 0.4f}, 25, 51},
        {"all negative keeps its own maximum", {-0.3f, -0.2f}, -38, -25},
        {"silence", {0.0f}, 0, 0},
    };
    for (const Case& c : cases) {
        const BucketPeaks peaks = accumulate(c.group);
        ASSERT_EQ(peaks.size(), 1u) << c.name;
        EXPECT_EQ(peaks.minima[0], c.min) << c.name;
        EXPECT_EQ(peaks.maxima[0], c.max) << c.name;
    }
}

TEST(PeakAccumulator, GroupsOfEightySamplesAndAShortLastOne)
{
    struct Case {
        size_t samples;
        size_t peaks;
    };
    // The count is samples / 80 rounded up: 1000 / 80 = 12.5 gives 13 peaks. 240000 samples are
    // one whole bucket, and no samples give no peak at all.
    for (const Case c : {Case {240000, 3000}, Case {1000, 13}, Case {80, 1}, Case {81, 2}, Case {0, 0}}) {
        const BucketPeaks peaks = accumulate(std::vector<float>(c.samples, 0.1f));
        EXPECT_EQ(peaks.size(), c.peaks) << c.samples;
        EXPECT_EQ(peaks.maxima.size(), c.peaks) << c.samples;
    }

    // Fed in uneven pieces, groups still close every 80 samples: the lone 81st sample is its own peak.
    std::vector<float> samples(81, 0.0f);
    // Index 79 is the last sample of the first group and 80 the first of the second. The cut at 33
    // falls inside the first group, so its running minimum and maximum must survive between calls.
    samples[79] = 0.9f;
    samples[80] = -0.9f;
    PeakAccumulator accumulator;
    accumulator.add(std::span(samples).first(33));
    accumulator.add(std::span(samples).subspan(33));
    const BucketPeaks peaks = accumulator.finish();
    EXPECT_EQ(peaks.maxima, (std::vector<std::int8_t> {114, -114}));
    EXPECT_EQ(peaks.minima, (std::vector<std::int8_t> {0, -114}));
}

TEST(PeaksFile, RoundTripAndExactLength)
{
    // The values stay within ±127, the range the accumulator produces, and differ between
    // neighbours, so a shifted or swapped byte would show.
    BucketPeaks peaks;
    for (int i = 0; i < 3000; ++i) {
        peaks.minima.push_back(std::int8_t(-(i % 128)));
        peaks.maxima.push_back(std::int8_t(i % 128));
    }
    const QByteArray bytes = encodePeaksFile(peaks);
    // A 4-byte big-endian count, then one byte per minimum and one per maximum: 4 + 2 × 3000 =
    // 6004.
    ASSERT_EQ(bytes.size(), 6004);
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("00000bb8"));
    // All minima come before the maxima. Were they interleaved, this byte would be the maximum of
    // peak 63.
    EXPECT_EQ(std::int8_t(bytes[4 + 127]), -127);
    EXPECT_EQ(readPeaksFile(bytes), peaks);

    EXPECT_EQ(encodePeaksFile({}), QByteArray::fromHex("00000000"));
    const std::optional<BucketPeaks> empty = readPeaksFile(QByteArray::fromHex("00000000"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);

    // The length must match the count exactly, so one byte less or more is refused. A count of 1
    // needs two bytes after it, and the largest count must be refused with only two bytes
    // following.
    for (const QByteArray& bad : {QByteArray(), QByteArray::fromHex("000000"), bytes.chopped(1), bytes + 'x',
                                  QByteArray::fromHex("0000000100"), QByteArray::fromHex("ffffffff0000")})
        EXPECT_FALSE(readPeaksFile(bad)) << bad.size() << " bytes";
}

TEST(PcmArgs, SeekOnlyAfterTheFirstBucket)
{
    EXPECT_EQ(ffmpegPcmArgs8k("/v/a b.mkv", 1, 0),
              (QStringList {"-nostdin", "-hide_banner", "-loglevel", "error", "-t", "30.000", "-i", "/v/a b.mkv",
                            "-map", "0:a:0", "-vn", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "8000",
                            "-f", "f32le", "pipe:1"}));
    // Tracks count from 1 here but from 0 in ffmpeg, so track 2 maps to 0:a:1. Bucket 3 starts at
    // 3 × 30 = 90 s, and the added -ss pair moves all later arguments two places on.
    const QStringList third = ffmpegPcmArgs8k("/v.mkv", 2, 3);
    EXPECT_EQ(third.mid(4, 4), (QStringList {"-ss", "90.000", "-t", "30.000"}));
    EXPECT_EQ(third.mid(10, 2), (QStringList {"-map", "0:a:1"}));
}

// A relative path from a project file never reaches ffmpeg as a protocol or an option.
TEST(PcmArgs, InputIsAlwaysAnAbsolutePath)
{
    for (const QString relative : {"file:b.mp4", "concat:a.mp4|b.mp4", "-i.mp4"}) {
        const QStringList args = ffmpegPcmArgs8k(relative, 1, 0);
        // indexOf compares whole arguments, so the file named "-i.mp4" is not mistaken for the
        // option.
        const QString input = args.at(args.indexOf("-i") + 1);
        EXPECT_TRUE(QFileInfo(input).isAbsolute()) << input.toStdString();
        EXPECT_EQ(input, QDir::current().absoluteFilePath(relative));
    }
}

TEST(BucketIndices, CoverBothEnds)
{
    struct Case {
        double from, to;
        int first, last;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both ends are inclusive: 60 / 30 = 2, so a span ending at 60 also takes bucket 2. Reversed
    // times give first > last, which a loop runs zero times. Times that are not finite or do not
    // fit an index, such as 1e300, give the empty range 0 to -1.
    const Case cases[] = {
        {0, 60, 0, 2}, {-45, 5, 0, 0}, {29.99, 30, 0, 1}, {95, 100, 3, 3}, {40, 20, 1, 0},
        {nan, 10, 0, -1}, {0, inf, 0, -1}, {-inf, 0, 0, -1}, {0, 1e300, 0, -1},
    };
    for (const Case& c : cases) {
        const BucketRange range = bucketIndices(c.from, c.to);
        EXPECT_EQ(range.first, c.first) << c.from << " " << c.to;
        EXPECT_EQ(range.last, c.last) << c.from << " " << c.to;
    }
}

TEST(PeaksMinMax, ReadsLoadedPeaksAndPassesMissingBuckets)
{
    // Bucket 0: peak i is ±((i + 3) % 100); bucket 1 missing; bucket 2 holds 1000 peaks of ±1.
    std::map<int, BucketPeaks> buckets;
    for (int i = 0; i < 3000; ++i) {
        buckets[0].minima.push_back(std::int8_t(-((i + 3) % 100)));
        buckets[0].maxima.push_back(std::int8_t((i + 3) % 100));
    }
    buckets[2] = BucketPeaks {std::vector<std::int8_t>(1000, -1), std::vector<std::int8_t>(1000, 1)};
    std::vector<int> asked;
    // Uses find because operator[] would insert an empty bucket and hide that it is missing. Each
    // index asked for is noted for the check at the end.
    const BucketLookup lookup = [&](int b) -> const BucketPeaks* {
        asked.push_back(b);
        const auto it = buckets.find(b);
        return it == buckets.end() ? nullptr : &it->second;
    };
    const auto span = [](int lo, int hi) { return PeakSpan {lo / 127.0, hi / 127.0}; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double from, to;
        std::optional<PeakSpan> expected;
    };
    // Peak i starts at i × 10 ms, so 0.055 falls in peak 5 and 0.095 in peak 9, whose value (9 +
    // 3) % 100 = 12 is the widest. Bucket 2 has 1000 peaks and so ends at 70 s: a span from 65
    // still finds some, one from 71 finds none.
    const Case cases[] = {
        {0.055, 0.095, span(-12, 12)},    // peaks 5…9
        {0, 0, span(-3, 3)},              // from equal to to: one peak
        {0, -5, span(-3, 3)},             // reversed: one peak
        {-1.0, 0.015, span(-4, 4)},       // negative times are skipped: peaks 0 and 1
        {30, 60, std::nullopt},           // only the missing bucket
        {29.995, 60.015, span(-2, 2)},    // bucket 0's last peak, the missing bucket passed over, bucket 2
        {65, 80, span(-1, 1)},            // the short last bucket gives what it has
        {71, 80, std::nullopt},
        {nan, 1, std::nullopt},
        {0, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peaksMinMax(lookup, c.from, c.to), c.expected) << c.from << " " << c.to;

    asked.clear();
    // The missing buckets 1 and 3 are asked for once as well, and the walk goes on past a null
    // answer.
    peaksMinMax(lookup, 0, 95);
    EXPECT_EQ(asked, (std::vector<int> {0, 1, 2, 3})) << "one lookup per bucket";
}

} // namespace
} // namespace vantrel::media
