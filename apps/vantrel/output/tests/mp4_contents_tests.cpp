/*
 * Checks the reader of MP4 contents on files built in memory by the helpers of mp4_bytes.h. One
 * table holds whole files with the number of video and sound tracks and the length expected;
 * another holds broken ones that have to be refused with a reason. The last test cuts a small file
 * at every length and damages each of its bytes in turn, to show that no such input brings the
 * reader down.
 */
#include "output/mp4_contents.h"
#include "mp4_bytes.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

using namespace testing;

// Takes the bytes by value, so the buffer works on a copy that lives until the reading is over.
std::optional<Mp4Contents> read(QByteArray bytes, QString* why = nullptr)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readMp4Contents(buffer, why);
}

// Lengths are given in thousandths and read in seconds: 3500 becomes 3.5. Without a movie length
// the longest track decides, 1500 over 1200 giving 1.5; with neither, the length is absent and not
// zero. Tracks of other kinds, or without samples, are not counted.
TEST(Mp4Contents, TellsTracksWithSamplesAndTheLength)
{
    struct Case {
        const char* what;
        QByteArray file;
        int video;
        int audio;
        std::optional<double> duration;
    } cases[] = {
        {"video and sound", mp4File(3500), 1, 1, 3.5},
        {"64-bit headers and sizes",
         mp4Type() + mp4Movie({{"vide", 3, 2040}, {"soun", 5, 2000}}, 2040, 1) + box("mdat", "xyz", true), 1, 1,
         2.04},
        {"the data box to the end of the file", mp4Type() + mp4Movie({{"soun", 5, 1000}}, 1000) + bigEndian(0, 4)
                                                    + "mdat" + QByteArray(100, 'x'),
         0, 1, 1.0},
        {"a track without samples is no stream",
         mp4Type() + mp4Movie({{"vide", 0, 0}, {"soun", 5, 800}}, 800) + box("mdat", "x"), 0, 1, 0.8},
        {"neither picture nor sound tracks",
         mp4Type() + mp4Movie({{"text", 5, 800}, {"tmcd", 1, 800}}, 800) + box("mdat", "x"), 0, 0, 0.8},
        {"no movie length: the longest track's",
         mp4Type() + mp4Movie({{"vide", 3, 1200}, {"soun", 5, 1500}}, 0) + box("mdat", "x"), 1, 1, 1.5},
        {"no length at all", mp4Type() + mp4Movie({{"vide", 3, 0}}, 0) + box("mdat", "x"), 1, 0, std::nullopt},
        {"no streams and no data", mp4Type() + mp4Movie({}, 0), 0, 0, std::nullopt},
        {"unknown box types around", mp4Type() + box("free", "....") + mp4Movie({{"vide", 3, 900}}, 900)
                                         + box("uuid", QByteArray(16, 'u')) + box("mdat", "x"),
         1, 0, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        const std::optional<Mp4Contents> contents = read(c.file, &why);
        ASSERT_TRUE(contents) << why.toStdString();
        EXPECT_EQ(contents->videoTracks, c.video);
        EXPECT_EQ(contents->audioTracks, c.audio);
        // Has to stop the case here: if only one side had a length, the comparison below would
        // read an empty optional.
        ASSERT_EQ(contents->duration.has_value(), c.duration.has_value());
        if (c.duration) {
            EXPECT_DOUBLE_EQ(*contents->duration, *c.duration);
        }
    }
}

TEST(Mp4Contents, RefusesWhatIsNoWholeMp4)
{
    const QByteArray whole = mp4File(2000);
    QByteArray tooLongTrack = whole;
    // The search finds the type, and the size stands in the four bytes before it. The new size of
    // 100000 reaches far past the movie box that holds the track.
    const qsizetype trak = tooLongTrack.indexOf("trak") - 4;
    tooLongTrack.replace(trak, 4, bigEndian(100000, 4));
    QByteArray tinyBox = whole;
    // A box takes at least the 8 bytes of its own header, so a size of 4 is impossible.
    tinyBox.replace(tinyBox.indexOf("mvhd") - 4, 4, bigEndian(4, 4));
    QByteArray hugeWideBox = whole;
    // The largest 64-bit number: adding any offset to it would wrap round to a small value that
    // seems to fit.
    hugeWideBox.append(bigEndian(1, 4) + "free" + bigEndian(~quint64(0), 8));
    // Each file breaks one rule of a whole MP4. In the one cut short, for example, the data box
    // announces 8 + 64 = 72 bytes and only 62 are left.
    const struct Case {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"empty", {}},
        {"zeros, as a full disk leaves them", QByteArray(61440, '\0')},
        {"the data cut short", whole.chopped(10)},
        {"a track past its movie box", tooLongTrack},
        {"a box smaller than its header", tinyBox},
        {"a 64-bit size past the file", hugeWideBox},
        {"a few stray bytes after the data", whole + "abc"},
        {"no movie box", mp4Type() + box("mdat", "x")},
        {"the data missing after the movie box", mp4Type() + mp4Movie({{"vide", 3, 900}}, 900)},
        {"a movie box without its header", mp4Type() + box("moov", box("trak", {})) + box("mdat", "x")},
        {"not an MP4 at all", QByteArray("clip lecture")},
        {"the movie box first, no file type", mp4Movie({{"vide", 3, 900}}, 900) + box("mdat", "x")},
        {"a version the headers do not have", [&] {
             QByteArray f = whole;
             // The version is the byte right after the four letters of the type; the helpers write
             // only 0 or 1 there.
             f[f.indexOf("mvhd") + 4] = char(7);
             return f;
         }()},
    };
    for (const Case& c : cases) {
        // New for each case, so a reason left by the previous one cannot pass for this one's.
        QString why;
        EXPECT_FALSE(read(c.file, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}

// Every cut and every damaged byte of a small file is read without a fault (the sanitizer lane
// runs this); only the whole file reads as whole.
TEST(Mp4Contents, SurvivesEveryTruncationAndDamagedByte)
{
    // Four bytes of data keep the file small, as the loops below read it once per length and four
    // times per byte.
    const QByteArray whole = mp4File(2000, "data");
    // The data box comes last, so every shorter length either cuts a box or loses the data, and
    // none may pass as whole.
    for (qsizetype n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(read(whole.left(n))) << n;
    for (qsizetype i = 0; i < whole.size(); ++i)
        for (const char value : {'\0', '\1', '\x7f', '\xff'}) {
            QByteArray damaged = whole;
            damaged[i] = value;
            // The result is left open: a byte changed within the data, for instance, still leaves
            // a readable file. What counts is that the call returns.
            read(damaged);
        }
    EXPECT_TRUE(read(whole));
}

} // namespace
} // namespace vantrel::output
