#include "diagnostics/testing/log_capture.h"
#include "media/probe/media_probe.h"
#include "output/cut_args.h"
#include "output_fixture.h"
#include "file_bytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QStorageInfo>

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

// The number of the first frame, or of the frame at that time decoded from the file's beginning
// (ffmpeg counts the time from the file's first timestamp, as -ss before the input does).
int firstFrameNumber(const QString& clip, std::optional<double> at = std::nullopt)
{
    QStringList args {"-v", "error", "-i", clip};
    if (at)
        args << "-ss" << QString::number(*at, 'f', 3);
    args << "-frames:v" << "1" << "-f" << "rawvideo" << "-pix_fmt" << "yuv420p" << "-";
    const QByteArray frame = runTool("ffmpeg", args);
    EXPECT_GE(frame.size(), 64 * 64);
    return frame.size() > 32 * 64 + 32 ? quint8(frame[32 * 64 + 32]) : -1;
}

// When the stream's first frame is shown or heard in the clip: "v:0" for the video, "a:0" for the sound.
double streamStart(const QString& clip, const QString& stream)
{
    return runTool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time", "-of",
                               "csv=p=0", clip})
        .trimmed()
        .toDouble();
}

int videoFrames(const QString& clip)
{
    return runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", clip})
        .trimmed()
        .toInt();
}

// What ffmpeg says while decoding the whole clip; empty for a clean file.
QString decodeErrors(const QString& clip)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start("ffmpeg", {"-v", "error", "-nostdin", "-i", clip, "-f", "null", "-"});
    EXPECT_TRUE(process.waitForFinished(60000));
    return QString::fromUtf8(process.readAllStandardError()).trimmed();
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
        m_source.duration = 8.0;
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

TEST_F(RealFfmpegCut, VideoWithoutTheAudioTrackFailsWithARussianReason)
{
    makeNumberedVideo(m_videoPath, false);
    const QString key = addClip(1, 2, "без звука");
    auto controller = makeController();
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    ASSERT_TRUE(controller->status());
    EXPECT_EQ(controller->status(), "Клип " + clipFileName(m_videoPath, key, 1)
                                        + " не нарезан: в видео нет звуковой дорожки 1 — выберите другую дорожку звука");
    ASSERT_TRUE(controller->statusDetail());
    EXPECT_TRUE(controller->statusDetail()->contains("matches no streams")) << controller->statusDetail()->toStdString();
    EXPECT_TRUE(clipFiles().isEmpty());
}

// Another video copied over the project's video while it is open: nothing is cut or packed from
// it; the project's own video copied back (a new time, the same content) cuts and packs again.
TEST_F(RealFfmpegCut, AnotherVideoCopiedOverTheProjectsVideoIsNeitherCutNorPacked)
{
    recordVideo();
    const QString first = addClip(1, 2, "первый");
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    const QString second = addClip(3, 4, "второй");
    const QByteArray own = vantrel::testing::readAll(m_videoPath);
    const QString other = path("другое.mp4");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=white:s=64x64:r=25:d=6", "-f", "lavfi", "-i",
                       "sine=frequency=880:sample_rate=48000:duration=6", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", other});

    testing::overwriteInPlace(m_videoPath, vantrel::testing::readAll(other));
    const QString refused = testing::videoReplacedReason(QStringLiteral("Лекция.mp4"));
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Нарезка не начата: ") + refused);
    EXPECT_FALSE(await(controller->buildPackage(m_tools)));
    EXPECT_EQ(controller->status().value_or(""), QStringLiteral("Пакет не собран: ") + refused);
    EXPECT_FALSE(m_project->cuts().contains(second));
    EXPECT_FALSE(QFile::exists(controller->packagePath()));

    testing::overwriteInPlace(m_videoPath, own);
    const auto package = await(controller->buildPackage(m_tools));
    ASSERT_TRUE(package) << controller->status().value_or("").toStdString();
    EXPECT_EQ(package->clipCount, 2);
    const project::CutRecord* record = m_project->cuts().find(second);
    ASSERT_NE(record, nullptr);
    EXPECT_NEAR(firstFrameNumber(clipPath(record->file)), 75, 1) << "cut from the project's own video";
    EXPECT_TRUE(m_project->cuts().contains(first));
}

// The seconds of the first frame that is mostly white, as ffmpeg's own timeline has it.
std::optional<double> flashSeconds(const QString& clip)
{
    const QString out = QString::fromUtf8(runTool(
        "ffmpeg", {"-v", "error", "-i", clip, "-map", "0:v:0", "-vf",
                   "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"}));
    std::optional<double> at;
    for (const QString& line : out.split('\n')) {
        if (line.contains("pts_time:"))
            at = line.section("pts_time:", 1).trimmed().toDouble();
        else if (line.startsWith("lavfi.signalstats.YAVG=") && line.section('=', 1).toDouble() > 128)
            return at;
    }
    return std::nullopt;
}

// The seconds where the first sound after silence begins.
std::optional<double> beepSeconds(const QString& clip)
{
    const QString out = QString::fromUtf8(runTool(
        "ffmpeg", {"-v", "error", "-i", clip, "-map", "0:a:0", "-af",
                   "silencedetect=n=-30dB:d=0.05,ametadata=print:key=lavfi.silence_end:file=-", "-f", "null", "-"}));
    for (const QString& line : out.split('\n'))
        if (line.startsWith("lavfi.silence_end="))
            return line.section('=', 1).toDouble();
    return std::nullopt;
}

// Media as users have them: 6 s of black at 25 fps, 64x64, with one white frame at 3.00 s and a
// beep from 3.00 s; a key frame every 2 s.
const QStringList kFlashAndBeep {
    "-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=6,drawbox=c=white:t=fill:enable='eq(n\\,75)'",
    "-f", "lavfi", "-i", "aevalsrc='if(between(t\\,3\\,3.3)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=6"};

class RealMediaCut : public ::testing::Test, public testing::ProjectFixture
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

    media::MediaProbe probe(const QString& file) { return await(media::probeMedia(m_tools, file)); }

    // A new project of the video, its cut source taken from the real probe, one clip (2.0–4.5 s).
    QString startProject(const QString& video, double from = 2.0, double to = 4.5)
    {
        m_project = std::make_unique<project::Project>(project::VideoRef {video}, std::nullopt);
        m_project->setPadBefore(0);
        m_project->setPadAfter(0);
        m_videoPath = video;
        m_source = cutSourceOf(video, 1, probe(video));
        return addClip(from, to, "вспышка");
    }

    // Cuts what is due in the mode; the clip's path, empty when the run failed.
    QString cut(project::CutMode mode, const QString& key)
    {
        m_project->setCutMode(mode);
        auto controller = makeController();
        EXPECT_EQ(controller->countClipsToCut(m_tools.h264Encoder()), 1);
        const bool ok = await(controller->cutClips(m_tools));
        EXPECT_TRUE(ok) << controller->status().value_or("").toStdString();
        m_status = controller->status();
        // What was cut reads as cut: the next run has nothing to do.
        EXPECT_EQ(controller->countClipsToCut(m_tools.h264Encoder()), 0);
        const project::CutRecord* record = m_project->cuts().find(key);
        return ok && record ? clipPath(record->file) : QString();
    }

    media::MediaTools m_tools;
    std::optional<QString> m_status;
};

// Camera MOV and AVI with PCM, a WebM with VP8 and Vorbis, and a plain MP4: the fast cut copies
// what MP4 takes, encodes the audio it does not and cuts a video it does not take exactly; the
// exact cut stays frame-exact. The flash and the beep sit at 1.00 s of each clip.
TEST_F(RealMediaCut, CameraAndWebMediaCutFastAndExact)
{
    struct Case {
        QString name;
        QStringList codecs;
        QString fastVideo;
        QString fastEncoder;
    } cases[] = {
        {"камера.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}, "h264", "copy"},
        {"камера.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, "mpeg4", "copy"},
        {"ролик.webm", {"-c:v", "libvpx", "-b:v", "200k", "-c:a", "libvorbis"}, "h264", "libx264"},
        {"обычное.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "h264", "copy"},
        // XviD and DivX: B-frames in AVI, which keeps no presentation times, are encoded.
        {"старое.avi", {"-c:v", "mpeg4", "-bf", "2", "-vtag", "XVID", "-c:a", "libmp3lame"}, "h264", "libx264"},
        {"h264.avi", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"}, "h264", "libx264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString video = path(c.name);
        runTool("ffmpeg", QStringList {"-v", "error", "-y"} + kFlashAndBeep + c.codecs
                              + QStringList {"-g", "50", "-keyint_min", "50", video});
        const QString key = startProject(video);
        // Where the flash and the beep fall in a clip from 2 s, as ffmpeg reads the source from its
        // first timestamp: 1.0 s, except that AVI keeps decoding times only (with B-frames each
        // picture comes a frame or two late) and MP3 its encoder's delay.
        const std::optional<double> sourceFlash = flashSeconds(video);
        const std::optional<double> sourceBeep = beepSeconds(video);
        ASSERT_TRUE(sourceFlash && sourceBeep);
        const double flashAt = *sourceFlash - m_source.startTime - 2.0;
        const double beepAt = *sourceBeep - m_source.startTime - 2.0;

        diagnostics::testing::LogCapture log;
        const QString fast = cut(project::CutMode::fast, key);
        ASSERT_FALSE(fast.isEmpty());
        EXPECT_EQ(m_project->cuts().find(key)->encoder, c.fastEncoder);
        const bool exactInstead = c.fastEncoder != "copy";
        EXPECT_EQ(m_status.has_value(), exactInstead) << m_status.value_or("").toStdString();
        EXPECT_EQ(log.records("output.cut", "Быстрая нарезка идёт как точная").size(), exactInstead ? 1u : 0u);
        EXPECT_EQ(decodeErrors(fast), "");
        const media::MediaProbe fastClip = probe(fast);
        ASSERT_TRUE(fastClip.video);
        EXPECT_EQ(fastClip.video->codec, c.fastVideo);
        ASSERT_EQ(fastClip.audio.size(), 1u);
        EXPECT_EQ(fastClip.audio[0].codec, "aac");
        // The key frame at 2 s starts the clip (a copy keeps the source's few frames of decoding
        // delay); picture and sound stay together.
        ASSERT_TRUE(fastClip.duration);
        EXPECT_GT(*fastClip.duration, 2.4);
        EXPECT_LT(*fastClip.duration, 2.9);
        const std::optional<double> fastFlash = flashSeconds(fast);
        const std::optional<double> fastBeep = beepSeconds(fast);
        ASSERT_TRUE(fastFlash && fastBeep);
        EXPECT_GT(*fastFlash, flashAt - 0.01);
        EXPECT_LT(*fastFlash, flashAt + 0.13);
        EXPECT_NEAR(*fastBeep - *fastFlash, beepAt - flashAt, 0.02);

        const QString exact = cut(project::CutMode::exact, key);
        ASSERT_FALSE(exact.isEmpty());
        EXPECT_FALSE(m_status);
        EXPECT_EQ(decodeErrors(exact), "");
        const media::MediaProbe exactClip = probe(exact);
        ASSERT_TRUE(exactClip.video);
        EXPECT_EQ(exactClip.video->codec, "h264");
        ASSERT_EQ(exactClip.audio.size(), 1u);
        EXPECT_EQ(exactClip.audio[0].codec, "aac");
        const std::optional<double> exactFlash = flashSeconds(exact);
        const std::optional<double> exactBeep = beepSeconds(exact);
        ASSERT_TRUE(exactFlash && exactBeep);
        EXPECT_NEAR(*exactFlash, flashAt, 0.004); // a tenth of a frame
        EXPECT_NEAR(*exactBeep, beepAt, 0.01);
    }
}

// TV recordings and camcorders: MPEG-TS, M2TS and a DVD's program stream, with 2-second groups of
// pictures and a start time that is not 0. ffmpeg's seek there lands on a packet, not a key frame,
// so decoding from it began at the next key frame. An exact clip starts with the frame at its
// start; a fast one with its picture at once, from the key frame before.
// The picture as a player shows it: the coded size, turned by the display matrix.
QSize shownSize(const QString& clip)
{
    const QJsonObject stream =
        QJsonDocument::fromJson(runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=width,height:stream_side_data=rotation", "-of", "json", clip}))
            .object()["streams"]
            .toArray()
            .at(0)
            .toObject();
    const QSize coded(stream["width"].toInt(), stream["height"].toInt());
    const QJsonArray sideData = stream["side_data_list"].toArray();
    const int rotation = sideData.isEmpty() ? 0 : sideData.at(0).toObject()["rotation"].toInt();
    return std::abs(rotation) % 180 == 90 ? coded.transposed() : coded;
}

// A browser's recording of a 1365x767 window (VP8 and Opus in WebM), a 1919x1079 H.264 export
// (4:4:4 takes any size) and the same shown turned by its display matrix: both modes cut them, an
// encoded clip one column and one row smaller, upright as the source is shown.
TEST_F(RealMediaCut, OddPictureSizesCutInBothModes)
{
    struct Case {
        QString name;
        QString size;
        QStringList codecs;
        bool turned;
        QString fastEncoder;
        QSize fast, exact;
    } cases[] = {
        {"окно.webm", "1365x767",
         {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", "-c:a", "libopus"}, false,
         "libx264", {1364, 766}, {1364, 766}},
        {"экспорт.mp4", "1919x1079", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-c:a", "aac"},
         false, "copy", {1919, 1079}, {1918, 1078}},
        {"телефон.mp4", "1919x1079", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-c:a", "aac"},
         true, "copy", {1079, 1919}, {1078, 1918}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString video = path(c.name);
        const QString flat = c.turned ? path("плоское.mp4") : video;
        runTool("ffmpeg", QStringList {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=" + c.size + ":r=25:d=5",
                                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5"}
                              + c.codecs + QStringList {"-g", "50", flat});
        // ffmpeg writes the display matrix only on a stream copy.
        if (c.turned)
            runTool("ffmpeg", {"-v", "error", "-y", "-i", flat, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90", video});
        const QSize coded(c.size.section('x', 0, 0).toInt(), c.size.section('x', 1, 1).toInt());
        ASSERT_EQ(shownSize(video), c.turned ? coded.transposed() : coded) << "the source as made";
        const QString key = startProject(video);

        const QString fast = cut(project::CutMode::fast, key);
        ASSERT_FALSE(fast.isEmpty());
        EXPECT_EQ(m_project->cuts().find(key)->encoder, c.fastEncoder);
        EXPECT_EQ(decodeErrors(fast), "");
        EXPECT_EQ(shownSize(fast), c.fast);

        const QString exact = cut(project::CutMode::exact, key);
        ASSERT_FALSE(exact.isEmpty());
        EXPECT_FALSE(m_status) << m_status.value_or("").toStdString();
        EXPECT_EQ(decodeErrors(exact), "");
        EXPECT_EQ(shownSize(exact), c.exact);
        const media::MediaProbe exactClip = probe(exact);
        ASSERT_TRUE(exactClip.video && exactClip.duration);
        EXPECT_NEAR(*exactClip.duration, 2.5, 0.1);
    }
}

TEST_F(RealMediaCut, TransportAndProgramStreamsKeepTheirFirstPictures)
{
    const QString numbered = "color=c=black:s=64x64:r=25:d=8,geq=lum='N':cb=128:cr=128";
    struct Case {
        QString name;
        QStringList codecs;
        bool copied = true;
    } cases[] = {
        {"эфир.ts", {"-c:v", "libx264", "-crf", "1", "-c:a", "mp2", "-f", "mpegts"}},
        {"камера.m2ts", {"-c:v", "libx264", "-crf", "1", "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {"диск.mpg", {"-c:v", "mpeg2video", "-q:v", "1", "-c:a", "mp2", "-f", "vob"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString video = path(c.name);
        runTool("ffmpeg", QStringList {"-v", "error", "-y", "-f", "lavfi", "-i", numbered, "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000:duration=8", "-g", "50", "-keyint_min",
                                       "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"}
                              + c.codecs + QStringList {video});
        m_project = std::make_unique<project::Project>(project::VideoRef {video}, std::nullopt);
        m_project->setPadBefore(0);
        m_project->setPadAfter(0);
        m_videoPath = video;
        m_source = cutSourceOf(video, 1, probe(video));
        ASSERT_GT(m_source.startTime, 0.1);
        const QString key = addClip(3.3, 5.3, "середина группы кадров");
        const int atStart = firstFrameNumber(video, 3.3);
        ASSERT_NEAR(atStart, 82, 1);

        const QString exact = cut(project::CutMode::exact, key);
        ASSERT_FALSE(exact.isEmpty());
        EXPECT_NEAR(firstFrameNumber(exact), atStart, 1);
        EXPECT_NEAR(videoFrames(exact), 50, 1);
        EXPECT_EQ(decodeErrors(exact), "");

        const QString fast = cut(project::CutMode::fast, key);
        ASSERT_FALSE(fast.isEmpty());
        EXPECT_EQ(decodeErrors(fast), "");
        if (c.copied) {
            EXPECT_EQ(m_project->cuts().find(key)->encoder, "copy");
            EXPECT_EQ(firstFrameNumber(fast), 50); // the key frame at 2 s
            // Within the source's few frames of decoding delay, as a copy from MP4 has it.
            EXPECT_LT(streamStart(fast, QStringLiteral("v:0")), 0.1);
            EXPECT_GE(videoFrames(fast), 80); // 2.0 … 5.3 s
        } else {
            // A copy of a program stream's pictures does not decode cleanly: they are encoded.
            EXPECT_EQ(m_project->cuts().find(key)->encoder, "libx264");
            EXPECT_EQ(m_status, "Видео в формате mpeg2video из файла MPEG-PS (VOB, MPG) не копируется в MP4 без "
                                "ошибок — клипы нарезаются точно, с перекодированием.");
            EXPECT_NEAR(firstFrameNumber(fast), atStart, 1);
        }
        // The times of the record are the plan's.
        EXPECT_EQ(m_project->cuts().find(key)->from, 3.3);
        EXPECT_EQ(m_project->cuts().find(key)->to, 5.3);
    }
}

// A DVB recording with a key frame every 2 s: the key frames before the clips of a run are looked
// for by one ffprobe, not one per clip (each costs as much as a clip's copy); every clip still
// starts with its picture at once, from the key frame before it, in both modes.
TEST_F(RealMediaCut, TransportStreamClipsOfARunShareOneLookForKeyFrames)
{
    const QString video = path("эфир.ts");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=12,geq=lum='N':cb=128:cr=128",
                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12", "-g", "50",
                       "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "1",
                       "-c:a", "mp2", "-f", "mpegts", video});
    m_project = std::make_unique<project::Project>(project::VideoRef {video}, std::nullopt);
    m_project->setPadBefore(0);
    m_project->setPadAfter(0);
    m_videoPath = video;
    m_source = cutSourceOf(video, 1, probe(video));
    struct Clip {
        double from;
        double to;
        int keyFrame; // the number of the key frame at or before from
        QString key = {};
    } clips[] = {{3.3, 4.0, 50}, {5.5, 6.5, 100}, {9.1, 10.0, 200}};
    for (Clip& c : clips)
        c.key = addClip(c.from, c.to, "фраза");
    // ffprobe that notes each of its runs.
    const QString calls = path("ffprobe.calls");
    const QString wrapper = path("ffprobe.sh");
    testing::writeFile(wrapper, ("#!/bin/sh\necho run >> '" + calls + "'\nexec '" + m_tools.ffprobe + "' \"$@\"\n").toUtf8());
    QFile::setPermissions(wrapper, QFile::permissions(wrapper) | QFileDevice::ExeOwner);
    m_tools.ffprobe = wrapper;
    for (const project::CutMode mode : {project::CutMode::fast, project::CutMode::exact}) {
        SCOPED_TRACE(std::string(project::cutModeName(mode)));
        QFile::remove(calls);
        m_project->setCutMode(mode);
        auto controller = makeController();
        ASSERT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
        EXPECT_EQ(controller->done(), 3);
        EXPECT_EQ(vantrel::testing::readAll(calls), QByteArray("run\n"));
        for (const Clip& c : clips) {
            SCOPED_TRACE(c.from);
            const QString clip = clipPath(m_project->cuts().find(c.key)->file);
            EXPECT_EQ(decodeErrors(clip), "");
            if (mode == project::CutMode::fast) {
                EXPECT_EQ(firstFrameNumber(clip), c.keyFrame);
                EXPECT_LT(streamStart(clip, QStringLiteral("v:0")), 0.1);
            } else {
                EXPECT_NEAR(firstFrameNumber(clip), firstFrameNumber(video, c.from), 1);
            }
        }
    }
}

// The time of the last key frame of the video shown at or before at.
double keyFrameBefore(const QString& video, double at)
{
    double found = -1;
    const QString listing = QString::fromUtf8(runTool(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", video}));
    for (const QString& line : listing.split('\n')) {
        const QStringList fields = line.split(',');
        if (fields.size() >= 2 && fields[1].startsWith('K') && fields[0].toDouble() <= at + 1e-6)
            found = std::max(found, fields[0].toDouble());
    }
    return found;
}

// Cameras and phones write open groups of pictures: HEVC's pictures decoded after a key frame but
// shown before it, H.264's key frames that are no new start for the decoder. A fast clip shows the
// key frame at or before its start from its first moment and decodes cleanly; where a copy
// cannot (H.264), it is cut exactly and the panel says why. Closed HEVC is copied as before.
TEST_F(RealMediaCut, OpenGroupsOfPicturesStartWithTheirPictureAndDecodeCleanly)
{
    const QString numbered = "color=c=black:s=64x64:r=25:d=10,geq=lum='N':cb=128:cr=128";
    struct Case {
        QString name;
        QStringList codec;
        QString fastEncoder;
        std::optional<QString> note;
    } cases[] = {
        {"телефон.mp4", {"-c:v", "libx265", "-x265-params", "keyint=50:min-keyint=50:open-gop=1:bframes=4:log-level=error", "-tag:v", "hvc1"},
         "copy", std::nullopt},
        {"камера.mp4", {"-c:v", "libx264", "-x264-params", "keyint=50:min-keyint=50:open-gop=1:bframes=3"}, "libx264",
         "Видео в формате h264 с открытыми группами кадров не копируется в MP4 без ошибок декодирования — клипы "
         "нарезаются точно, с перекодированием."},
        {"закрытые.mp4", {"-c:v", "libx265", "-x265-params", "keyint=50:min-keyint=50:open-gop=0:bframes=4:log-level=error", "-tag:v", "hvc1"},
         "copy", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString video = path(c.name);
        runTool("ffmpeg", QStringList {"-v", "error", "-y", "-f", "lavfi", "-i", numbered, "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000:duration=10", "-pix_fmt", "yuv420p"}
                              + c.codec + QStringList {"-crf", "1", "-c:a", "aac", video});
        // Just before a key frame, as a phrase may start.
        const QString key = startProject(video, 5.97, 7.5);
        const double keyAt = keyFrameBefore(video, 5.97);
        ASSERT_GT(keyAt, 1.0);
        const int atStart = firstFrameNumber(video, 5.97);

        const QString fast = cut(project::CutMode::fast, key);
        ASSERT_FALSE(fast.isEmpty());
        EXPECT_EQ(m_project->cuts().find(key)->encoder, c.fastEncoder);
        EXPECT_EQ(m_status, c.note);
        EXPECT_EQ(decodeErrors(fast), "");
        EXPECT_EQ(firstFrameNumber(fast), c.fastEncoder == "copy" ? int(std::lround(keyAt * 25)) : atStart);
        // Picture and sound from the clip's first moment, as for a closed group of pictures.
        EXPECT_LT(streamStart(fast, QStringLiteral("v:0")), 0.1);
        EXPECT_LT(streamStart(fast, QStringLiteral("a:0")), 0.1);

        const QString exact = cut(project::CutMode::exact, key);
        ASSERT_FALSE(exact.isEmpty());
        EXPECT_EQ(decodeErrors(exact), "");
        EXPECT_NEAR(firstFrameNumber(exact), atStart, 1);
    }
}

// A recording whose only key frame is its first, 10.5 s before the clip: the key frame is looked
// for further back until it is found, and the file is read from its beginning.
TEST_F(RealMediaCut, TransportStreamWithOneKeyFrameStillStartsRight)
{
    const QString video = path("запись.ts");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=10:d=12,geq=lum='N':cb=128:cr=128",
                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12", "-g", "1000",
                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "1", "-c:a", "mp2", "-f", "mpegts", video});
    m_project = std::make_unique<project::Project>(project::VideoRef {video}, std::nullopt);
    m_project->setPadBefore(0);
    m_project->setPadAfter(0);
    m_videoPath = video;
    m_source = cutSourceOf(video, 1, probe(video));
    const QString key = addClip(10.5, 11.5, "далеко от ключевого кадра");
    const int atStart = firstFrameNumber(video, 10.5);
    ASSERT_NEAR(atStart, 104, 2);

    const QString exact = cut(project::CutMode::exact, key);
    ASSERT_FALSE(exact.isEmpty());
    EXPECT_NEAR(firstFrameNumber(exact), atStart, 1);
    EXPECT_EQ(decodeErrors(exact), "");
    const QString fast = cut(project::CutMode::fast, key);
    ASSERT_FALSE(fast.isEmpty());
    EXPECT_EQ(firstFrameNumber(fast), 0);
    EXPECT_LT(streamStart(fast, QStringLiteral("v:0")), 0.25); // two frames of decoding delay at 10 a second
    EXPECT_EQ(decodeErrors(fast), "");
}

// A screen recording without any sound: a clip always maps the sound, so neither mode runs
// ffmpeg; the run is refused with what to do instead of a failure per clip.
TEST_F(RealMediaCut, VideoWithoutAnySoundIsRefusedBeforeAnyClip)
{
    const QString video = path("экран.mp4");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=4", "-c:v", "libx264",
                       "-pix_fmt", "yuv420p", video});
    const QString key = startProject(video, 1.0, 2.0);
    addClip(2.5, 3.5, "вторая");
    const QString refusal = "В видео нет звука, а клипу нужна звуковая дорожка — это видео не нарезать. Для клипов "
                            "откройте видео со звуком.";
    EXPECT_EQ(soundlessVideo(m_source), refusal);
    for (const project::CutMode mode : {project::CutMode::fast, project::CutMode::exact}) {
        SCOPED_TRACE(std::string(project::cutModeName(mode)));
        m_project->setCutMode(mode);
        diagnostics::testing::LogCapture log;
        auto controller = makeController();
        EXPECT_FALSE(await(controller->cutClips(m_tools)));
        EXPECT_EQ(controller->status(), refusal);
        EXPECT_EQ(controller->failed(), 0);
        EXPECT_TRUE(log.records("output.cut", "Клип не нарезан").empty());
        EXPECT_TRUE(log.records("output.cut", "Нарезка начата").empty());
        EXPECT_EQ(controller->countClipsToCut(m_tools.h264Encoder()), 2);
        EXPECT_EQ(m_project->cuts().find(key), nullptr);
        EXPECT_TRUE(clipFiles().isEmpty());
    }
}

// A black 600x600 cover muxed as a plain one-frame stream before the video, with and without the
// attached-picture flag: both cuts take the video, not the cover.
TEST_F(RealMediaCut, ACoverBeforeTheVideoIsLeftOutOfBothCuts)
{
    const QString cover = path("cover.jpg");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=600x600", "-frames:v", "1", cover});
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached picture" : "plain stream");
        const QString video = path(attached ? "с флагом.mp4" : "с обложкой.mp4");
        QStringList args {"-v", "error", "-y", "-i", cover};
        args << kFlashAndBeep << "-map" << "0" << "-map" << "1" << "-map" << "2" << "-c:v:0" << "mjpeg" << "-c:v:1"
             << "libx264" << "-pix_fmt:v:1" << "yuv420p" << "-g" << "50" << "-keyint_min" << "50" << "-c:a" << "aac";
        if (attached)
            args << "-disposition:v:0" << "attached_pic";
        runTool("ffmpeg", args << video);
        const QString key = startProject(video);
        // The muxer puts an attached picture last.
        EXPECT_EQ(m_source.videoStreamIndex, attached ? 0 : 1);

        for (const project::CutMode mode : {project::CutMode::exact, project::CutMode::fast}) {
            SCOPED_TRACE(mode == project::CutMode::fast ? "fast" : "exact");
            const QString clip = cut(mode, key);
            ASSERT_FALSE(clip.isEmpty());
            // ffmpeg seeks by the plain cover, so a copy of the video would start at 0 s: exact.
            const bool copied = mode == project::CutMode::fast && attached;
            EXPECT_EQ(m_project->cuts().find(key)->encoder, copied ? "copy" : "libx264");
            EXPECT_EQ(m_status.has_value(), mode == project::CutMode::fast && !attached);
            const media::MediaProbe probed = probe(clip);
            ASSERT_TRUE(probed.video);
            EXPECT_EQ(probed.video->codec, "h264");
            EXPECT_EQ(probed.video->width, 64);
            EXPECT_NEAR(videoFrames(clip), 63, 2); // 2.5 s of the video, not one picture
            const std::optional<double> flash = flashSeconds(clip);
            ASSERT_TRUE(flash);
            EXPECT_NEAR(*flash, 1.0, copied ? 0.13 : 0.001);
        }
    }
}

// ffmpeg writes no stream that has no packet in the clip's stretch. Such a clip is taken, in
// both modes, where the source has none there: a picture that stops before the sound, a still
// cover stored as a plain stream, sound that starts after the picture.
TEST_F(RealMediaCut, ClipWithoutAStreamTheSourceLacksThereIsTaken)
{
    const QString cover = path("cover.png");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", cover});
    const QString song = path("song.ogg");
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6",
                       "-c:a", "libvorbis", song});
    const QStringList picture {"-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25"};
    const QStringList sound {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
    const QStringList h264 {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"};
    using enum project::CutMode;
    struct Case {
        const char* name;
        QStringList args;
        double from;
        double to;
        bool soundMissing; // else the picture is what the range lacks
        project::CutMode lacking; // the mode whose clip lacks it for sure
    } cases[] = {
        {"короткая картинка.mp4", QStringList {"-t", "3"} + picture + QStringList {"-t", "6"} + sound + h264, 4.0, 5.5,
         false, exact},
        {"песня.mkv", {"-i", song, "-i", cover, "-map", "0:a", "-map", "1:v", "-c:a", "copy", "-c:v", "png"}, 2.0, 4.5,
         false, exact},
        {"звук позже.mp4", QStringList {"-t", "6"} + picture + QStringList {"-itsoffset", "2", "-t", "4"} + sound + h264,
         0.5, 1.5, true, fast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = path(c.name);
        runTool("ffmpeg", QStringList {"-v", "error", "-y"} + c.args + QStringList {video});
        const QString key = startProject(video, c.from, c.to);
        ASSERT_TRUE(m_source.width); // the probe takes the cover for the video
        for (const project::CutMode mode : {exact, fast}) {
            SCOPED_TRACE(mode == fast ? "fast" : "exact");
            const QString clip = cut(mode, key);
            ASSERT_FALSE(clip.isEmpty());
            const media::MediaProbe probed = probe(clip);
            // What the range holds is there; a fast cut may start at an earlier key frame.
            const bool picture = probed.video.has_value();
            const bool sound = !probed.audio.empty();
            EXPECT_TRUE(c.soundMissing ? picture : sound);
            if (mode == c.lacking) {
                EXPECT_FALSE(c.soundMissing ? sound : picture);
            }
            ASSERT_TRUE(probed.duration);
            EXPECT_GT(*probed.duration, c.to - c.from - 0.1);
            EXPECT_LT(*probed.duration, c.to - c.from + (mode == fast ? 2.2 : 0.6));
        }
    }
}

// A lecture-long clip text is more than one argument of a command line can hold.
TEST_F(RealFfmpegCut, ClipTextBeyondACommandLineIsCutAndKeptWholeInTheRecord)
{
    QString text;
    while (text.toUtf8().size() < 200 * 1024)
        text += QStringLiteral("длинная фраза лекции ");
    text = text.trimmed();
    const QString key = addClip(1.0, 2.0, text);
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    const project::CutRecord* record = m_project->cuts().find(key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, text);
    const QString title = formatTags(clipPath(record->file))["title"].toString();
    EXPECT_EQ(title.size(), kCommandLineTitleChars);
    EXPECT_TRUE(title.endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(title.chopped(1)));
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::done);
}

// A subtitle file or a shift that runs past the end puts phrases after the video: ffmpeg still
// exits 0, with an empty MP4 (exact) or the last key frame's stretch (fast). The clip fails and
// its earlier file and record stay.
TEST_F(RealFfmpegCut, ClipPastTheVideosEndFailsAndKeepsItsEarlierCut)
{
    for (const project::CutMode mode : {project::CutMode::exact, project::CutMode::fast}) {
        m_project->setCutMode(mode);
        m_project->setPhrases({});
        m_project->setClips({});
        m_project->cuts().clear();
        const QString key = addClip(1.0, 2.0, "За концом");
        auto controller = makeController();
        ASSERT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
        const project::CutRecord before = *m_project->cuts().find(key);
        const QByteArray earlier = vantrel::testing::readAll(clipPath(before.file));

        movePhrase(key, 50.0, 51.0);
        EXPECT_FALSE(await(controller->cutClips(m_tools)));
        const QString planned = clipFileName(m_videoPath, key, 50.0);
        EXPECT_EQ(controller->status(), "Клип " + planned
                                           + " не нарезан: клип начинается за концом видео (00:00:50.000, а видео "
                                             "длится 00:00:08.000)");
        EXPECT_EQ(*m_project->cuts().find(key), before);
        EXPECT_EQ(vantrel::testing::readAll(clipPath(before.file)), earlier);
        EXPECT_EQ(clipFiles(), QStringList {before.file});
        QFile::remove(clipPath(before.file));
    }
}

// The project folder on a nearly full disk: ffmpeg cannot write the trailer and still exits 0.
class FullDiskCut : public RealFfmpegCut
{
protected:
    void SetUp() override
    {
        RealFfmpegCut::SetUp();
        if (IsSkipped())
            return;
        m_disk = path("disk");
        QDir().mkpath(m_disk);
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", m_disk});
        if (!mount.waitForFinished(60000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << mount.readAllStandardError().toStdString();
        m_mounted = true;
        m_projectFolder = QDir(m_disk).filePath("project");
        QDir().mkpath(m_projectFolder);
    }
    void TearDown() override
    {
        if (m_mounted)
            QProcess::execute("umount", {m_disk});
    }

    // Leaves this much room on the disk.
    void fillLeaving(qint64 room)
    {
        QStorageInfo disk(m_disk);
        disk.refresh();
        QFile filler(QDir(m_disk).filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        for (qint64 left = disk.bytesAvailable() - room; left > 0; left -= block.size())
            ASSERT_EQ(filler.write(block.constData(), std::min<qint64>(left, block.size())),
                      std::min<qint64>(left, block.size()));
        filler.close();
        disk.refresh();
        ASSERT_LE(disk.bytesAvailable(), room + 4096);
    }

    QString m_disk;
    bool m_mounted = false;
};

TEST_F(FullDiskCut, ClipThatDoesNotFitKeepsTheEarlierOne)
{
    m_project->setCutMode(project::CutMode::exact);
    const QString key = addClip(0.5, 7.5, "Первый вариант");
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    const project::CutRecord before = *m_project->cuts().find(key);
    const QByteArray earlier = vantrel::testing::readAll(clipPath(before.file));
    ASSERT_GT(earlier.size(), 100000);

    fillLeaving(61440);
    setPhraseText(key, "Второй вариант");
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->status(), "Клип " + before.file
                                       + " не нарезан: записанный файл не читается как MP4 — возможно, на диске "
                                         "нет места");
    EXPECT_EQ(*m_project->cuts().find(key), before);
    EXPECT_EQ(vantrel::testing::readAll(clipPath(before.file)), earlier);
    EXPECT_EQ(clipFiles(), QStringList {before.file});

    // With room again the next run cuts it, and the package holds a clip that reads.
    QFile::remove(QDir(m_disk).filePath("filler"));
    EXPECT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    EXPECT_EQ(m_project->cuts().find(key)->title, "Второй вариант");
    EXPECT_EQ(formatTags(clipPath(m_project->cuts().find(key)->file))["title"].toString(), "Второй вариант");
}

} // namespace
} // namespace vantrel::output
