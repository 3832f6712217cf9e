#include "output/clip_check.h"

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

media::MediaProbe written(bool video, bool audio, std::optional<double> duration)
{
    media::MediaProbe probe;
    if (video)
        probe.video = media::VideoStreamInfo {QStringLiteral("h264"), 64, 64, 25.0};
    if (audio)
        probe.audio.push_back({1, 1, QStringLiteral("aac"), 2, {}, {}, true});
    probe.duration = duration;
    return probe;
}

struct Case {
    const char* what;
    ClipExpectation expected;
    media::MediaProbe file;
    std::optional<QString> problem;
};

TEST(ClipFileProblem, JudgesTheWrittenFileAgainstThePlan)
{
    const std::optional<double> ten = 10.0;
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
    CutSource withVideo {QStringLiteral("/v/a.mp4"), 1, 640, 360, 25.0};
    withVideo.duration = 12.0;
    const ClipExpectation video = ClipExpectation::of(withVideo, plan);
    EXPECT_TRUE(video.video);
    EXPECT_EQ(video.from, 1.5);
    EXPECT_EQ(video.to, 4.25);
    EXPECT_EQ(video.sourceDuration, 12.0);
    CutSource soundOnly;
    soundOnly.videoPath = QStringLiteral("/v/a.m4a");
    EXPECT_FALSE(ClipExpectation::of(soundOnly, plan).video);
}

} // namespace
} // namespace vantrel::output
