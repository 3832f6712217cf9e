/*
 * Checks the functions that plan a cut: the clip's file name, the ffmpeg and ffprobe arguments,
 * the choice or refusal of an encoder, the reading of key frames, and the wording of failures. The
 * tests are mainly tables of inputs with the exact strings expected, and no external program is
 * started. Several checks slice the argument list by position: five general options, then seek,
 * input and length, then the two stream maps, then the codec options. An option added near the
 * front therefore shifts the numbers used in those slices.
 */
#include "output/cut_args.h"
#include "output/key_frame_scan.h"
#include "output_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vantrel::output {
namespace {

class CutArgs : public ::testing::Test
{
protected:
    // Set before each test, so the expected strings do not hang on the locale of the machine.
    void SetUp() override { testing::useRussianLocale(); }
};

TEST_F(CutArgs, ClipFileNames)
{
    const QString key = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000000");
    // The key is shortened before it is cleaned: "ab/c\d:ef01" becomes "ab/c\d" and then "ab_c_d".
    // A key shorter than six characters is used as it is, so "abc" is not padded.
    struct Case {
        QString video;
        QString key;
        double start;
        QString expected;
    } cases[] = {
        {"/v/lecture.mp4", key, 3723.9, "lecture_01-02-03_a1b2c3.mp4"},
        {"/v/lecture.mp4", key, 0, "lecture_00-00-00_a1b2c3.mp4"},
        {"/v/lecture.mp4", key, 59.9996, "lecture_00-00-59_a1b2c3.mp4"},
        {"/v/lecture.mp4", key, 360000, "lecture_100-00-00_a1b2c3.mp4"},
        {"/v/a.b.mkv", key, 61, "a.b_00-01-01_a1b2c3.mp4"},
        {"/v/Лекция 1.mp4", key, 5, "Лекция 1_00-00-05_a1b2c3.mp4"},
        // Only hex digits and "-" of the key reach the name; anything else takes its place as "_".
        {"/v/x.mp4", "../../etc/passwd", 1, "x_00-00-01_______.mp4"},
        {"/v/x.mp4", "ab/c\\d:ef01", 1, "x_00-00-01_ab_c_d.mp4"},
        {"/v/x.mp4", "ZZZZZZZZ-aaaa", 1, "x_00-00-01_______.mp4"},
        {"/v/x.mp4", "abc", 1, "x_00-00-01_abc.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clipFileName(c.video, c.key, c.start), c.expected) << c.start;
}

// Unlike the time in a file name, this one is rounded to the nearest millisecond, with carry:
// 59.9996 becomes 00:01:00.000, and 0.0005 goes up to 0.001.
TEST_F(CutArgs, ClipTimes)
{
    struct Case {
        double seconds;
        const char* expected;
    } cases[] = {
        {0, "00:00:00.000"},          {3723.4567, "01:02:03.457"}, {61.25, "00:01:01.250"},
        {360000, "100:00:00.000"},    {0.0005, "00:00:00.001"},    {59.9996, "00:01:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatClipTime(c.seconds), QString::fromUtf8(c.expected)) << c.seconds;
}

TEST_F(CutArgs, EncoderArguments)
{
    // The expected bitrates follow width x height x rate x 0.1 bit: 1920 x 1080 x 25 x 0.1 =
    // 5184000, so 5184k. Missing values count as 1280 x 720 at 25, which gives 2304k. The result
    // is held between 1500k and 20000k: 640 x 360 at 30 would give 691k, and 3840 x 2160 at 60
    // would give 49766k.
    struct Case {
        std::optional<int> width, height;
        std::optional<double> rate;
        const char* bitrate;
    } cases[] = {
        {1920, 1080, 25.0, "5184k"},
        {std::nullopt, std::nullopt, std::nullopt, "2304k"},
        {640, 360, 30.0, "1500k"},
        {3840, 2160, 60.0, "20000k"},
        {1280, 720, 120.0, "5530k"}, // rate counts as 60
        {1920, 1080, 5.0, "2074k"},  // rate counts as 10
        {1920, 1080, 23.976, "4972k"},
    };
    for (const Case& c : cases) {
        CutSource source {"/v.mp4", 1, c.width, c.height, c.rate};
        EXPECT_EQ(videoEncodeArgs(source, "h264_vaapi"),
                  QStringList({"-c:v", "h264_vaapi", "-b:v", c.bitrate, "-pix_fmt", "yuv420p"}))
            << c.bitrate;
    }
    // libx264 is steered by quality (-crf) and gets no bitrate; with no frame size known, no crop
    // is added either.
    EXPECT_EQ(videoEncodeArgs(CutSource {}, "libx264"),
              QStringList({"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"}));

    // A screen recording of a window, a 1919x1079 export: an odd side loses its last column or row.
    const QStringList even {"-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0"};
    // yuv420p stores colour at half the width and height, so both sides must be even. One odd side
    // is enough for the crop: 1919x1079 becomes 1918x1078, and 1920x1080 is left alone.
    struct Odd {
        int width, height;
        bool cropped;
    } odd[] = {{1365, 767, true}, {1919, 1079, true}, {1920, 1079, true}, {1919, 1080, true}, {1920, 1080, false}};
    for (const Odd& c : odd) {
        CutSource source {"/v.webm", 1, c.width, c.height, 30.0};
        const QStringList tail = (c.cropped ? even : QStringList()) + QStringList({"-pix_fmt", "yuv420p"});
        EXPECT_EQ(videoEncodeArgs(source, "libx264"), QStringList({"-c:v", "libx264", "-preset", "medium", "-crf", "18"}) + tail)
            << c.width << "x" << c.height;
        // The first four arguments, the encoder and its bitrate, are covered above; what follows
        // them must be the same for both encoders.
        EXPECT_EQ(videoEncodeArgs(source, "h264_vaapi").mid(4), tail) << c.width << "x" << c.height;
    }
}

TEST_F(CutArgs, FullArgumentLists)
{
    // Audio track 2 counts from 1, while ffmpeg's map counts from 0, hence "0:a:1" in the expected
    // list.
    const CutSource source {"/видео/Лекция.mkv", 2, 1920, 1080, 25.0};
    const PlannedCut plan {"k", 61.25, 66.5, "Привет, мир", "Лекция_00-01-01_k.mp4"};
    const QString comment = QStringLiteral("comment=Клип из «Лекция.mkv», 00:01:01.250 – 00:01:06.500 (ВЕСК.Вантрел)");
    // -ss stands before -i, so it seeks in the input. The output then starts near zero, and the
    // end has to be given as a length: 66.5 - 61.25 = 5.250.
    const QStringList head {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", "61.250", "-i",
                            "/видео/Лекция.mkv", "-t", "5.250", "-map", "0:V:0?", "-map", "0:a:1"};
    // The source's own metadata and chapters are dropped and the clip's title and comment written
    // instead. "-f mp4" is needed because ffmpeg cannot tell the format from a name ending in
    // ".part".
    const QStringList tail {"-map_metadata", "-1", "-map_chapters", "-1", "-metadata", "title=Привет, мир",
                            "-metadata", comment, "-movflags", "+faststart", "-f", "mp4", "/out.mp4.part"};
    // Between the common head and tail stand the codec options alone. The copy also moves its
    // timestamps to start at zero, while the encoded cuts carry stereo AAC sound.
    struct Case {
        QString encoder;
        QStringList middle;
    } cases[] = {
        {"copy", {"-c", "copy", "-avoid_negative_ts", "make_zero"}},
        {"libx264",
         {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
          "-ac", "2"}},
        {"h264_mf",
         {"-c:v", "h264_mf", "-b:v", "5184k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-ac", "2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ffmpegCutArgs(source, plan, c.encoder, "/out.mp4.part"), head + c.middle + tail)
            << c.encoder.toStdString();
}

// A source that ffmpeg seeks by timestamps is sought a second before the key frame at or before
// the start; the output side cuts exactly at the start (encoded) or at that key frame (copied).
TEST_F(CutArgs, SeekBeforeTheKeyFrameOfTransportStreams)
{
    // The format name is left unset: in this test it is the key frame handed to ffmpegCutArgs that
    // brings in the two-step seek.
    CutSource source {"/v.ts", 1, 720, 576, 25.0};
    const PlannedCut plan {"k", 61.25, 66.5, "t", "v_00-01-01_k.mp4"};
    // For a key frame decoded at 60.40 the input seek goes to 59.400. The encoded cut then skips
    // 61.25 - 59.4 = 1.850 and lasts 5.250. The copy skips 0.999, which is 60.399 on the clip's
    // clock, and lasts 66.5 - 60.399 = 6.101. A key frame decoded less than a second into the file
    // drops the input seek, so the output side counts from the beginning: 0.4 - 0.001 = 0.399.
    struct Case {
        QString encoder;
        KeyFrame key;
        QStringList seek;
    } cases[] = {
        {"libx264", {60.48, 60.40}, {"-ss", "59.400", "-i", "/v.ts", "-ss", "1.850", "-t", "5.250"}},
        // Copied from the key frame's decoding time (ffmpeg compares those there), a millisecond before.
        {"copy", {60.48, 60.40}, {"-ss", "59.400", "-i", "/v.ts", "-ss", "0.999", "-t", "6.101"}},
        // Near the beginning the file is read from its start: a seek there may land past the first key frame.
        {"libx264", {0.08, 0.0}, {"-i", "/v.ts", "-ss", "61.250", "-t", "5.250"}},
        {"copy", {0.48, 0.4}, {"-i", "/v.ts", "-ss", "0.399", "-t", "66.101"}},
        // A first key frame decoded before the first timestamp is copied from the beginning.
        {"copy", {0.01, -0.19}, {"-i", "/v.ts", "-t", "66.500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seek.join(' ').toStdString());
        const QStringList args = ffmpegCutArgs(source, plan, c.encoder, "/out.part", c.key);
        // The slice begins after the five general options. The maps must follow directly, which
        // shows that no further seek or length option slipped in.
        EXPECT_EQ(args.mid(5, c.seek.size()), c.seek);
        EXPECT_EQ(args.mid(5 + c.seek.size(), 2), (QStringList {"-map", "0:V:0?"}));
    }
    // Without a key frame the arguments are the usual ones.
    EXPECT_EQ(ffmpegCutArgs(source, plan, "copy", "/out.part", std::nullopt), ffmpegCutArgs(source, plan, "copy", "/out.part"));

    // "mpegvideo" is there to show that the name has to match and not merely begin with "mpeg". An
    // unknown format counts as one that does not seek by timestamps.
    struct Format {
        std::optional<QString> name;
        bool byTimestamps;
    } formats[] = {{"mpegts", true}, {"mpeg", true}, {"mov,mp4,m4a,3gp,3g2,mj2", false}, {"matroska,webm", false},
                   {"avi", false}, {"mpegvideo", false}, {std::nullopt, false}};
    for (const Format& f : formats) {
        source.formatName = f.name;
        EXPECT_EQ(seeksByTimestamps(source), f.byTimestamps) << f.name.value_or("none").toStdString();
    }
}

// HEVC and H.264 with reordered frames, copied from MP4 and the like: the copy begins at the key
// frame's picture, sought to exactly, and keeps the timeline (the MP4's edit list hides what is
// decoded before it), so that the pictures an open group drops never delay the first one.
TEST_F(CutArgs, CopyFromAKeyFramesPicture)
{
    // The fields after the frame rate are the video's stream index, its codec and the audio's
    // codec.
    CutSource source {"/v.mp4", 1, 1280, 720, 30.0, 0, QStringLiteral("hevc"), QStringLiteral("aac")};
    source.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    source.videoBFrames = true;
    const PlannedCut plan {"k", 19.97, 25.5, "t", "v_00-00-19_k.mp4"};
    const QStringList args = ffmpegCutArgs(source, plan, "copy", "/out.part", KeyFrame {18.0, 17.833333});
    // The length runs from the key frame and not from the planned start: 25.5 - 18.0 = 7.500. The
    // clip therefore begins 1.97 s before the planned 19.97.
    EXPECT_EQ(args.mid(5, 6), (QStringList {"-ss", "18.000000", "-i", "/v.mp4", "-t", "7.500"}));
    // The metadata options follow "-c copy" directly: the option that moves timestamps to zero
    // must be absent, as it would undo the kept timeline.
    EXPECT_EQ(args.mid(11, 7), (QStringList {"-map", "0:0", "-map", "0:a:0", "-c", "copy", "-map_metadata"}));
    // Six decimals, because a frame's time need not fall on a millisecond: at 30 frames a second,
    // frame 512 is shown at 17.066667.
    EXPECT_EQ(ffmpegCutArgs(source, plan, "copy", "/out.part", KeyFrame {17.066667, 17.0}).mid(5, 2),
              (QStringList {"-ss", "17.066667"}));
    // Without a key frame, the usual copy.
    EXPECT_EQ(ffmpegCutArgs(source, plan, "copy", "/out.part").mid(15, 4),
              (QStringList {"-c", "copy", "-avoid_negative_ts", "make_zero"}));

    // Three things must come together for a copy from the key picture: an MP4-like or Matroska
    // container, H.264 or HEVC, and B-frames. Each of the last four rows breaks one of them. The
    // check for open groups is narrower still and leaves HEVC out.
    struct Kind {
        const char* format;
        const char* codec;
        bool bFrames;
        bool fromKeyPicture;
        bool gopCheck; // H.264 may decode with errors from a key frame that is no new start
    } kinds[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", "hevc", true, true, false},
        {"mov,mp4,m4a,3gp,3g2,mj2", "h264", true, true, true},
        {"matroska,webm", "h264", true, true, true},
        {"mov,mp4,m4a,3gp,3g2,mj2", "h264", false, false, false},
        {"mov,mp4,m4a,3gp,3g2,mj2", "vp9", true, false, false},
        {"mpegts", "hevc", true, false, false},
        {"avi", "h264", true, false, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(k.format) + " " + k.codec);
        CutSource other = source;
        other.formatName = QString::fromLatin1(k.format);
        other.videoCodec = QString::fromLatin1(k.codec);
        other.videoBFrames = k.bFrames;
        EXPECT_EQ(copiesFromKeyPicture(other), k.fromKeyPicture);
        EXPECT_EQ(mayHaveOpenGops(other), k.gopCheck);
    }

    // Looked at past the first key frame, which opens the file cleanly in any case.
    source.duration = 40;
    // A 40 s source is looked at from its middle, 20 s, and a 600 s one from 60 s. "%+#30" makes
    // ffprobe read 30 packets from there, not a stretch of time.
    EXPECT_EQ(gopCheckArgs(source).mid(8), (QStringList {"-read_intervals", "20.000000%+#30", "/v.mp4"}));
    source.duration = 600;
    EXPECT_EQ(gopCheckArgs(source).at(9), "60.000000%+#30");
    // A message from the decoder counts as a finding, while output holding nothing but a line
    // break does not.
    EXPECT_EQ(gopFindingOf("[h264 @ 0x1] mmco: unref short failure\n"), GopFinding {true});
    EXPECT_EQ(gopFindingOf("\n"), GopFinding {false});
}

// The listing of ffprobe: times of the container, "N/A" where a time is unknown.
TEST_F(CutArgs, LastKeyFrameOfAListing)
{
    // The lines cover what the parser meets: flags with and without a closing bar, an empty line,
    // a packet that is no key frame, a missing presentation time, and an unreadable time with no
    // decoding time to fall back on.
    const QByteArray listing = "pts_time=1.480000|dts_time=1.400000|flags=K_\n"
                               "\n"
                               "pts_time=3.440000|dts_time=3.360000|flags=__|\n"
                               "pts_time=3.480000|dts_time=3.400000|flags=K_|\n"
                               "pts_time=N/A|dts_time=5.400000|flags=K_\n"
                               "pts_time=garbage|flags=K_\n"
                               "pts_time=7.480000|dts_time=7.400000|flags=K_\n";
    // The file's clock starts at 1.4, which is taken off: 1.48 becomes 0.08, and 3.48 becomes
    // 2.08. Half a millisecond of lateness is forgiven, so 0.0795 still finds the key frame at
    // 0.08, but 2.079 is a full millisecond short of 2.08 and gets the one before. The packet
    // without a presentation time uses 5.4 - 1.4 = 4.0 for both times.
    struct Case {
        double at;
        std::optional<KeyFrame> key;
    } cases[] = {
        {0.0, std::nullopt},
        {0.08, KeyFrame {0.08, 0.0}},
        {0.0795, KeyFrame {0.08, 0.0}}, // the plan's times are rounded to milliseconds
        {2.079, KeyFrame {0.08, 0.0}},
        {2.08, KeyFrame {2.08, 2.0}},
        {5.9, KeyFrame {4.0, 4.0}}, // a key frame of a program stream may have its decoding time only
        {100, KeyFrame {6.08, 6.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::optional<KeyFrame> found = lastKeyFrameAtOrBefore(listing, 1.4, c.at);
        // An assertion, so a wrongly missing or present key frame stops the test before its times
        // are compared.
        ASSERT_EQ(found.has_value(), c.key.has_value());
        if (found) {
            // Taking off the start time leaves floating-point residue, so the times are compared
            // with a tolerance.
            EXPECT_NEAR(found->pts, c.key->pts, 1e-9);
            EXPECT_NEAR(found->dts, c.key->dts, 1e-9);
        }
    }

    // A start time and a video stream index are set, because the scan must shift its intervals by
    // the one and select by the other.
    CutSource source {"/v.ts", 1, 720, 576, 25.0};
    source.startTime = 1.4;
    source.videoStreamIndex = 3;
    const QStringList head {"-v", "error", "-select_streams", "3", "-show_entries", "packet=pts_time,dts_time,flags",
                            "-of", "compact=p=0", "-read_intervals"};
    // One run for the times of all clips: overlapping stretches are read once, on the file's clock.
    struct Scan {
        // A time is read from one window before it to one second after it, shifted by 1.4: 61.25
        // with window 10 gives 61.25 + 1.4 - 10 = 52.65 to 63.65. A start below zero is left out,
        // so the interval opens at the file's beginning. The times need no order: 61.25 and 62.0
        // overlap and merge into 60.15 to 64.4, while 5.0 keeps its own interval and comes first.
        std::vector<double> ats;
        double window;
        QString intervals;
    } scans[] = {
        {{61.25}, 10, "52.650000%63.650000"},
        {{61.25}, 80, "%63.650000"},
        {{61.25, 5.0, 62.0}, 2.5, "3.900000%7.400000,60.150000%64.400000"},
        {{2.0, 1.0}, 2.5, "%4.400000"},
        {{1.0, 9.0}, 2.5, "%3.400000,7.900000%11.400000"},
    };
    for (const Scan& c : scans)
        EXPECT_EQ(keyFrameScanArgs(source, c.ats, c.window), (head + QStringList {c.intervals, "/v.ts"})) << c.intervals.toStdString();

    // A key frame listed for another time's stretch is not taken for a time whose own held none.
    const std::vector<KeyFrame> keys = keyFramesOf(listing, 1.4);
    // Of the seven packet lines, one is no key frame and one has no usable time.
    EXPECT_EQ(keys.size(), 4u);
    // The lower bound has the same slack as the upper one: 4.0 is taken for 4.0004, but not for
    // 4.1. Without a lower bound the last key frame up to 5.9 is taken.
    EXPECT_EQ(lastKeyFrameBetween(keys, 4.0004, 5.9), (KeyFrame {4.0, 4.0})); // half a millisecond of slack
    EXPECT_EQ(lastKeyFrameBetween(keys, 4.1, 5.9), std::nullopt);
    EXPECT_EQ(lastKeyFrameBetween(keys, std::nullopt, 5.9), (KeyFrame {4.0, 4.0}));
}

// A fast cut copies what MP4 takes and encodes the audio it does not; the video goes by the
// probed stream's index, so a still picture muxed before it is never taken.
TEST_F(CutArgs, FastCutCopiesWhatMp4TakesAndEncodesOtherAudio)
{
    const PlannedCut plan {"k", 1, 2, "t", "v_00-00-01_k.mp4"};
    // Expected after "-c copy" when the sound cannot stay as it is: the audio setting then
    // overrides the copy for the sound, and the video is still copied.
    const QStringList aac {"-c:a", "aac", "-b:a", "192k", "-ac", "2"};
    // AAC and Opus are copied, and so is sound whose codec was not probed at all. PCM, Vorbis,
    // FLAC and the unknown codec "?" are encoded. Without a stream index the map falls back to
    // "0:V:0?", where the capital V leaves out attached pictures and the question mark lets a file
    // without video pass.
    struct Case {
        std::optional<int> videoIndex;
        std::optional<QString> audioCodec;
        QString videoMap;
        QStringList codecArgs;
    } cases[] = {
        {std::nullopt, std::nullopt, "0:V:0?", {"-c", "copy"}},
        {0, QStringLiteral("aac"), "0:0", {"-c", "copy"}},
        {1, QStringLiteral("opus"), "0:1", {"-c", "copy"}},
        {0, QStringLiteral("pcm_s16le"), "0:0", QStringList {"-c", "copy"} + aac},
        {0, QStringLiteral("pcm_s16be"), "0:0", QStringList {"-c", "copy"} + aac},
        {0, QStringLiteral("vorbis"), "0:0", QStringList {"-c", "copy"} + aac},
        {0, QStringLiteral("flac"), "0:0", QStringList {"-c", "copy"} + aac},
        {0, QStringLiteral("?"), "0:0", QStringList {"-c", "copy"} + aac},
    };
    for (const Case& c : cases) {
        CutSource source {"/v.mov", 1, 64, 64, 25.0, c.videoIndex, QStringLiteral("h264"), c.audioCodec};
        const QStringList args = ffmpegCutArgs(source, plan, "copy", "/out.part");
        SCOPED_TRACE(args.join(' ').toStdString());
        // Eleven arguments come before the maps: five general ones, then -ss, -i and -t with their
        // values.
        EXPECT_EQ(args.mid(11, 4), (QStringList {"-map", c.videoMap, "-map", "0:a:0"}));
        const QStringList expected = c.codecArgs + QStringList {"-avoid_negative_ts", "make_zero"};
        EXPECT_EQ(args.mid(15, expected.size()), expected);
    }
    // An exact cut maps the same stream.
    const CutSource cover {"/v.mp4", 1, 64, 64, 25.0, 1, QStringLiteral("h264"), QStringLiteral("aac")};
    // The same stream must be taken in both modes, or an exact cut could show the cover picture
    // instead of the film.
    EXPECT_EQ(ffmpegCutArgs(cover, plan, "libx264", "/out.part").mid(11, 2), (QStringList {"-map", "0:1"}));
}

TEST_F(CutArgs, VideoMp4CannotTakeMakesAFastCutExact)
{
    using project::CutMode;
    // The two usual answers to the question which H.264 encoder this ffmpeg has: none, or libx264.
    const std::optional<QString> none;
    const std::optional<QString> x264 = QStringLiteral("libx264");
    const QString noEncoder = "В этой сборке ffmpeg нет кодировщика H.264 — доступна только быстрая нарезка по "
                              "ключевым кадрам.";
    // A row gives either an encoder or a refusal. The encoder may come with a notice, which tells
    // the user that a fast cut was made exact. The last four fields describe the source, and their
    // defaults are those of a harmless one.
    struct Case {
        CutMode mode;
        std::optional<QString> videoCodec;
        std::optional<QString> h264;
        std::optional<QString> encoder;
        std::optional<QString> refusal;
        std::optional<QString> notice;
        bool stillFirst = false;
        std::optional<QString> format = std::nullopt;
        bool bFrames = false;
        // With this set, a fast H.264 cut is encoded or refused, although its codec and container
        // would allow a copy. The exact cut in the last row takes no notice of it, since it
        // encodes anyway.
        bool copyErrors = false;
    } cases[] = {
        {CutMode::fast, QStringLiteral("h264"), x264, "copy", none, none},
        {CutMode::fast, QStringLiteral("hevc"), none, "copy", none, none},
        {CutMode::fast, std::nullopt, none, "copy", none, none},
        {CutMode::fast, QStringLiteral("vp8"), x264, x264, none,
         "Видео в формате vp8 не помещается в MP4 без перекодирования — клипы нарезаются точно, с перекодированием."},
        {CutMode::fast, QStringLiteral("prores"), QStringLiteral("h264_nvenc"), QStringLiteral("h264_nvenc"), none,
         "Видео в формате prores не помещается в MP4 без перекодирования — клипы нарезаются точно, с перекодированием."},
        {CutMode::fast, QStringLiteral("vp8"), none, none,
         "Видео в формате vp8 не помещается в MP4 без перекодирования, а кодировщика H.264 в этой сборке ffmpeg нет.",
         none},
        {CutMode::fast, QStringLiteral("?"), none, none,
         "Видео неизвестного формата не помещается в MP4 без перекодирования, а кодировщика H.264 в этой сборке "
         "ffmpeg нет.",
         none},
        // ffmpeg seeks by the first video stream: a copy would start at the file's beginning.
        {CutMode::fast, QStringLiteral("h264"), x264, x264, none,
         "Перед видео в файле идёт картинка-обложка, и копия видео начиналась бы с начала файла — клипы нарезаются "
         "точно, с перекодированием.",
         true},
        {CutMode::fast, QStringLiteral("h264"), none, none,
         "Перед видео в файле идёт картинка-обложка, и копия видео начиналась бы с начала файла, а кодировщика H.264 "
         "в этой сборке ffmpeg нет.",
         none, true},
        {CutMode::exact, QStringLiteral("vp8"), x264, x264, none, none},
        {CutMode::exact, QStringLiteral("h264"), none, none, noEncoder, none},
        // AVI has no presentation times: copied B-frames decode out of order.
        {CutMode::fast, QStringLiteral("mpeg4"), x264, x264, none,
         "Видео в формате mpeg4 с B-кадрами из файла AVI не копируется в MP4 без ошибок — клипы нарезаются точно, с "
         "перекодированием.",
         false, "avi", true},
        {CutMode::fast, QStringLiteral("h264"), none, none,
         "Видео в формате h264 с B-кадрами из файла AVI не копируется в MP4 без ошибок, а кодировщика H.264 в этой "
         "сборке ffmpeg нет.",
         none, false, "avi", true},
        {CutMode::fast, QStringLiteral("mpeg4"), x264, "copy", none, none, false, "avi", false},
        {CutMode::fast, QStringLiteral("mpeg4"), x264, "copy", none, none, false, "mov,mp4,m4a,3gp,3g2,mj2", true},
        // Open groups of H.264: a copy from a key frame that is no new start decodes with errors.
        {CutMode::fast, QStringLiteral("h264"), x264, x264, none,
         "Видео в формате h264 с открытыми группами кадров не копируется в MP4 без ошибок декодирования — клипы "
         "нарезаются точно, с перекодированием.",
         false, "mov,mp4,m4a,3gp,3g2,mj2", true, true},
        {CutMode::fast, QStringLiteral("h264"), none, none,
         "Видео в формате h264 с открытыми группами кадров не копируется в MP4 без ошибок декодирования, а кодировщика "
         "H.264 в этой сборке ffmpeg нет.",
         none, false, "mov,mp4,m4a,3gp,3g2,mj2", true, true},
        {CutMode::exact, QStringLiteral("h264"), x264, x264, none, none, false, "mov,mp4,m4a,3gp,3g2,mj2", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoCodec.value_or("none").toStdString() + " " + c.h264.value_or("none").toStdString());
        CutSource source;
        source.videoCodec = c.videoCodec;
        source.stillPictureFirst = c.stillFirst;
        source.formatName = c.format;
        source.videoBFrames = c.bFrames;
        source.videoCopyErrors = c.copyErrors;
        // A fast cut copies whenever it can, even with an encoder at hand; a codec that was not
        // probed is copied, but the unknown "?" is not. An exact cut looks solely at whether there
        // is an encoder, so it is refused without one even for H.264.
        EXPECT_EQ(cutEncoder(c.mode, source, c.h264), c.encoder);
        EXPECT_EQ(cutRefusal(c.mode, source, c.h264), c.refusal);
        // The notice is asked for a chosen encoder, so the refused rows have nothing to pass and
        // are left out.
        if (c.encoder) {
            EXPECT_EQ(exactInsteadOfFast(c.mode, source, *c.encoder), c.notice);
        }
    }
}

TEST_F(CutArgs, FailureReasonsAreRussianAndSayWhatToDo)
{
    // The telling line stands first and is followed by vaguer ones and an empty one, so the reason
    // has to be searched for in the whole tail and not taken from its end.
    const QStringList pcmTail {"[mp4 @ 0x5596f44fad80] Could not find tag for codec pcm_s16le in stream #1, codec not "
                               "currently supported in container",
                               "Could not write header for output file #0 (incorrect codec parameters ?): Invalid "
                               "argument",
                               "Error initializing output stream 0:1 -- ", ""};
    const QStringList decoderTail {"Decoder (codec prores) not found for input stream #0:0"};
    // The closing "Conversion failed!" says nothing; the full disk must be found in the line
    // before it.
    const QStringList diskTail {"[mp4 @ 0x1] Error writing trailer: No space left on device", "Conversion failed!"};
    // "#0:1" is the second output stream, the sound, so the advice speaks of sound where the same
    // failure on "#0:0" speaks of video.
    const QStringList decodedTail {"[aac @ 0x1] Input contains (near) NaN/+-Inf",
                                   "Error while processing the decoded data for stream #0:1", "Conversion failed!"};
    // The same system error gets different advice by the file it names: "Permission denied" on a
    // ".part" path concerns the clips folder, on another path the source video. The exit code
    // matters when the tail gives no reason: 7 with an empty tail is quoted, and 0 with a blank
    // line means that ffmpeg ended normally without leaving a clip.
    struct Case {
        std::optional<QString> video, audio;
        QStringList tail;
        int code;
        QString reason;
    } cases[] = {
        {"h264", "pcm_s16le", pcmTail, 1, "формат pcm_s16le не помещается в MP4"},
        {"prores", "aac", decoderTail, 1, "в этой сборке ffmpeg нет декодера формата prores"},
        {"?", "aac", {"Error initializing output stream 0:0 -- "}, 1, "ffmpeg не знает формат видео этого файла"},
        {"h264", "?", {"Error initializing output stream 0:1 -- "}, 1, "ffmpeg не знает формат звуковой дорожки 2"},
        {"h264", "aac", diskTail, 1, "на диске нет места — освободите место и нарежьте снова"},
        {"h264", "aac", decodedTail, 1,
         "ffmpeg не справился со звуком на этом отрезке — возможно, файл здесь повреждён; сдвиньте границы клипа или "
         "смените режим нарезки"},
        {"h264", "aac", {"Error while decoding stream #0:0: Invalid data found when processing input"}, 1,
         "файл видео повреждён или это не видео"},
        {"h264", "aac", {"[h264 @ 0x1] error while decoding MB 3 4", "Error while decoding stream #0:0: Operation not "
                         "supported"}, 1,
         "ffmpeg не справился с видео на этом отрезке — возможно, файл здесь повреждён; сдвиньте границы клипа или "
         "смените режим нарезки"},
        {"h264", "aac", {"Stream map '0:a:1' matches no streams.", "To ignore this, add a trailing '?' to the map."}, 1,
         "в видео нет звуковой дорожки 2 — выберите другую дорожку звука"},
        {"h264", "aac", {"/v/clips/a.mp4.part: Permission denied"}, 1, "нет доступа к папке клипов — проверьте права на неё"},
        {"h264", "aac", {"/v/a.mp4: Permission denied"}, 1, "нет доступа к видео — проверьте права на файл"},
        {"h264", "aac", {"/v/a.mp4: No such file or directory"}, 1, "видео не найдено — проверьте, что файл на месте"},
        {"h264", "aac", {"/v/clips/a.mp4.part: Read-only file system"}, 1,
         "диск только для чтения — перенесите проект туда, где можно писать"},
        {"h264", "aac", {"Unknown encoder 'libx264'"}, 1,
         "в этой сборке ffmpeg нет кодировщика libx264 — поставьте полную сборку ffmpeg"},
        // An encoder that does not open is no damage of the file (ffmpeg 5, then 6 and later).
        {"h264", "aac", {"[libx264 @ 0x55d2e382d540] width not divisible by 2 (1919x1079)",
                         "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - "
                         "maybe incorrect parameters such as bit_rate, rate, width or height", "Conversion failed!"}, 1,
         "кодировщик libx264 не запустился: у кадра 1919×1079 ширина должна делиться на 2"},
        {"vp8", "opus", {"[libx264 @ 0x1] height not divisible by 2 (1364x767)",
                         "[vost#0:0/libx264 @ 0x2] Error while opening encoder - maybe incorrect parameters such as "
                         "bit_rate, rate, width or height.", "Error while filtering: Invalid argument"}, 1,
         "кодировщик libx264 не запустился: у кадра 1364×767 высота должна делиться на 2"},
        {"h264", "aac", {"[h264_nvenc @ 0x1] Cannot load libcuda.so.1", "[vost#0:0/h264_nvenc @ 0x2] Error while opening "
                         "encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height"}, 1,
         "кодировщик h264_nvenc не запустился: «Cannot load libcuda.so.1»"},
        {"h264", "aac", {"Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as "
                         "bit_rate, rate, width or height"}, 1,
         "кодировщик не запустился — подробности в журнале программы"},
        {"h264", "aac", {"Something new", "Conversion failed!"}, 1, "ffmpeg остановился с ошибкой (код 1) — его сообщение в журнале"},
        {"h264", "aac", {}, 7, "ffmpeg остановился с кодом 7, не сказав почему"},
        {"h264", "aac", {" "}, 0, "ffmpeg закончил работу, но файла клипа нет"},
    };
    for (const Case& c : cases) {
        CutSource source;
        // Track 2 is chosen so that the number in the messages can be told from the stream number
        // 1 in ffmpeg's "0:1".
        source.audioOrdinal = 2;
        source.videoCodec = c.video;
        source.audioCodec = c.audio;
        source.videoStreamIndex = 0;
        EXPECT_EQ(cutFailureReason(source, c.tail, c.code), c.reason) << c.tail.join('|').toStdString();
    }
}

TEST_F(CutArgs, CutSourceOfAProbe)
{
    media::MediaProbe probe;
    // The video deliberately has stream index 2 and not 0, so a conversion that ignored the index
    // would be noticed.
    probe.video = media::VideoStreamInfo {QStringLiteral("vp8"), 640, 360, 30.0, 2, 2, true, true};
    probe.formatName = QStringLiteral("matroska,webm");
    probe.startTime = 1.4;
    // Two tracks with different codecs show which of them was picked: ordinal 2 must give
    // pcm_s16le.
    probe.audio = {{0, 1, QStringLiteral("vorbis"), 2, std::nullopt, std::nullopt, true},
                   {3, 2, QStringLiteral("pcm_s16le"), 1, std::nullopt, std::nullopt, false}};
    const CutSource second = cutSourceOf("/v.webm", 2, probe);
    EXPECT_EQ(second.videoPath, "/v.webm");
    EXPECT_EQ(second.audioOrdinal, 2);
    EXPECT_EQ(second.width, 640);
    EXPECT_EQ(second.height, 360);
    EXPECT_EQ(second.frameRate, 30.0);
    EXPECT_EQ(second.videoStreamIndex, 2);
    EXPECT_EQ(second.videoCodec, QStringLiteral("vp8"));
    EXPECT_EQ(second.audioCodec, QStringLiteral("pcm_s16le"));
    EXPECT_TRUE(second.stillPictureFirst);
    EXPECT_TRUE(second.videoBFrames);
    EXPECT_EQ(second.formatName, QStringLiteral("matroska,webm"));
    EXPECT_EQ(second.startTime, 1.4);
    // There is no third track, so its codec stays unknown and no neighbour's is used.
    EXPECT_EQ(cutSourceOf("/v.webm", 3, probe).audioCodec, std::nullopt);

    // A probe that found nothing must leave the fields empty and not fill them with zeros, which
    // would read as real sizes or indices.
    const CutSource bare = cutSourceOf("/a.wav", 1, media::MediaProbe {});
    EXPECT_EQ(bare.width, std::nullopt);
    EXPECT_EQ(bare.videoStreamIndex, std::nullopt);
    EXPECT_EQ(bare.videoCodec, std::nullopt);
    EXPECT_EQ(bare.audioCodec, std::nullopt);
    EXPECT_FALSE(bare.stillPictureFirst);
    // An unknown number of tracks is kept apart from none: the empty probe leaves the count unset,
    // whereas the probe below, which has a video but no tracks, gives 0.
    EXPECT_EQ(bare.audioStreams, std::nullopt);
    EXPECT_EQ(second.audioStreams, 2);
    media::MediaProbe silent = probe;
    silent.audio.clear();
    EXPECT_EQ(cutSourceOf("/v.webm", 1, silent).audioStreams, 0);
}

TEST_F(CutArgs, TitleOnTheCommandLineIsCutAtALetter)
{
    // Exactly at the limit nothing is cut and no ellipsis is added.
    const QString shortTitle = QString(kCommandLineTitleChars, QLatin1Char('a'));
    EXPECT_EQ(commandLineTitle(shortTitle), shortTitle);
    // A letter with its accent ("й" as и and a combining breve) is never split.
    QString title = QString(kCommandLineTitleChars - 2, QLatin1Char('a')) + QStringLiteral("и\u0306") + "bbb";
    // The ellipsis takes one place, leaving the limit minus one for text. A cut there would fall
    // between the letter and its breve, so both go and the result is one character short of the
    // limit.
    EXPECT_EQ(commandLineTitle(title), QString(kCommandLineTitleChars - 2, QLatin1Char('a')) + QChar(0x2026));
    title = QString(kCommandLineTitleChars - 3, QLatin1Char('a')) + QStringLiteral("и\u0306") + "bbb";
    // With one "a" fewer the letter and its breve just fit, and with the ellipsis the title fills
    // the limit exactly.
    EXPECT_EQ(commandLineTitle(title), QString(kCommandLineTitleChars - 3, QLatin1Char('a')) + QStringLiteral("и\u0306")
                                           + QChar(0x2026));

    PlannedCut plan;
    // A title far past the limit must reach the command line shortened, since the system bounds
    // its length.
    plan.title = QString(100000, QChar(0x0436));
    CutSource source;
    source.videoPath = "/v/a.mp4";
    const QStringList args = ffmpegCutArgs(source, plan, "copy", "/c/a.mp4.part");
    const auto titleArg = std::find_if(args.begin(), args.end(), [](const QString& a) { return a.startsWith("title="); });
    // Stops the test when there is no title argument, because the next line reads through the
    // iterator.
    ASSERT_NE(titleArg, args.end());
    // The 6 is the length of "title="; the limit covers the title alone.
    EXPECT_EQ(titleArg->size(), 6 + kCommandLineTitleChars);
}

TEST_F(CutArgs, StderrTailKeepsTheLastTenLines)
{
    QStringList tail;
    // Twelve lines into a tail of ten push out 1 and 2, so 3 is now the oldest.
    for (int i = 1; i <= 12; ++i)
        keepStderrTail(tail, QString::number(i));
    EXPECT_EQ(tail.size(), 10);
    EXPECT_EQ(tail.front(), "3");
    // A blank line must not hide the message before it, and a tail of nothing but blanks gives an
    // empty string.
    keepStderrTail(tail, "  ");
    EXPECT_EQ(lastErrorLine(tail), "12");
    EXPECT_EQ(lastErrorLine({" ", ""}), "");
}

// Only what can leave the clips folder is refused, each platform by its own rules.
TEST_F(CutArgs, PlainClipFileNames)
{
    // POSIX refuses an empty name, "." and "..", a slash and a NUL character. Windows refuses
    // these too, and also the backslash, the characters : ? * " < > and |, control characters, a
    // space or dot at the end, and device names. A device name is recognised by the part before
    // the first dot, so "COM1.tar.mp4" is refused while "CONSOLE.mp4" passes. The extension is not
    // judged here.
    struct Case {
        QString name;
        bool posix;
        bool windows;
    } cases[] = {
        {"a.mp4", true, true},
        {"Лекция_00-00-01_abc.mp4", true, true},
        {"Ну что ж... поехали_00-00-01_a1b2c3.mp4", true, true},
        {"a..b.mp4", true, true},
        {"x.MP4", true, true},
        {"a.mkv", true, true},
        {".mp4", true, true},
        {"CONSOLE.mp4", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"../a.mp4", false, false},
        {"sub/a.mp4", false, false},
        {QString("a") + QChar(0) + ".mp4", false, false},
        {"sub\\a.mp4", true, false},
        {"..\\a.mp4", true, false},
        {"Лекция 3: Введение_00-00-01_a1b2c3.mp4", true, false},
        {"c:a.mp4", true, false},
        {"что?.mp4", true, false},
        {"a*b.mp4", true, false},
        {"\"x\".mp4", true, false},
        {"a<b>|c.mp4", true, false},
        {"tab\t.mp4", true, false},
        {"a.mp4 ", true, false},
        {"a.mp4.", true, false},
        {"nul.mp4", true, false},
        {"COM1.tar.mp4", true, false},
        {"lpt9", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Internal::isPlainPosixFileName(c.name), c.posix) << c.name.toStdString();
        EXPECT_EQ(Internal::isPlainWindowsFileName(c.name), c.windows) << c.name.toStdString();
    }
}

// Whatever the video is called, its clips get names that both platforms take.
TEST_F(CutArgs, ClipNamesOfEveryVideoNamePassOnBothPlatforms)
{
    const QString key = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000000");
    // A forbidden character is replaced one for one by "_", so the length of the name is kept. A
    // device name gets "_" after the part before its first dot: "nul.tar" becomes "nul_.tar". Dots
    // at the end of the video's name may stay, as the time and key follow them.
    struct Case {
        QString video;
        QString expected;
    } cases[] = {
        {"/v/Ну что ж... поехали.mp4", "Ну что ж... поехали_00-00-05_a1b2c3.mp4"},
        {"/v/Лекция 3: Введение.mp4", "Лекция 3_ Введение_00-00-05_a1b2c3.mp4"},
        {"/v/a\\b.mp4", "a_b_00-00-05_a1b2c3.mp4"},
        {"/v/Что? <Где>* \"Когда\"|.mkv", "Что_ _Где__ _Когда___00-00-05_a1b2c3.mp4"},
        {"/v/nul.tar.mp4", "nul_.tar_00-00-05_a1b2c3.mp4"},
        {"/v/...mp4", ".._00-00-05_a1b2c3.mp4"},
    };
    for (const Case& c : cases) {
        const QString name = clipFileName(c.video, key, 5.5);
        EXPECT_EQ(name, c.expected) << c.video.toStdString();
        // The name made must satisfy both platforms' rules and be recognised as the program's own,
        // so these functions have to change together.
        EXPECT_TRUE(Internal::isPlainWindowsFileName(name)) << name.toStdString();
        EXPECT_TRUE(Internal::isPlainPosixFileName(name)) << name.toStdString();
        EXPECT_TRUE(isOwnClipFileName(name, key)) << name.toStdString();
    }
}

TEST_F(CutArgs, OwnClipFileNamesCarryTheKeysSixCharacters)
{
    const QString key = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000000");
    // The video's name may be empty and the hours may have three digits, as clipFileName can make
    // them so.
    for (const char* own : {"lecture_00-00-05_a1b2c3.mp4", "x_100-00-00_a1b2c3.mp4", "_00-00-00_a1b2c3.mp4"})
        EXPECT_TRUE(isOwnClipFileName(QString::fromUtf8(own), key)) << own;
    // Each of these misses in one respect: no time and key, another key, another extension,
    // something after the extension, a single hour digit, a folder in front, or the key in
    // capitals. Taking such a file for an own clip would put a user's file at risk.
    for (const char* other : {"my-own-notes.mp4", "lecture_00-00-05_a1b2c4.mp4", "lecture_00-00-05_a1b2c3.mkv",
                              "lecture_00-00-05_a1b2c3.mp4.txt", "lecture_0-00-05_a1b2c3.mp4", "../x_00-00-05_a1b2c3.mp4",
                              "lecture_00-00-05_A1B2C3.mp4"})
        EXPECT_FALSE(isOwnClipFileName(QString::fromUtf8(other), key)) << other;
    // A key the program never makes still owns the name it was given.
    EXPECT_TRUE(isOwnClipFileName(clipFileName("/v/x.mp4", "ZZZ", 1), "ZZZ"));
}

// The common starting point of the state test: the stored and the expected record both come from
// here, so a difference is one the test made itself.
project::CutRecord record()
{
    project::CutRecord r;
    r.file = "v_00-00-01_abcdef.mp4";
    r.from = 0.6;
    r.to = 3.7;
    r.mode = project::CutMode::exact;
    r.encoder = "libx264";
    r.audioOrdinal = 1;
    r.title = "Текст";
    r.size = 1000;
    return r;
}

TEST_F(CutArgs, CutStateOfEachDifferingField)
{
    const project::CutRecord expected = record();
    // Without a record, or with a record but no file (no size), the clip counts as not cut. A file
    // whose size differs from the recorded 1000 counts as changed, even though the records agree.
    EXPECT_EQ(cutStateFromRecord(std::nullopt, expected, 1000), CutState::notCut);
    EXPECT_EQ(cutStateFromRecord(record(), expected, std::nullopt), CutState::notCut);
    EXPECT_EQ(cutStateFromRecord(record(), expected, 1000), CutState::done);
    EXPECT_EQ(cutStateFromRecord(record(), expected, 999), CutState::changed);

    // Each entry alters one field of a fresh record. The start moves by the smallest step a double
    // allows, so times are compared exactly: a tolerance would make that row fail.
    std::vector<std::function<void(project::CutRecord&)>> changes {
        [](auto& r) { r.file = "other.mp4"; },
        [](auto& r) { r.from = std::nextafter(0.6, 1.0); },
        [](auto& r) { r.to = 3.701; },
        [](auto& r) { r.mode = project::CutMode::fast; },
        [](auto& r) { r.encoder = "copy"; },
        [](auto& r) { r.audioOrdinal = 2; },
        [](auto& r) { r.title = "Другой текст"; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Made anew in each round, so that one change does not carry over into the next.
        project::CutRecord stored = record();
        changes[i](stored);
        EXPECT_EQ(cutStateFromRecord(stored, expected, 1000), CutState::changed) << i;
    }
    project::CutRecord later = record();
    // The time of the cut is not part of the comparison; otherwise cutting again with the same
    // settings would look like a different cut.
    later.at = project::LocalDateTime(2030, 1, 1, 0, 0, 0);
    EXPECT_TRUE(sameCut(later, expected));
}

} // namespace
} // namespace vantrel::output
