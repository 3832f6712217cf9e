// The project's video replaced, touched or removed while the project is open: a cut or a package
// goes on only from the video the project was made for.
#include "diagnostics/testing/log_capture.h"
#include "media/probe/media_probe.h"
#include "media/tools/tools_notifier.h"
#include "output/clips_panel_actions.h"
#include "output/cut_args.h"
#include "output_fixture.h"
#include "file_bytes.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::output {
namespace {

using testing::await;

const QString kChanged = QStringLiteral("проект сделан для «lecture.mp4», но по прежнему пути теперь другой файл. "
                                        "Вернитесь на главный экран и откройте проект снова: программа спросит, "
                                        "где видео проекта.");
const QString kMissing = QStringLiteral("проект сделан для «lecture.mp4», но по прежнему пути его нет. "
                                        "Вернитесь на главный экран и откройте проект снова: программа спросит, "
                                        "где видео проекта.");

// Writes over the file in place, as cp does, and moves its time on so that it differs from the record's.
void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    file.write(bytes);
    file.flush();
    ASSERT_TRUE(file.setFileTime(QFileInfo(path).lastModified().addSecs(10), QFileDevice::FileModificationTime));
}

int ffmpegRuns(const QString& log)
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("start ")) : 0;
}

TEST(ReplacedVideo, CutAndPackGoOnOnlyFromTheRecordedVideo)
{
    const QByteArray original = "video bytes of the original";
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        std::optional<QString> refusal; // none: cut and packed
    };
    const Case cases[] = {
        {"untouched", [](const QString&) {}, std::nullopt},
        {"touched", [&](const QString& video) { overwrite(video, original); }, std::nullopt},
        {"other bytes of the same size", [](const QString& video) { overwrite(video, "VIDEO BYTES OF THE ORIGINAL"); },
         kChanged},
        {"another video", [](const QString& video) { overwrite(video, "another, longer video file"); }, kChanged},
        {"removed", [](const QString& video) { QFile::remove(video); }, kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics::testing::LogCapture log;
        testing::ProjectFixture fixture;
        const QString ffmpegLog = fixture.path("ffmpeg.log");
        const media::MediaTools tools = testing::fakeTools(fixture.path("tools"), ffmpegLog);
        media::toolsNotifier().store(media::toolsNotifier().beginSearch(), tools); // the panel's tools
        testing::writeFile(fixture.m_videoPath, original);
        fixture.recordVideo();
        const project::VideoRef recorded = fixture.m_project->video();
        const QString first = fixture.addClip(1, 3, "первый");
        auto controller = fixture.makeController();
        ASSERT_TRUE(await(controller->cutClips(tools)));
        const QString second = fixture.addClip(5, 7, "второй");

        c.change(fixture.m_videoPath);

        testing::TestHost host;
        await(cutAction(controller.get(), &host));
        if (c.refusal) {
            EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Нарезка не начата: ") + *c.refusal);
            EXPECT_TRUE(host.snacks.isEmpty());
            EXPECT_EQ(ffmpegRuns(ffmpegLog), 1) << "nothing cut from the other file";
            EXPECT_FALSE(fixture.m_project->cuts().contains(second));
            EXPECT_EQ(controller->phase(), OutputPhase::idle);

            EXPECT_FALSE(await(controller->buildPackage(tools)));
            EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Пакет не собран: ") + *c.refusal);
            EXPECT_FALSE(QFile::exists(controller->packagePath()));
            EXPECT_EQ(ffmpegRuns(ffmpegLog), 1);
            EXPECT_EQ(log.records(QStringLiteral("output.cut"), QStringLiteral("Видео проекта не на месте")).size(), 1u);
            EXPECT_EQ(log.records(QStringLiteral("output.pack"), QStringLiteral("Видео проекта не на месте")).size(), 1u);
        } else {
            EXPECT_EQ(host.snacks, QStringList {"Нарезано клипов: 1."}) << controller->status().value_or("").toStdString();
            EXPECT_TRUE(fixture.m_project->cuts().contains(second));
            const auto package = await(controller->buildPackage(tools));
            ASSERT_TRUE(package) << controller->status().value_or("").toStdString();
            EXPECT_EQ(package->clipCount, 2);
        }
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
    overwrite(fixture.m_videoPath, "video bytes"); // touched: the fingerprint is made off the UI thread

    QFuture<bool> first = controller->cutClips(tools);
    QFuture<bool> second = controller->cutClips(tools);
    QFuture<std::optional<PackageResult>> package = controller->buildPackage(tools);
    EXPECT_TRUE(await(first));
    EXPECT_FALSE(await(second));
    EXPECT_FALSE(await(package));
    EXPECT_EQ(controller->done(), 1);
}

class ReplacedRealVideo : public ::testing::Test, public testing::ProjectFixture
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || QStandardPaths::findExecutable("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed";
        m_tools.ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        m_tools.ffprobe = QStandardPaths::findExecutable("ffprobe");
        m_tools.encoders = {"libx264"};
    }

    QByteArray run(const QString& program, const QStringList& args)
    {
        QProcess process;
        process.start(QStandardPaths::findExecutable(program), args);
        EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    // A video of one grey level throughout.
    QByteArray makeVideo(int grey, double seconds)
    {
        const QString file = path(QStringLiteral("made-%1.mp4").arg(grey));
        run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("color=c=0x%1%1%1:s=64x64:r=25:d=%2").arg(grey, 2, 16, QLatin1Char('0')).arg(seconds),
                       "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", file});
        return vantrel::testing::readAll(file);
    }

    // The luma in the middle of the clip's first frame.
    int firstFrameGrey(const QString& clip)
    {
        const QByteArray frame = run("ffmpeg", {"-v", "error", "-i", clip, "-frames:v", "1", "-f", "rawvideo",
                                                "-pix_fmt", "gray", "-"});
        return frame.size() >= 64 * 64 ? quint8(frame[32 * 64 + 32]) : -1;
    }

    media::MediaTools m_tools;
};

// Another video copied over the project's video: nothing is cut or packed from it; the project's
// own video copied back (a new time, the same content) cuts and packs again.
TEST_F(ReplacedRealVideo, AnotherVideoCopiedOverTheProjectsVideoIsNeitherCutNorPacked)
{
    const QByteArray dark = makeVideo(0x20, 4);
    const QByteArray light = makeVideo(0xe0, 5);
    ASSERT_FALSE(dark.isEmpty());
    ASSERT_FALSE(light.isEmpty());
    testing::writeFile(m_videoPath, dark);
    recordVideo();
    m_project->setPadBefore(0);
    m_project->setPadAfter(0);
    m_source = cutSourceOf(m_videoPath, 1, await(media::probeMedia(m_tools, m_videoPath)));
    const QString first = addClip(0.5, 1.5, "первый");
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    const QString second = addClip(2, 3, "второй");

    overwrite(m_videoPath, light);
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Нарезка не начата: ") + kChanged);
    EXPECT_FALSE(await(controller->buildPackage(m_tools)));
    EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Пакет не собран: ") + kChanged);
    EXPECT_FALSE(m_project->cuts().contains(second));
    EXPECT_FALSE(QFile::exists(controller->packagePath()));

    overwrite(m_videoPath, dark);
    const auto package = await(controller->buildPackage(m_tools));
    ASSERT_TRUE(package) << controller->status().value_or("").toStdString();
    EXPECT_EQ(package->clipCount, 2);
    for (const QString& key : {first, second}) {
        const project::CutRecord* record = m_project->cuts().find(key);
        ASSERT_NE(record, nullptr);
        EXPECT_LT(firstFrameGrey(clipPath(record->file)), 0x80) << "cut from the project's own, dark video";
    }
}

} // namespace
} // namespace vantrel::output
