/*
 * Tests the reading of subtitles from Matroska files through their cue index, from the EBML byte
 * readers up to whole extraction jobs. Most cases describe a small file with the TestMkv helpers,
 * write its bytes into the fixture's folder and hand the path to run(). That starts a job whose
 * ffmpeg cannot start, then works out from the job's future and its log records whether the index
 * gave cues or why it was given up. The messages and reason names compared here are therefore tied
 * to what the job logs. Tests with real muxers skip themselves when the tools are not installed.
 */
#include "mkv_test_writer.h"

#include "sources/cue_shift.h"
#include "sources/ebml.h"
#include "sources/mkv_cue_reader.h"
#include "sources/mkv_cue_subtitles.h"
#include "sources/mkv_index.h"
#include "sources/subtitle_extract_job.h"
#include "sources/subtitle_files.h"
#include "sources/subtitle_load_error.h"

#include "diagnostics/testing/log_capture.h"
#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::sources;
using namespace vantrel::sources::testing;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::media::MediaTools;
using vantrel::testing::waitUntil;

namespace vantrel::sources {
// GoogleTest finds this printer through the namespace of Cue, so it has to stay in
// vantrel::sources. Without it a failed comparison would not show times and text in a readable
// form.
void PrintTo(const Cue& c, std::ostream* os)
{
    *os << "Cue(" << c.start << ", " << c.end << ", \"" << c.text.toStdString() << "\")";
}
} // namespace vantrel::sources

namespace {

Cue cue(double start, double end, const char* text)
{
    return Cue{start, end, QString::fromUtf8(text)};
}

// Times compared in whole milliseconds.
CueList inMs(CueList cues)
{
    // Rounding both sides to the same thousandth removes floating-point noise before an exact
    // comparison: 1.0229999 becomes 1023 ms and then 1.023.
    for (Cue& c : cues) {
        c.start = std::llround(c.start * 1000) / 1000.0;
        c.end = std::llround(c.end * 1000) / 1000.0;
    }
    return cues;
}

// The timestamp is relative to the block's cluster and, like the duration, counted in the file's
// ticks, which are milliseconds unless a test sets TimestampScale. In a cluster at 10000, a block
// at 2000 with duration 1500 gives a cue from 12 to 13.5 s. Passing nullopt leaves the duration
// out of the cue index.
TestBlock text(qint16 timestamp, const QByteArray& frame, std::optional<quint64> cueDuration = 1000)
{
    TestBlock b;
    b.timestamp = timestamp;
    b.frame = frame;
    b.cueDuration = cueDuration;
    return b;
}

// In Matroska, track type 17 is subtitles and type 1 is video.
TestTrack track(quint64 number, const QByteArray& codecId, quint64 type = 17)
{
    TestTrack t;
    t.number = number;
    t.type = type;
    t.codecId = codecId;
    return t;
}

// The default cluster time of 10000 ms is why the cues expected below start at 10 s. It also shows
// up a reader that forgets to add the cluster's time.
TestMkv oneCluster(std::vector<TestBlock> blocks, quint64 timestamp = 10'000)
{
    TestMkv mkv;
    mkv.clusters.push_back(TestCluster{timestamp, {}, true, std::move(blocks)});
    return mkv;
}

// The cue-index path of one job: the cues it gave, or the reason it logged before ffmpeg (which
// cannot start here) took over.
struct FastPath {
    // Empty when the job failed or was cancelled. Since ffmpeg cannot start in run(), a value here
    // came from the cue index.
    std::optional<CueList> cues;
    std::optional<QString> reason;
    bool cancelled = false;
    // False when the job logged nothing beyond its start message, as for a file whose name is not
    // a Matroska one.
    bool tried = true;
    // Read requests that the job reported for a successful index read; -1 when it logged no such
    // success.
    int requests = -1;
};

class MkvCueTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Truncate lets the cases of one test reuse the same name. The file is closed on return, so
    // its bytes are written out before a job opens the path.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("video.mkv"))
    {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return f.fileName();
    }

    // The default ffmpeg path does not exist, so a job that gives up on the index fails and cannot
    // quietly succeed the other way. The real-file test passes a working path to get ffmpeg's own
    // answer.
    std::unique_ptr<SubtitleExtractJob> makeJob(const QString& path, int ordinal, std::optional<QString> codec,
                                                double startTime = 0, const QString& ffmpeg = QStringLiteral("/nonexistent/ffmpeg"))
    {
        MediaTools tools;
        tools.ffmpeg = ffmpeg;
        return std::make_unique<SubtitleExtractJob>(tools, path, ordinal, std::move(codec), m_dir.path(), startTime);
    }

    // Runs one job to its end and gathers its outcome from two sources: the cues or the
    // cancellation from the future, the reason and request count from the log.
    FastPath run(const QString& path, int ordinal = 1, std::optional<QString> codec = QStringLiteral("subrip"),
                 double startTime = 0, bool cancelFirst = false)
    {
        // The log keeps growing over a test, so the records already there are counted and the loop
        // below starts after them. Otherwise a second run would pick up the reason of the first.
        const size_t before = m_log.records("subtitles.load").size();
        auto job = makeJob(path, ordinal, std::move(codec), startTime);
        if (cancelFirst)
            job->cancel();
        QFuture<CueList> future = job->run();
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
        FastPath out;
        try {
            // result() rethrows what the job ended with. A SubtitleLoadError is let pass, because
            // it is the normal end once the index is given up and ffmpeg cannot start; the test
            // then judges the logged reason.
            out.cues = future.result();
        } catch (const SubtitleLoadCancelled&) {
            out.cancelled = true;
        } catch (const SubtitleLoadError&) {
        }
        const auto records = m_log.records("subtitles.load");
        out.tried = false;
        for (size_t i = before; i < records.size(); ++i) {
            const auto& r = records[i];
            // A new record other than the start message counts as an attempt, whether it tells of
            // success, a fallback or a cancellation.
            if (r["msg"] != "Выгрузка субтитров из видео начата")
                out.tried = true;
            if (r["msg"] == "По оглавлению не прочитать — выгружает ffmpeg")
                out.reason = QString::fromStdString(r["data"]["reason"].get<std::string>());
            if (r["msg"] == "Субтитры из видео прочитаны по оглавлению")
                out.requests = r["data"]["requests"].get<int>();
        }
        return out;
    }

    QTemporaryDir m_dir;
    LogCapture m_log;
};

} // namespace

TEST(EbmlPrimitives, HeadersVintsAndValues)
{
    // The id takes four bytes and the size field eight, so the header is 12 bytes long. The last
    // argument is the position of the buffer in the file, which puts the data at 100 + 12 = 112.
    const auto h = readEbmlHeader(QByteArray::fromHex("1F43B675" "01FFFFFFFFFFFFFF"), 0, 100);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 0x1F43B675u);
    EXPECT_FALSE(h->size) << "all value bits set: unknown size";
    EXPECT_EQ(h->headerLength, 12);
    EXPECT_EQ(h->dataStart, 112);
    // The leading 1 bit of 0x40 sits in second place and so marks a two-byte size. With that bit
    // removed, 40 05 is 5.
    EXPECT_EQ(readEbmlHeader(QByteArray::fromHex("A3" "4005"), 0, 0)->size, 5u);
    EXPECT_FALSE(readEbmlHeader(QByteArray::fromHex("A3" "FF"), 0, 0)->size);
    // The same 127 in one byte would be FF, the unknown size. In two bytes the unknown size is 7F
    // FF, so 40 7F is an ordinary number.
    EXPECT_EQ(readEbmlHeader(QByteArray::fromHex("A3" "407F"), 0, 0)->size, 127u) << "not all ones in two bytes";
    // The first 1 bit of 0x08 is the fifth, which asks for five bytes, while an id may have at
    // most four.
    EXPECT_FALSE(readEbmlHeader(QByteArray::fromHex("0810000000" "81"), 0, 0)) << "id of five bytes";
    // A zero first byte has no marker bit at all, so the length would go past the eight bytes
    // allowed.
    EXPECT_FALSE(readEbmlHeader(QByteArray::fromHex("A3" "00"), 0, 0)) << "size field of nine bytes";
    // 0x1F announces an id of four bytes and three are present. The next line does the same to the
    // size: 0x40 wants two bytes and has one.
    EXPECT_FALSE(readEbmlHeader(QByteArray::fromHex("1F43B6"), 0, 0)) << "id cut off";
    EXPECT_FALSE(readEbmlHeader(QByteArray::fromHex("A3" "40"), 0, 0)) << "size cut off";

    EXPECT_EQ(readEbmlVint(QByteArray::fromHex("81"))->value, 1u);
    // The marker 0x4000 is removed from 0x4123, which leaves 0x123.
    EXPECT_EQ(readEbmlVint(QByteArray::fromHex("4123"))->value, 0x123u);
    EXPECT_EQ(readEbmlVint(QByteArray::fromHex("4123"))->length, 2);
    EXPECT_FALSE(readEbmlVint(QByteArray()));

    // An empty element stands for zero, which is a valid value and not a failure.
    EXPECT_EQ(readBigEndianUint(QByteArray()), 0u);
    EXPECT_EQ(readBigEndianUint(QByteArray::fromHex("FFFFFFFFFFFFFFFF")), ~quint64(0));
    // Refused by its length alone: the value would be 1, but nine bytes do not fit the 64-bit
    // result.
    EXPECT_FALSE(readBigEndianUint(QByteArray::fromHex("000000000000000001"))) << "nine bytes";

    // Children stop at the first that runs past the end; those before it stay.
    const auto children = listEbmlChildren(QByteArray::fromHex("B38101" "B38102" "B38903"));
    // The third child claims nine data bytes (0x89) and has one, so the list ends with the two
    // whole children before it.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].id, 0xB3u);
}

TEST(MkvCueEnds, FilledFromTheNextStartWithinFiveSeconds)
{
    // The next start is 3 s after the first cue, so that cue ends there. The second has 17 s to
    // its neighbour and the last has no neighbour, so both get five seconds: 13 to 18 and 30 to
    // 35.
    CueList cues = {cue(10, 10, "a"), cue(13, 13, "b"), cue(30, 30, "c")};
    fillMissingEnds(cues);
    EXPECT_EQ(cues, CueList({cue(10, 13, "a"), cue(13, 18, "b"), cue(30, 35, "c")}));

    // When the next cue starts at the same moment, its start cannot serve as an end. The first
    // then gets two seconds and the last one the usual five.
    CueList same = {cue(10, 10, "a"), cue(10, 10, "b")};
    fillMissingEnds(same);
    EXPECT_EQ(same, CueList({cue(10, 12, "a"), cue(10, 15, "b")}));

    // An end later than its start is kept as it is, even though the next cue begins half a second
    // after it.
    CueList kept = {cue(1, 1.5, "a"), cue(2, 2, "b")};
    fillMissingEnds(kept);
    EXPECT_EQ(kept, CueList({cue(1, 1.5, "a"), cue(2, 7, "b")}));
}

TEST(ShiftCues, StartsBelowZeroClampedAndCuesEndingThereDropped)
{
    const CueList cues = {cue(0.5, 1.0, "before"), cue(1.0, 1.5, "ends at 0"), cue(1.0, 2.0, "clamped"),
                          cue(12, 13, "moved")};
    // Shifted by -1.5, the first cue lies at -1 to -0.5 and the second at -0.5 to 0, so neither
    // has time left after zero. The third, at -0.5 to 0.5, keeps its part from 0.
    EXPECT_EQ(shiftCues(cues, -1.5), CueList({cue(0, 0.5, "clamped"), cue(10.5, 11.5, "moved")}));
    EXPECT_EQ(shiftCues(cues, 2.0).first(), cue(2.5, 3.0, "before"));
    EXPECT_EQ(shiftCues(cues, -20.0), CueList());
}

TEST_F(MkvCueTest, SyntheticFilesGiveTheirCuesOrReasons)
{
    // The basis of many cases below, each of which copies it and changes one thing, so that a
    // different result comes from that change.
    TestMkv plain = oneCluster({text(0, "Первая <i>реплика</i>"), text(2000, "Вторая", 1500)});

    // Compression algorithm 0 is zlib. The middle frame cannot be inflated and is expected to cost
    // its own cue alone, with the later one still read.
    TestMkv zlib = oneCluster({text(0, zlibBytes("Сжатая")), text(1000, "not a zlib stream"),
                               text(2000, zlibBytes("Вторая сжатая"))});
    zlib.tracks[0].compAlgo = 0;

    TestMkv stripped = oneCluster({text(0, "вая"), text(1000, "рота")});
    stripped.tracks[0].compAlgo = 3;
    // Algorithm 3 is header stripping: the settings hold bytes cut from the front of each frame.
    // Here they are the six UTF-8 bytes of "пер", so "вая" reads as "первая" and "рота" as
    // "перрота".
    stripped.tracks[0].compSettings = QByteArray("\xd0\xbf\xd0\xb5\xd1\x80", 6).left(2) + QByteArray("\xd0\xb5\xd1\x80", 4);

    TestMkv noRelative = plain;
    noRelative.relativePositions = false;

    // The file does hold subtitle blocks, but the cue index lists just the video track. The job
    // then has no positions to read from and must leave the file to ffmpeg.
    TestMkv videoOnly = plain;
    videoOnly.tracks.insert(videoOnly.tracks.begin(), track(1, "V_MPEG4/ISO/ASP", 1));
    TestBlock frame = text(0, "frame");
    frame.track = 1;
    videoOnly.clusters[0].blocks.insert(videoOnly.clusters[0].blocks.begin(), frame);
    videoOnly.cueTracks = std::set<quint64>{1};

    TestMkv unknownSegment = plain;
    unknownSegment.unknownSegmentSize = true;

    TestMkv timestampLast = plain;
    // Here the cluster's time comes after its blocks and is not picked up, so the expected cues
    // are counted from 0 and not from 10 s.
    timestampLast.clusters[0].timestampFirst = false;

    // A CRC-32 and a Void before the Timestamp, as ffmpeg writes clusters.
    TestMkv crcFirst = plain;
    crcFirst.clusters[0].lead = element(0xBF, QByteArray(4, '\x11')) + element(0xEC, QByteArray(3, '\0'));

    TestMkv damagedCues = plain;
    // A CuePoint that claims 15 bytes (0x8F) and is followed by two. The points listed before it
    // must stay usable.
    damagedCues.cuesTail = QByteArray::fromHex("BB" "8F" "B381");

    TestMkv hugeCuesSize = plain;
    // 200 MiB is beyond the end of the file but within the reader's limit for one element, so what
    // is there gets read. The 1 TiB of the next file is above that limit and counts as having no
    // cues.
    hugeCuesSize.cuesSize = sizeBytes(200 * 1024 * 1024, 8);
    TestMkv cuesAboveLimit = plain;
    cuesAboveLimit.cuesSize = sizeBytes(quint64(1) << 40, 8);

    // A block whose size field claims far more than the file has is skipped alone.
    TestMkv hugeBlock = plain;
    // The block header is valid as far as it goes: track 3, timestamp 0 and the flags. Its size of
    // 2^50 bytes is thus the one reason to drop it, and the first block still gives its cue.
    hugeBlock.clusters[0].blocks[1].raw = idBytes(0xA3) + sizeBytes(quint64(1) << 50, 8) + QByteArray("\x83\0\0\x80xx", 6);

    // A cluster position of nine bytes cannot be used; the other reference stays.
    TestMkv longValue = plain;
    longValue.cuesTail = element(0xBB, uintElement(0xB3, 1) + element(0xB7, uintElement(0xF7, 3)
                                                                           + element(0xF1, QByteArray(9, '\x01'))
                                                                           + uintElement(0xF0, 5)));

    // In Matroska an ASS event has eight fields before its text, and the text may itself hold
    // commas, as "Привет, мир" does. The second block has an empty text and the third too few
    // fields, so neither gives a cue.
    TestMkv ass = oneCluster({text(0, "12,0,Default,,0000,0000,0000,,{\\i1}Привет{\\i0}, мир"),
                              text(1000, "13,0,Default,,0,0,0,,"), text(2000, "only,three,commas")});
    ass.tracks[0].codecId = "S_TEXT/ASS";

    // These blocks have no duration in the cue index. The first gets its own BlockDuration of 500
    // and ends at 10.5 s, while the others have their ends filled: 13 to 18 and 30 to 35.
    TestMkv groups = oneCluster({});
    for (qint16 t : {0, 3000, 20000}) {
        TestBlock b = text(t, "фраза " + QByteArray::number(t), std::nullopt);
        b.group = true;
        groups.clusters[0].blocks.push_back(b);
    }
    groups.clusters[0].blocks[0].duration = 500;

    // Block timestamps are signed: 60000 - 500 gives a start of 59.5 s. With no duration and no
    // next cue, the end is five seconds later.
    TestMkv scaled = oneCluster({text(-500, "раньше кластера", std::nullopt)}, 60'000);
    // The scale is in nanoseconds per tick, so a tick is half a second here. The cue starts at (10
    // + 2) * 0.5 = 6 s and lasts 2 ticks, to 7 s.
    TestMkv coarse = oneCluster({text(2, "тики по 0,5 с", 2)}, 10);
    coarse.timestampScale = 500'000'000;

    TestMkv threeTracks = plain;
    threeTracks.tracks = {track(2, "S_TEXT/UTF8"), track(3, "S_TEXT/ASS"), track(4, "S_TEXT/UTF8")};
    threeTracks.clusters[0].blocks = {text(0, "первая дорожка"), text(0, "0,0,Default,,0,0,0,,вторая дорожка"),
                                     text(0, "третья дорожка")};
    // The outer blocks are moved to tracks 2 and 4, and the middle one keeps the default track of
    // TestBlock. The three cue texts then show which track an ordinal picked.
    threeTracks.clusters[0].blocks[0].track = 2;
    threeTracks.clusters[0].blocks[2].track = 4;

    TestMkv secondHead = plain;
    secondHead.cuesInSecondSeekHead = true;

    // Both frames are markup alone. Once it is removed no text is left, and the job reports
    // "empty" instead of giving an empty list.
    TestMkv noText = oneCluster({text(0, "<i> </i>"), text(1000, "{\\an8}")});

    TestMkv picture = plain;
    picture.tracks[0].codecId = "S_HDMV/PGS";

    // One file with its expected outcome: either cues, or nullopt in cues together with the reason
    // that must be logged. The ordinal counts subtitle tracks from 1 and is not the Matroska track
    // number.
    const struct {
        const char* name;
        QByteArray file;
        int ordinal;
        std::optional<QString> codec;
        std::optional<CueList> cues;
        QString reason;
    } cases[] = {
        {"plain blocks", buildMkv(plain), 1, "subrip", CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"zlib frames inflated, a broken one skipped", buildMkv(zlib), 1, "subrip",
         CueList{cue(10, 11, "Сжатая"), cue(12, 13, "Вторая сжатая")}, {}},
        {"header stripping puts the settings first", buildMkv(stripped), 1, "subrip",
         CueList{cue(10, 11, "первая"), cue(11, 12, "перрота")}, {}},
        {"no CueRelativePosition", buildMkv(noRelative), 1, "subrip", std::nullopt, "track_not_in_cues"},
        {"cues of the video track only", buildMkv(videoOnly), 1, "subrip", std::nullopt, "track_not_in_cues"},
        {"segment of unknown size", buildMkv(unknownSegment), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"timestamp not the first child", buildMkv(timestampLast), 1, "subrip",
         CueList{cue(0, 1, "Первая реплика"), cue(2, 3.5, "Вторая")}, {}},
        {"CRC-32 and Void before the timestamp", buildMkv(crcFirst), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"damaged cues keep the points before the damage", buildMkv(damagedCues), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"cues size past the end of the file", buildMkv(hugeCuesSize), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"cues above the element limit", buildMkv(cuesAboveLimit), 1, "subrip", std::nullopt, "no_cues"},
        {"block size past the end of the file", buildMkv(hugeBlock), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика")}, {}},
        {"unsigned value of nine bytes", buildMkv(longValue), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"ASS events: the text after eight fields", buildMkv(ass), 1, "ass",
         CueList{cue(10, 11, "Привет, мир")}, {}},
        {"BlockDuration, else ends filled", buildMkv(groups), 1, "subrip",
         CueList{cue(10, 10.5, "фраза 0"), cue(13, 18, "фраза 3000"), cue(30, 35, "фраза 20000")}, {}},
        {"negative block timestamp", buildMkv(scaled), 1, "subrip", CueList{cue(59.5, 64.5, "раньше кластера")}, {}},
        {"TimestampScale", buildMkv(coarse), 1, "subrip", CueList{cue(6, 7, "тики по 0,5 с")}, {}},
        {"second of three subtitle tracks", buildMkv(threeTracks), 2, "ass", CueList{cue(10, 11, "вторая дорожка")}, {}},
        {"codec name against CodecID", buildMkv(threeTracks), 2, "subrip", std::nullopt, "track_mismatch"},
        {"no codec name: any text track", buildMkv(threeTracks), 3, std::nullopt, CueList{cue(10, 11, "третья дорожка")}, {}},
        {"fewer subtitle tracks than the ordinal", buildMkv(threeTracks), 4, "subrip", std::nullopt, "track_mismatch"},
        {"cues listed by a second SeekHead", buildMkv(secondHead), 1, "subrip",
         CueList{cue(10, 11, "Первая реплика"), cue(12, 13.5, "Вторая")}, {}},
        {"blocks without text", buildMkv(noText), 1, "subrip", std::nullopt, "empty"},
        {"picture subtitles", buildMkv(picture), 1, std::nullopt, std::nullopt, "track_not_in_cues"},
        {"not an EBML file", QByteArray("RIFF....AVI LIST"), 1, "subrip", std::nullopt, "no_cues"},
        {"EBML without a segment", buildMkv(plain).left(40), 1, "subrip", std::nullopt, "no_cues"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FastPath out = run(write(c.file), c.ordinal, c.codec);
        if (c.cues) {
            ASSERT_TRUE(out.cues) << (out.reason ? out.reason->toStdString() : "no reason");
            EXPECT_EQ(*out.cues, *c.cues);
            // Cues alone would not be enough: a logged reason would mean that the job had also
            // given up on the index.
            EXPECT_FALSE(out.reason);
        } else {
            EXPECT_FALSE(out.cues);
            EXPECT_EQ(out.reason, c.reason);
        }
    }
}

TEST_F(MkvCueTest, CueDurationAndRebasingOnTheStartTime)
{
    // 8.5-9.5 s, 9.2-10.2 s and 11.023-12.023 s in a file that starts at 10 s.
    TestMkv mkv = oneCluster({text(-1'500, "до начала"), text(-800, "через начало"), text(1'023, "после")}, 10'000);
    // With the start time of 10 s taken off, the three cues lie at -1.5 to -0.5, -0.8 to 0.2 and
    // 1.023 to 2.023 s. The first is dropped and the second begins at 0.
    const FastPath out = run(write(buildMkv(mkv)), 1, "subrip", 10.0);
    ASSERT_TRUE(out.cues);
    EXPECT_EQ(*out.cues, CueList({cue(0, 0.2, "через начало"), cue(1.023, 2.023, "после")}));
}

TEST_F(MkvCueTest, OnlyMatroskaNamesAreTriedAndAnUnopenableFileGivesError)
{
    const QByteArray file = buildMkv(oneCluster({text(0, "реплика")}));
    // The bytes are the same in these four runs, so the file name alone decides. The upper-case
    // MKV shows that letter case does not matter.
    EXPECT_FALSE(run(write(file, "video.mp4")).tried);
    EXPECT_FALSE(run(write(file, "video.avi")).tried);
    EXPECT_TRUE(run(write(file, "video.MKV")).cues);
    EXPECT_TRUE(run(write(file, "video.webm")).cues);

    const QString dangling = m_dir.filePath("gone.mkv");
    // A link to a file that is not there has a Matroska name and still cannot be opened, which
    // leads to the "error" reason.
    ASSERT_TRUE(QFile::link(m_dir.filePath("nothing-here"), dangling));
    EXPECT_EQ(run(dangling).reason, "error");
    const auto warnings = m_log.records("subtitles.load", "Оглавление MKV не прочитано");
    // Exactly one warning: the four runs before the link must not have logged any.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["level"], "WARN");
    EXPECT_TRUE(warnings[0]["data"].contains("error"));
}

TEST_F(MkvCueTest, CancelStopsTheReaders)
{
    TestMkv mkv = oneCluster({});
    // The last block is at 19900 ms, within the 16 bits of a block timestamp, so one cluster is
    // enough for the 200 blocks.
    for (int i = 0; i < 200; ++i)
        mkv.clusters[0].blocks.push_back(text(qint16(i * 100), "реплика " + QByteArray::number(i)));
    const QString path = write(buildMkv(mkv));

    // Cancelled before the blocks are read: the reader starts with its flag set.
    const FastPath early = run(path, 1, "subrip", 0, true);
    EXPECT_TRUE(early.cancelled);
    // A cancelled job must stop there and not go on to the ffmpeg fallback, which would have
    // logged a reason.
    EXPECT_FALSE(early.reason);
    const auto cancelled = m_log.records("subtitles.load", "Выгрузка субтитров отменена");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled[0]["data"].contains("done_to"));
    // A cancelled load must leave no cache file, because a later load could take a partial one for
    // the complete subtitles.
    EXPECT_FALSE(QFile::exists(subtitleCachePath(m_dir.path(), path, 1)));

    // Cancelled during the block reads: the readers stop and give nothing.
    auto index = readMkvIndex(path);
    ASSERT_TRUE(index);
    const MkvTextTrack track = index->first.tracks[0];
    MkvCueReader reader(path, index->first, track, *cuesForTrack(index->first, track));
    // Atomic because the callback is called from several reading threads at once.
    std::atomic<int> seen {0};
    EXPECT_FALSE(reader.readCueBlocks([&](int, const Cue&) {
        if (++seen == 5)
            reader.cancel();
    }));
    // After the fifth cue sets the flag, each reading thread may still finish the one block it is
    // busy with, hence the allowance of one per handle.
    EXPECT_LE(seen.load(), 5 + MkvCueReader::kReadHandles);

    // A new reader is needed, since the first one stays cancelled.
    MkvCueReader whole(path, index->first, track, *cuesForTrack(index->first, track));
    const std::optional<CueList> all = whole.readCueBlocks();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 200);
    // Several threads read the blocks and may finish out of order, so the reader has to put the
    // cues back in order of start time.
    EXPECT_TRUE(std::is_sorted(all->begin(), all->end(), [](const Cue& a, const Cue& b) { return a.start < b.start; }));
    EXPECT_EQ(whole.stats().requests, 201) << "one cluster header and one read a block";
}

// The reading threads post to the job; a job dropped meanwhile stops them and gets no post.
TEST_F(MkvCueTest, DroppingTheJobDuringTheReadsStopsThem)
{
    // 3000 blocks, so that reading is still under way when the job is dropped. Clusters are 30 s
    // apart and their blocks end at 29.7 s, so the cues do not overlap between clusters.
    TestMkv mkv;
    for (int c = 0; c < 30; ++c) {
        mkv.clusters.push_back(TestCluster{quint64(c) * 30'000, {}, true, {}});
        for (int i = 0; i < 100; ++i)
            mkv.clusters.back().blocks.push_back(text(qint16(i * 300), "реплика " + QByteArray::number(i)));
    }
    const QString path = write(buildMkv(mkv));
    auto job = makeJob(path, 1, QStringLiteral("subrip"));
    int lives = 0;
    QObject::connect(job.get(), &SubtitleExtractJob::liveChanged, [&] { ++lives; });
    QFuture<CueList> future = job->run();
    // The first live update proves that the threads have begun to deliver cues. Dropping the job
    // earlier might test nothing but the start.
    ASSERT_TRUE(waitUntil([&] { return lives > 0; }, 30000));
    // The shared flag is copied while the job exists, since it cannot be asked for after the
    // reset. A use count of 1 later means that this copy is the last one and the threads are gone.
    const std::shared_ptr<std::atomic_bool> cancelled = job->cueReaderCancel();
    job.reset();
    EXPECT_TRUE(*cancelled);
    // The flag is shared with the reading threads until they have ended.
    EXPECT_TRUE(waitUntil([&] { return cancelled.use_count() == 1; }, 30000));
    // Delivers whatever the threads had queued before they ended. A post still aimed at the
    // dropped job would show itself here, before the check that no cache was written.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(subtitleCachePath(m_dir.path(), path, 1)));
}

namespace {

// Runs a tool to its end; the test fails on a non-zero exit.
QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A tool that does not start, runs for over two minutes, crashes or returns non-zero is
    // recorded as a failure. The caller goes on with empty output, so later checks may fail as a
    // result.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

} // namespace

// Files muxed by ffmpeg and by mkvmerge: the cue index gives what ffmpeg and mkvextract give.
TEST_F(MkvCueTest, RealFilesMatchFfmpegAndMkvextract)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString mkvmerge = QStandardPaths::findExecutable(QStringLiteral("mkvmerge"));
    const QString mkvextract = QStandardPaths::findExecutable(QStringLiteral("mkvextract"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty() || mkvmerge.isEmpty() || mkvextract.isEmpty())
        GTEST_SKIP() << "ffmpeg or mkvtoolnix is not installed";

    QByteArray srt;
    for (int i = 0; i < 40; ++i) {
        const auto at = [](int ms) {
            return QStringLiteral("00:%1:%2,%3").arg(ms / 60000, 2, 10, QLatin1Char('0'))
                .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0')).arg(ms % 1000, 3, 10, QLatin1Char('0')).toUtf8();
        };
        // Cues start every 1450 ms and last 1200, so they never touch. The last one ends at 1023 +
        // 39 * 1450 + 1200 = 58773 ms, inside the 60 s video. The odd 23 ms would reveal times
        // rounded too coarsely.
        const int start = 1023 + i * 1450;
        // Every third cue has a tag and a line break, so the comparison covers markup removal and
        // line joining as well as times.
        srt += QByteArray::number(i + 1) + "\n" + at(start) + " --> " + at(start + 1200) + "\n"
            + (i % 3 ? QByteArray("Реплика ") + QByteArray::number(i) : QByteArray("<i>Строка</i>\nи ещё одна"))
            + "\n\n";
    }
    const QString srtPath = write(srt, "in.srt");
    const QString ass = write("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                              "Style: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                              "MarginR, MarginV, Effect, Text\n"
                              "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Привет{\\i0}, мир\n"
                              "Dialogue: 0,0:00:30.00,0:00:31.00,Default,,0,0,0,,Раз\\Nдва\n"
                              // ffmpeg's SRT of it would keep "m 0 0 l 100 0 100 100" as text.
                              "Dialogue: 0,0:00:40.00,0:00:41.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100{\\p0}"
                              "Ёж и ёлка\n",
                              "in.ass");
    const QString video = m_dir.filePath("ff.mkv");
    runTool(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=60",
                     "-i", srtPath, "-i", ass, "-map", "0:v", "-map", "1:s", "-map", "2:s", "-c:v", "mpeg4", "-c:s:0",
                     "srt", "-c:s:1", "ass", "-y", video});

    // The ffmpeg path, on a copy whose name keeps the cue index out of it.
    const QString copy = m_dir.filePath("ff.video");
    ASSERT_TRUE(QFile::copy(video, copy));
    // Gives the reference answer. result() throws if ffmpeg failed, which fails the test instead
    // of comparing against nothing.
    const auto viaFfmpeg = [&](const QString& path, int ordinal, const QString& codec) {
        auto job = makeJob(path, ordinal, codec, 0, ffmpeg);
        QFuture<CueList> f = job->run();
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }, 60000));
        return f.result();
    };

    // run() keeps its unusable ffmpeg path, so these cues must have come from the index.
    const FastPath srtCues = run(video, 1, "subrip");
    ASSERT_TRUE(srtCues.cues) << (srtCues.reason ? srtCues.reason->toStdString() : "");
    EXPECT_EQ(srtCues.cues->size(), 40);
    EXPECT_EQ(*srtCues.cues, viaFfmpeg(copy, 1, "subrip"));
    // Header elements, one cluster header per cluster and one read a block.
    EXPECT_LE(srtCues.requests, 12 + 2 * 40);
    const FastPath assCues = run(video, 2, "ass");
    ASSERT_TRUE(assCues.cues);
    // Italics are removed, the \N break becomes a space, and the drawing between \p1 and \p0 is
    // left out while the text after it stays.
    EXPECT_EQ(*assCues.cues, CueList({cue(1, 2.5, "Привет, мир"), cue(30, 31, "Раз два"), cue(40, 41, "Ёж и ёлка")}));
    EXPECT_EQ(*assCues.cues, viaFfmpeg(copy, 2, "ass"));
    // The ffmpeg path's cache reads back as the same phrases.
    QFuture<CueList> assCache = readSubtitleFile(subtitleCachePath(m_dir.path(), copy, 2));
    ASSERT_TRUE(waitUntil([&] { return assCache.isFinished(); }));
    EXPECT_EQ(assCache.result(), *assCues.cues);

    // The second load reads the cache that the first one wrote.
    QFuture<CueList> cached = readSubtitleFile(subtitleCachePath(m_dir.path(), video, 1));
    ASSERT_TRUE(waitUntil([&] { return cached.isFinished(); }));
    EXPECT_EQ(cached.result(), *srtCues.cues);

    // A start offset: ffmpeg and the player count from the file's start time.
    const QString shifted = m_dir.filePath("ff10.mkv");
    runTool(ffmpeg, {"-nostdin", "-v", "error", "-i", video, "-map", "0", "-c", "copy", "-output_ts_offset", "10",
                     "-y", shifted});
    // ffprobe prints just the number and a line end, which has to be trimmed before the
    // conversion.
    const double startTime = runTool(ffprobe, {"-v", "error", "-show_entries", "format=start_time", "-of",
                                               "csv=p=0", shifted}).trimmed().toDouble();
    EXPECT_DOUBLE_EQ(startTime, 10.0);
    const FastPath rebased = run(shifted, 1, "subrip", startTime);
    ASSERT_TRUE(rebased.cues);
    EXPECT_EQ(rebased.cues->first(), cue(1.023, 2.223, "Строка и ещё одна"));
    // The copied file is 10 s later throughout, so taking off its start time must give back the
    // cues of the unshifted file.
    EXPECT_EQ(*rebased.cues, *srtCues.cues);

    // mkvmerge's zlib track, which ffmpeg cannot write; mkvextract gives its times unrebased.
    const QString merged = m_dir.filePath("mm.mkv");
    // The merged file keeps the two subtitle tracks of the video and gains the SRT as a third, so
    // it is asked for with ordinal 3.
    runTool(mkvmerge, {"-q", "-o", merged, video, "--compression", "0:zlib", srtPath});
    const auto index = readMkvIndex(merged);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->first.tracks.size(), 3u);
    EXPECT_EQ(index->first.tracks[2].compAlgo, 0u);
    const FastPath zlib = run(merged, 3, "subrip");
    ASSERT_TRUE(zlib.cues) << (zlib.reason ? zlib.reason->toStdString() : "");
    const QString extracted = m_dir.filePath("extracted.srt");
    // mkvextract numbers tracks from 0 and the video is 0, so its track 3 is also the third
    // subtitle track.
    runTool(mkvextract, {"-q", "tracks", merged, "3:" + extracted});
    QFile extractedFile(extracted);
    ASSERT_TRUE(extractedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(*zlib.cues, inMs(parseSubtitleFile(QString::fromUtf8(extractedFile.readAll()), ".srt")));
    EXPECT_EQ(*zlib.cues, *srtCues.cues);
}

// mkvmerge's WebVTT track, which ffmpeg 5.1's ffprobe names no codec for: its CodecID names it,
// so it is listed as text and read from the cue index. Without cues it stays unnamed.
TEST_F(MkvCueTest, MkvmergesWebVttTrackIsNamedByItsCodecIdAndReadThroughTheCues)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString mkvmerge = QStandardPaths::findExecutable(QStringLiteral("mkvmerge"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty() || mkvmerge.isEmpty())
        GTEST_SKIP() << "ffmpeg or mkvtoolnix is not installed";
    // The align:start setting on the second timing line must not end up in the text of the cue.
    const QString vtt = write("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nПривет, мир\n\n"
                              "00:00:03.000 --> 00:00:04.500 align:start\nВторая фраза\n",
                              "in.vtt");
    const QString srt = write("1\n00:00:00,500 --> 00:00:01,500\nРаз\n", "in.srt");
    const QString base = m_dir.filePath("base.mkv");
    runTool(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-f",
                     "lavfi", "-i", "sine=duration=5", "-c:v", "mpeg4", "-c:a", "aac", "-y", base});
    const QString withCues = m_dir.filePath("webvtt.mkv");
    runTool(mkvmerge, {"-q", "-o", withCues, base, srt, vtt});
    const QString withoutCues = m_dir.filePath("no cues.mkv");
    // "--cues 0:none" tells mkvmerge to write no cue entries for the WebVTT track, which is the
    // case where the codec must stay "?".
    runTool(mkvmerge, {"-q", "-o", withoutCues, "--cues", "0:none", vtt});

    MediaTools tools;
    tools.ffprobe = ffprobe;
    struct Case {
        QString file;
        QStringList codecs;
    } cases[] = {
        {withCues, {"subrip", "webvtt"}},
        {withoutCues, {"?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QFuture<vantrel::media::MediaProbe> probing = vantrel::media::probeMedia(tools, c.file);
        ASSERT_TRUE(waitUntil([&] { return probing.isFinished(); }, 60000));
        // Naming is a second step on top of the probe: it takes the streams that ffprobe listed
        // and fills in the codec from the file's own index.
        QFuture<vantrel::media::MediaProbe> naming = nameMatroskaTextTracks(c.file, probing.result());
        ASSERT_TRUE(waitUntil([&] { return naming.isFinished(); }, 30000));
        QStringList codecs;
        for (const vantrel::media::SubtitleStreamInfo& stream : naming.result().subtitles)
            codecs << stream.codec;
        EXPECT_EQ(codecs, c.codecs);
    }

    // Once named, the track must also be readable under that name: ordinal 2 comes after the SRT
    // track.
    const FastPath read = run(withCues, 2, "webvtt");
    ASSERT_TRUE(read.cues) << (read.reason ? read.reason->toStdString() : "");
    EXPECT_EQ(*read.cues, CueList({cue(1, 2, "Привет, мир"), cue(3, 4.5, "Вторая фраза")}));

    // Another container's unnamed track is left as it is, without a read.
    vantrel::media::MediaProbe other;
    other.subtitles = {{1, QStringLiteral("?"), std::nullopt, std::nullopt}};
    QFuture<vantrel::media::MediaProbe> untouched = nameMatroskaTextTracks(m_dir.filePath("film.mp4"), other);
    // Checked without waiting: nothing is read for an mp4 name, so the future must already be
    // finished on return. The file does not even exist.
    ASSERT_TRUE(untouched.isFinished());
    EXPECT_EQ(untouched.result(), other);
}
