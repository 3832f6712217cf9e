#include "output/cut_args.h"
#include "output_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

using testing::await;

QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// 8 s at 25 frames a second, 64x64; the luma of frame n is n, so the first frame of a clip says
// where it starts. A key frame every 2 s and a beep every second in the audio.
QString makeNumberedVideo(const QString& path, bool withAudio = true)
{
    QStringList args {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=8,geq=lum='N':cb=128:cr=128"};
    if (withAudio)
        args << "-f" << "lavfi" << "-i" << "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=8";
    args << "-c:v" << "libx264" << "-g" << "50" << "-keyint_min" << "50" << "-sc_threshold" << "0" << "-crf" << "1"
         << "-pix_fmt" << "yuv420p";
    if (withAudio)
        args << "-c:a" << "aac" << "-shortest";
    args << path;
    runTool("ffmpeg", args);
    return path;
}

int firstFrameNumber(const QString& clip)
{
    const QByteArray frame = runTool("ffmpeg", {"-v", "error", "-i", clip, "-frames:v", "1", "-f", "rawvideo",
                                                "-pix_fmt", "yuv420p", "-"});
    EXPECT_GE(frame.size(), 64 * 64);
    return frame.size() > 32 * 64 + 32 ? quint8(frame[32 * 64 + 32]) : -1;
}

int videoFrames(const QString& clip)
{
    return runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", clip})
        .trimmed()
        .toInt();
}

QJsonObject formatTags(const QString& clip)
{
    const QByteArray json =
        runTool("ffprobe", {"-v", "error", "-show_entries", "format_tags=title,comment", "-of", "json", clip});
    return QJsonDocument::fromJson(json).object()["format"].toObject()["tags"].toObject();
}

class RealFfmpegCut : public ::testing::Test, public testing::ProjectFixture
{
protected:
    RealFfmpegCut() : testing::ProjectFixture(QStringLiteral("Лекция.mp4")) {}

    void SetUp() override
    {
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || QStandardPaths::findExecutable("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed";
        makeNumberedVideo(m_videoPath);
        m_tools.ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        m_tools.ffprobe = QStandardPaths::findExecutable("ffprobe");
        m_tools.encoders = {"libx264"};
        m_project->setPadBefore(0);
        m_project->setPadAfter(0);
        m_source = {m_videoPath, 1, 64, 64, 25.0};
    }

    QString cutOne(project::CutMode mode, double from, double to, const QString& text)
    {
        m_project->setCutMode(mode);
        const QString key = addClip(from, to, text);
        auto controller = makeController();
        EXPECT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
        const project::CutRecord* record = m_project->cuts().find(key);
        return record ? clipPath(record->file) : QString();
    }

    media::MediaTools m_tools;
};

TEST_F(RealFfmpegCut, ExactModeStartsAtTheRequestedTime)
{
    const QString clip = cutOne(project::CutMode::exact, 3.0, 5.0, "Точный рез");
    ASSERT_FALSE(clip.isEmpty());
    EXPECT_NEAR(firstFrameNumber(clip), 75, 1);
    EXPECT_NEAR(videoFrames(clip), 50, 1);

    const QJsonObject tags = formatTags(clip);
    EXPECT_EQ(tags["title"].toString(), "Точный рез");
    EXPECT_EQ(tags["comment"].toString(), "Клип из «Лекция.mp4», 00:00:03.000 – 00:00:05.000 (ВЕСК.Вантрел)");
}

TEST_F(RealFfmpegCut, FastModeStartsAtTheKeyFrameBefore)
{
    const QString clip = cutOne(project::CutMode::fast, 3.0, 5.0, "Быстрый рез");
    ASSERT_FALSE(clip.isEmpty());
    EXPECT_EQ(firstFrameNumber(clip), 50);
    EXPECT_EQ(formatTags(clip)["title"].toString(), "Быстрый рез");
}

TEST_F(RealFfmpegCut, VideoWithoutTheAudioTrackFailsWithFfmpegsMessage)
{
    makeNumberedVideo(m_videoPath, false);
    const QString key = addClip(1, 2, "без звука");
    auto controller = makeController();
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    ASSERT_TRUE(controller->status());
    EXPECT_TRUE(controller->status()->startsWith("Клип " + clipFileName(m_videoPath, key, 1) + " не нарезан: "));
    EXPECT_GT(controller->status()->size(), 60) << controller->status()->toStdString();
    EXPECT_TRUE(clipFiles().isEmpty());
}

} // namespace
} // namespace vantrel::output
