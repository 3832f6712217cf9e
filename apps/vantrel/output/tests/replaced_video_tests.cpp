// The project's video replaced, touched or removed while the project is open: a cut or a package
// goes on only from the video the project was made for.
#include "diagnostics/testing/log_capture.h"
#include "media/tools/tools_notifier.h"
#include "output/clips_panel_actions.h"
#include "output_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::output {
namespace {

using testing::await;

// Expected refusals, worded by the shared helpers and naming the file alone. Cases without a
// refusal leave the optional empty, and that selects the second branch of the test below.
const QString kChanged = testing::videoReplacedReason(QStringLiteral("lecture.mp4"));
const QString kMissing = testing::videoMissingReason(QStringLiteral("lecture.mp4"));

TEST(ReplacedVideo, CutAndPackGoOnOnlyFromTheRecordedVideo)
{
    // 27 bytes. The upper-case text is 27 bytes too, so its size cannot give it away, while
    // "another, longer video file" has 26.
    const QByteArray original = "video bytes of the original";
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        std::optional<QString> refusal; // none: cut and packed
    };
    const Case cases[] = {
        {"untouched", [](const QString&) {}, std::nullopt},
        {"touched", [&](const QString& video) { testing::overwriteInPlace(video, original); }, std::nullopt},
        {"other bytes of the same size",
         [](const QString& video) { testing::overwriteInPlace(video, "VIDEO BYTES OF THE ORIGINAL"); }, kChanged},
        {"another video", [](const QString& video) { testing::overwriteInPlace(video, "another, longer video file"); }, kChanged},
        {"removed", [](const QString& video) { QFile::remove(video); }, kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics::testing::LogCapture log;
        // Each case has its own project and folder, so a changed or removed video does not reach
        // the next case.
        testing::ProjectFixture fixture;
        const QString ffmpegLog = fixture.path("ffmpeg.log");
        const media::MediaTools tools = testing::fakeTools(fixture.path("tools"), ffmpegLog);
        // cutAction is handed no tools, so they are put where the panel looks. This is repeated
        // for each case because the fake ffmpeg and its log belong to that case's fixture.
        media::toolsNotifier().store(media::toolsNotifier().beginSearch(), tools); // the panel's tools
        testing::writeFile(fixture.m_videoPath, original);
        // The bytes must be on disk before they are recorded; what is recorded here is what the
        // changed file is later held against.
        fixture.recordVideo();
        const project::VideoRef recorded = fixture.m_project->video();
        const QString first = fixture.addClip(1, 3, "первый");
        auto controller = fixture.makeController();
        // One clip is cut while the video is still the recorded one. This accounts for the single
        // ffmpeg start counted below. A failure here leaves the whole test, not just this case.
        ASSERT_TRUE(await(controller->cutClips(tools)));
        // Added after the first cut, so it has no cut record yet and the next run has something to
        // do.
        const QString second = fixture.addClip(5, 7, "второй");

        c.change(fixture.m_videoPath);

        testing::TestHost host;
        await(cutAction(controller.get(), &host));
        if (c.refusal) {
            EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Нарезка не начата: ") + *c.refusal);
            EXPECT_TRUE(host.snacks.isEmpty());
            // The one start is that of the first clip; a second would mean ffmpeg ran after the
            // video had changed.
            EXPECT_EQ(testing::ffmpegStarts(ffmpegLog), 1) << "nothing cut from the other file";
            EXPECT_FALSE(fixture.m_project->cuts().contains(second));
            // A refused run has to return the controller to idle; the package build that follows
            // starts from there.
            EXPECT_EQ(controller->phase(), OutputPhase::idle);

            EXPECT_FALSE(await(controller->buildPackage(tools)));
            EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Пакет не собран: ") + *c.refusal);
            EXPECT_FALSE(QFile::exists(controller->packagePath()));
            EXPECT_EQ(testing::ffmpegStarts(ffmpegLog), 1);
            // One record per refused operation, each under its own category, so the cut and the
            // package are told apart in the log.
            EXPECT_EQ(log.records(QStringLiteral("output.cut"), QStringLiteral("Видео проекта не на месте")).size(), 1u);
            EXPECT_EQ(log.records(QStringLiteral("output.pack"), QStringLiteral("Видео проекта не на месте")).size(), 1u);
        } else {
            // One and not two: the first clip's cut still counts, so only the second is made. The
            // package then holds both, hence 2.
            EXPECT_EQ(host.snacks, QStringList {"Нарезано клипов: 1."}) << controller->status().value_or("").toStdString();
            EXPECT_TRUE(fixture.m_project->cuts().contains(second));
            const auto package = await(controller->buildPackage(tools));
            ASSERT_TRUE(package) << controller->status().value_or("").toStdString();
            EXPECT_EQ(package->clipCount, 2);
        }
        // Holds in both branches: a refusal does not drop the cuts made earlier.
        EXPECT_TRUE(fixture.m_project->cuts().contains(first));
        // As when the project is opened, a touched video leaves the record as it was.
        EXPECT_EQ(fixture.m_project->video(), recorded);
    }
}

// A check that has to make the fingerprint lets no second run start meanwhile.
TEST(ReplacedVideo, NoSecondRunStartsWhileTheVideoIsChecked)
{
    testing::ProjectFixture fixture;
    const media::MediaTools tools = testing::fakeTools(fixture.path("tools"), fixture.path("ffmpeg.log"));
    testing::writeFile(fixture.m_videoPath, "video bytes");
    fixture.recordVideo();
    fixture.addClip(1, 3, "первый");
    auto controller = fixture.makeController();
    testing::overwriteInPlace(fixture.m_videoPath, "video bytes"); // touched: the fingerprint is made off the UI thread

    // All three calls are made before anything is awaited, so the second and third arrive while
    // the first is still under way. They are turned down with a false or empty result, not queued
    // behind it.
    QFuture<bool> first = controller->cutClips(tools);
    QFuture<bool> second = controller->cutClips(tools);
    QFuture<std::optional<PackageResult>> package = controller->buildPackage(tools);
    EXPECT_TRUE(await(first));
    EXPECT_FALSE(await(second));
    EXPECT_FALSE(await(package));
    // The project has one clip, so a count of 1 shows that the refused calls did not disturb the
    // progress of the first.
    EXPECT_EQ(controller->done(), 1);
}

} // namespace
} // namespace vantrel::output
