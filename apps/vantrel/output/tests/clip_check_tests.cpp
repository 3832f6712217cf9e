/*
 * Checks the two judgements made about a cut: whether the written file matches what was planned,
 * and whether a stretch of the source holds video and sound packets at all. The first compares
 * streams and length with a ClipExpectation and answers with a Russian reason or nothing; the
 * second reads ffprobe's JSON. Both are driven by tables, and the label of a row is printed when
 * it fails.
 */
#include "output/clip_check.h"

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

// Shortens the table rows: has video, has audio, length in seconds if known.
WrittenClip written(bool video, bool audio, std::optional<double> duration)
{
    return {video, audio, duration};
}

// The expectation is written as has video, from, to, and the source's length if known; an empty
// problem means the file is accepted.
struct Case {
    const char* what;
    ClipExpectation expected;
    WrittenClip file;
    std::optional<QString> problem;
};

TEST(ClipFileProblem, JudgesTheWrittenFileAgainstThePlan)
{
    const std::optional<double> ten = 10.0;
    // The planned length is limited by the source's: 9 to 12 of a 10 s video may give 1.0 s, while
    // 2 to 8 must give 6 s, so 1.5 s is cut short. A start past the end is reported ahead of the
    // streams and length, even when the file holds 2.08 s of copied material. With the source's
    // length unknown, 3 s pass for a planned 48. Running longer than planned is accepted, as is
    // 0.08 s for 0.1.
    const Case cases[] = {
        {"a whole clip", {true, 2, 5, ten}, written(true, true, 3.02), std::nullopt},
        {"a fast cut from the key frame before runs longer", {true, 3.3, 5.3, ten}, written(true, true, 3.6),
         std::nullopt},
        {"a pad past the video's end ends with the video", {true, 9, 12, ten}, written(true, true, 1.0), std::nullopt},
        {"a sound-only source gives a sound-only clip", {false, 2, 5, ten}, written(false, true, 3.0), std::nullopt},
        {"a frame less than planned", {true, 2, 2.1, ten}, written(true, true, 0.08), std::nullopt},
        {"the video's length unknown: any length counts", {true, 2, 50, std::nullopt}, written(true, true, 3.0),
         std::nullopt},
        {"past the end, empty", {true, 50, 61, ten}, written(false, false, 0.0),
         QStringLiteral("клип начинается за концом видео (00:00:50.000, а видео длится 00:00:10.000)")},
        {"past the end, the last key frame's stretch copied", {true, 50, 61, ten}, written(true, true, 2.08),
         QStringLiteral("клип начинается за концом видео (00:00:50.000, а видео длится 00:00:10.000)")},
        {"no streams", {true, 2, 5, std::nullopt}, written(false, false, 0.0),
         QStringLiteral("в записанном файле нет ни видео, ни звука")},
        {"no sound", {true, 2, 5, ten}, written(true, false, 3.0), QStringLiteral("в записанном файле нет звука")},
        {"no video of a video source", {true, 2, 5, ten}, written(false, true, 3.0),
         QStringLiteral("в записанном файле нет видео")},
        {"no length", {true, 2, 5, ten}, written(true, true, std::nullopt), QStringLiteral("записанный файл пуст")},
        {"cut short", {true, 2, 8, ten}, written(true, true, 1.5),
         QStringLiteral("записанный файл длится 00:00:01.500 вместо 00:00:06.000")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clipFileProblem(c.expected, c.file), c.problem) << c.what;
}

TEST(ClipFileProblem, ExpectsVideoOnlyWhenTheSourceHasIt)
{
    PlannedCut plan;
    plan.from = 1.5;
    plan.to = 4.25;
    // In order: path, audio track counted from 1, width, height and frame rate.
    CutSource withVideo {QStringLiteral("/v/a.mp4"), 1, 640, 360, 25.0};
    withVideo.duration = 12.0;
    const ClipExpectation video = ClipExpectation::of(withVideo, plan);
    EXPECT_TRUE(video.video);
    EXPECT_EQ(video.from, 1.5);
    EXPECT_EQ(video.to, 4.25);
    EXPECT_EQ(video.sourceDuration, 12.0);
    CutSource soundOnly;
    soundOnly.videoPath = QStringLiteral("/v/a.m4a");
    // With just a path set, nothing tells of a picture, so a clip without video will not count as
    // a fault.
    EXPECT_FALSE(ClipExpectation::of(soundOnly, plan).video);
}

// ffprobe's packets of a stretch: a still cover (stream 0), the video (1), two sound tracks.
TEST(StreamsInRange, CountsPacketsThatStartInTheClipOnTheFilesClock)
{
    // Wraps a row's packets in a complete ffprobe answer with the same four streams.
    const auto answer = [](const char* packets) {
        return nlohmann::ordered_json::parse(std::string(R"({"packets": [)") + packets + R"(], "streams": [
            {"index": 0, "codec_type": "video", "disposition": {"attached_pic": 1}},
            {"index": 1, "codec_type": "video", "disposition": {"attached_pic": 0}},
            {"index": 2, "codec_type": "audio"}, {"index": 3, "codec_type": "audio"}]})");
    };
    CutSource source;
    // Track 2 is the second audio stream, which has index 3 in the file.
    const CutSource second = [] {
        CutSource s;
        s.audioOrdinal = 2;
        return s;
    }();
    // The file's clock starts at 1.4, so the clip's 2.0 to 4.0 is 3.4 to 5.4 there: a packet at
    // 3.0 lies before it, one at 3.5 inside.
    const CutSource late = [] {
        CutSource s;
        s.startTime = 1.4;
        return s;
    }();
    // An explicit stream index outweighs the attached_pic mark, which otherwise rules stream 0
    // out.
    const CutSource cover = [] {
        CutSource s;
        s.videoStreamIndex = 0;
        return s;
    }();
    const struct Case {
        const char* what;
        CutSource source;
        const char* packets;
        bool video;
        bool audio;
    } cases[] = {
        {"both at the start", source, R"({"stream_index": 1, "pts_time": "2.000000"}, {"stream_index": 2, "pts_time": "3.9"})",
         true, true},
        {"before the start and at the end", source,
         R"({"stream_index": 1, "pts_time": "1.960000"}, {"stream_index": 2, "pts_time": "4.000000"})", false, false},
        {"the cover's packet is no video", source, R"({"stream_index": 0, "pts_time": "2.5"})", false, false},
        {"unless the probe chose it", cover, R"({"stream_index": 0, "pts_time": "2.5"})", true, false},
        {"the second sound track", second, R"({"stream_index": 2, "pts_time": "2.5"})", false, false},
        {"the second sound track's own", second, R"({"stream_index": 3, "pts_time": "2.5"})", false, true},
        {"on the file's clock", late, R"({"stream_index": 1, "pts_time": "3.0"}, {"stream_index": 2, "pts_time": "3.5"})",
         false, true},
        {"no time but the decoding one", source, R"({"stream_index": 1, "dts_time": "2.5"}, {"stream_index": 2})", true,
         false},
        {"nothing", source, "", false, false},
    };
    for (const Case& c : cases) {
        // The start counts and the end does not: a packet at 2.0 is inside, one at 4.0 is outside.
        const StreamsInRange found = streamsInRange(answer(c.packets), c.source, 2.0, 4.0);
        EXPECT_EQ(found.video, c.video) << c.what;
        EXPECT_EQ(found.audio, c.audio) << c.what;
    }
}

} // namespace
} // namespace vantrel::output
