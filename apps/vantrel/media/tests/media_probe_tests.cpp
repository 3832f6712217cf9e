#include "media/probe/media_probe.h"

#include "fake_tools.h"

#include "diagnostics/testing/log_capture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::writeScript;

MediaProbe parse(const char* text) { return parseProbeJson(Json::parse(text)); }

TEST(ParseProbeJson, ReadsStreamsLeniently)
{
    const MediaProbe probe = parse(R"({
      "streams": [
        {"index": 0, "codec_name": "mjpeg", "codec_type": "video", "width": 600, "height": 600,
         "disposition": {"attached_pic": "1"}},
        "not a stream",
        {"index": "1", "codec_name": "h264", "codec_type": "video", "width": "1920", "height": 1080,
         "avg_frame_rate": "0/0", "r_frame_rate": "25/1", "has_b_frames": 2},
        {"index": 2, "codec_name": "aac", "codec_type": "audio", "channels": "2",
         "tags": {"LANGUAGE": "rus", "TITLE": "  Русский  "}, "disposition": {"default": 1}},
        {"index": 3, "codec_type": "data"},
        {"index": 4, "codec_name": "ac3", "codec_type": "audio", "channels": 6,
         "tags": {"language": "und", "title": "   "}, "disposition": {"default": 0}},
        {"index": 5, "codec_name": "hdmv_pgs_subtitle", "codec_type": "subtitle", "tags": {"language": "eng"}},
        {"codec_type": "subtitle", "tags": {"Title": "mixed case is not looked for"}},
        {"index": 7, "codec_name": "h264", "codec_type": "video", "width": 640, "height": 360}
      ],
      "format": {"format_name": "matroska,webm", "duration": "12.5"}
    })");

    EXPECT_EQ(probe.formatName, QStringLiteral("matroska,webm"));
    EXPECT_EQ(probe.duration, 12.5);
    EXPECT_EQ(probe.startTime, 0.0);
    ASSERT_TRUE(probe.video);
    EXPECT_EQ(*probe.video, (VideoStreamInfo{QStringLiteral("h264"), 1920, 1080, 25.0, 1, 2, false, true}));

    ASSERT_EQ(probe.audio.size(), 2u);
    EXPECT_EQ(probe.audio[0],
              (AudioStreamInfo{2, 1, QStringLiteral("aac"), 2, QStringLiteral("rus"), QStringLiteral("Русский"), true}));
    EXPECT_EQ(probe.audio[1], (AudioStreamInfo{4, 2, QStringLiteral("ac3"), 6, std::nullopt, std::nullopt, false}));

    ASSERT_EQ(probe.subtitles.size(), 2u);
    EXPECT_EQ(probe.subtitles[0], (SubtitleStreamInfo{1, QStringLiteral("hdmv_pgs_subtitle"), QStringLiteral("eng"), std::nullopt}));
    EXPECT_EQ(probe.subtitles[1], (SubtitleStreamInfo{2, QStringLiteral("?"), std::nullopt, std::nullopt}));
}

TEST(ParseProbeJson, FormatAndFrameRateValues)
{
    struct Case {
        const char* format;
        const char* stream;
        QString formatName;
        std::optional<double> duration;
        double startTime;
        std::optional<double> fps;
    };
    const std::vector<Case> cases{
        {R"({"format_name": "mov,mp4", "duration": 3.25, "start_time": "0.040000"})",
         R"({"codec_type": "video", "avg_frame_rate": "30000/1001"})", QStringLiteral("mov,mp4"), 3.25, 0.04, 30000.0 / 1001},
        {R"({"duration": "N/A", "start_time": "nan"})", R"({"codec_type": "video", "avg_frame_rate": "0/0", "r_frame_rate": "0/0"})",
         QStringLiteral("?"), std::nullopt, 0.0, std::nullopt},
        {R"({"format_name": 7, "duration": "inf"})", R"({"codec_type": "video", "avg_frame_rate": "25", "r_frame_rate": "-25/1"})",
         QStringLiteral("7"), std::nullopt, 0.0, std::nullopt},
        {R"({"duration": "1e2", "start_time": -1.5})", R"({"codec_type": "video", "avg_frame_rate": "24/1/1", "r_frame_rate": "x/1"})",
         QStringLiteral("?"), 100.0, -1.5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const MediaProbe probe = parse((std::string(R"({"streams": [)") + c.stream + R"(], "format": )" + c.format + "}").c_str());
        EXPECT_EQ(probe.formatName, c.formatName);
        EXPECT_EQ(probe.duration, c.duration);
        EXPECT_DOUBLE_EQ(probe.startTime, c.startTime);
        ASSERT_TRUE(probe.video);
        EXPECT_EQ(probe.video->codec, QStringLiteral("?"));
        EXPECT_EQ(probe.video->fps.has_value(), c.fps.has_value());
        if (c.fps && probe.video->fps) {
            EXPECT_DOUBLE_EQ(*probe.video->fps, *c.fps);
        }
    }
}

// The length is the content's, counted from the file's start: a header length that reaches the
// streams' end on the container's clock (a camera's MOV, a Matroska whose time starts at 10 s)
// loses the time before the start; one that matches their span (MPEG-TS, an MP4 whose first
// picture comes late for B-frames) is kept, as is one the streams tell nothing about.
TEST(ParseProbeJson, TheLengthIsTheContentsFromTheFilesStart)
{
    struct Case {
        const char* name;
        const char* format;
        const char* streams;
        double length;
    };
    const Case cases[] {
        {"camera MOV", R"({"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "10.000000", "duration": "40.000000"})",
         R"({"codec_type": "video", "start_time": "10.000000", "duration": "30.000000"},
            {"codec_type": "audio", "start_time": "10.000000", "duration": "30.000000"},
            {"codec_type": "data", "start_time": "0.000000", "duration": "30.000000"})",
         30.0},
        {"Matroska", R"({"format_name": "matroska,webm", "start_time": "10.000000", "duration": "40.000000"})",
         R"({"codec_type": "video", "start_time": "10.000000", "tags": {"DURATION": "00:00:40.000000000"}},
            {"codec_type": "audio", "start_time": "10.000000", "tags": {"DURATION": "00:00:39.990000000"}})",
         30.0},
        {"MPEG-TS", R"({"format_name": "mpegts", "start_time": "1.469978", "duration": "30.010022"})",
         R"({"codec_type": "video", "start_time": "1.480000", "duration": "30.000000"},
            {"codec_type": "audio", "start_time": "1.469978", "duration": "29.976000"})",
         30.010022},
        {"B-frames", R"({"format_name": "mov,mp4", "start_time": "0.040000", "duration": "3.250000"})",
         R"({"codec_type": "video", "start_time": "0.040000", "duration": "3.250000"})", 3.25},
        {"no stream lengths", R"({"format_name": "mov,mp4", "start_time": "10.000000", "duration": "40.000000"})",
         R"({"codec_type": "video", "start_time": "10.000000"})", 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaProbe probe = parse((std::string(R"({"streams": [)") + c.streams + R"(], "format": )" + c.format + "}").c_str());
        ASSERT_TRUE(probe.duration);
        EXPECT_NEAR(*probe.duration, c.length, 1e-9);
    }
}

// A picture muxed as a plain video stream (no attached-picture flag) is passed over when another
// video stream follows; it is the video only when there is nothing else.
TEST(ParseProbeJson, AStillPictureStreamIsNotTheVideoWhenAnotherExists)
{
    const char* h264 = R"({"index": 9, "codec_name": "h264", "codec_type": "video", "width": 320, "height": 240,
                          "avg_frame_rate": "25/1"})";
    struct Case {
        const char* name;
        std::vector<const char*> streams;
        QString codec;
        int streamIndex;
        int ordinal;
        bool stillBefore = true;
    };
    const std::vector<Case> cases{
        {"one-frame mjpeg in mp4", {R"({"index": 0, "codec_name": "mjpeg", "codec_type": "video", "nb_frames": "1",
                                       "duration": "0.040000"})", h264}, "h264", 9, 2},
        {"png counted by mkvmerge", {R"({"index": 0, "codec_name": "png", "codec_type": "video",
                                        "tags": {"NUMBER_OF_FRAMES": "1", "DURATION": "00:00:00.040000000"}})", h264},
         "h264", 9, 2},
        {"mjpeg of 63 ms in Matroska", {R"({"index": 0, "codec_name": "mjpeg", "codec_type": "video",
                                           "tags": {"DURATION": "00:00:00.063000000"}})", h264}, "h264", 9, 2},
        {"after an attached picture", {R"({"index": 0, "codec_name": "png", "codec_type": "video",
                                          "disposition": {"attached_pic": 1}})",
                                       R"({"index": 1, "codec_name": "mjpeg", "codec_type": "video", "nb_frames": 1})",
                                       h264}, "h264", 9, 3},
        {"a real mjpeg video", {R"({"index": 0, "codec_name": "mjpeg", "codec_type": "video", "nb_frames": "75",
                                   "duration": "3.000000"})", h264}, "mjpeg", 0, 1, false},
        {"mjpeg of 3 s in Matroska", {R"({"index": 0, "codec_name": "mjpeg", "codec_type": "video",
                                         "tags": {"DURATION": "00:00:03.000000000"}})", h264}, "mjpeg", 0, 1, false},
        {"nothing tells a still", {R"({"index": 0, "codec_name": "mjpeg", "codec_type": "video"})", h264}, "mjpeg", 0, 1, false},
        {"one frame of a video codec", {R"({"index": 0, "codec_name": "h264", "codec_type": "video", "nb_frames": "1"})",
                                        h264}, "h264", 0, 1, false},
        {"the still alone", {R"({"index": 0, "codec_type": "audio", "codec_name": "aac"})",
                             R"({"index": 1, "codec_name": "mjpeg", "codec_type": "video", "nb_frames": "1"})"},
         "mjpeg", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string streams;
        for (const char* stream : c.streams)
            streams += (streams.empty() ? "" : ",") + std::string(stream);
        const MediaProbe probe = parse((R"({"streams": [)" + streams + R"(], "format": {}})").c_str());
        ASSERT_TRUE(probe.video);
        EXPECT_EQ(probe.video->codec, c.codec);
        EXPECT_EQ(probe.video->streamIndex, c.streamIndex);
        EXPECT_EQ(probe.video->ordinal, c.ordinal);
        EXPECT_EQ(probe.video->stillBefore, c.stillBefore);
    }
}

TEST(ParseProbeJson, RefusesAnswersWithoutStreamsOrFormat)
{
    for (const char* text : {R"({})", R"({"streams": []})", R"({"format": {}})", R"({"streams": {}, "format": {}})",
                             R"({"streams": [], "format": []})", R"([])"}) {
        SCOPED_TRACE(text);
        try {
            parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const ProbeFormatError& e) {
            EXPECT_STREQ(e.what(), "Ответ ffprobe без streams или format");
        }
    }
    EXPECT_NO_THROW(parse(R"({"streams": [], "format": {}})"));

    // Deeper than any answer: refused before anything of it is copied or dumped.
    const std::string deep = R"({"streams": [{"codec_name": )" + std::string(61, '[') + std::string(61, ']') + R"(}], "format": {}})";
    EXPECT_NO_THROW(parse(deep.c_str()));
    const std::string tooDeep = R"({"streams": [{"codec_name": )" + std::string(62, '[') + std::string(62, ']') + R"(}], "format": {}})";
    try {
        parse(tooDeep.c_str());
        ADD_FAILURE() << "accepted";
    } catch (const ProbeFormatError& e) {
        EXPECT_STREQ(e.what(), "Ответ ffprobe вложен слишком глубоко");
    }
}

TEST(TextSubtitleCodec, TellsTextFromPictures)
{
    for (const char* codec : {"subrip", "srt", "ass", "ssa", "webvtt", "mov_text", "text", "microdvd", "subviewer",
                              "subviewer1", "sami", "realtext", "jacosub", "mpl2", "pjs", "vplayer", "stl"})
        EXPECT_TRUE(isTextSubtitleCodec(QString::fromUtf8(codec))) << codec;
    for (const char* codec : {"hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle", "SubRip", "?", ""})
        EXPECT_FALSE(isTextSubtitleCodec(QString::fromUtf8(codec))) << codec;
    EXPECT_TRUE(isTextSubtitleCodec(SubtitleStreamInfo{1, QStringLiteral("ass"), std::nullopt, std::nullopt}));
}

class ProbeRun : public ::testing::Test
{
protected:
    MediaTools toolsWithProbe(const QString& body, bool executable = true)
    {
        MediaTools tools;
        tools.ffprobe = writeScript(m_temp.path(), QStringLiteral("ffprobe"), body, executable);
        return tools;
    }

    // The ProbeError message of a probe that must fail.
    QString failure(const MediaTools& tools, const QString& path, std::chrono::milliseconds limit = kProbeLimit)
    {
        QFuture<MediaProbe> future = probeMedia(tools, path, limit);
        EXPECT_TRUE(testing::finishes(future));
        try {
            future.result();
        } catch (const ProbeError& e) {
            return e.message();
        }
        ADD_FAILURE() << "the probe did not fail";
        return {};
    }

    QTemporaryDir m_temp;
};

TEST_F(ProbeRun, ReportsEachFailureWithItsOwnMessage)
{
    EXPECT_TRUE(failure(toolsWithProbe(QStringLiteral("exit 0"), false), QStringLiteral("/x/a.mkv"))
                    .startsWith(QStringLiteral("ffprobe не запустился: ")));
    // ffprobe's own English line goes to the log, not into the message.
    const diagnostics::testing::LogCapture log;
    EXPECT_EQ(failure(toolsWithProbe(QStringLiteral("printf 'first\\n/x/a.mkv: Invalid data found\\r\\n\\n' >&2; exit 1")),
                      QStringLiteral("/x/a.mkv")),
              QStringLiteral("Файл не читается как видео: ffprobe не разобрал его (код 1). Похоже, файл повреждён или "
                             "это не видео; подробности — в журнале."));
    const auto unread = log.records(QStringLiteral("media.probe"), QStringLiteral("ffprobe не прочитал файл"));
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0]["data"]["error"], "/x/a.mkv: Invalid data found");
    EXPECT_EQ(failure(toolsWithProbe(QStringLiteral("exit 3")), QStringLiteral("/x/a.mkv")),
              QStringLiteral("Файл не читается как видео: ffprobe не разобрал его (код 3). Похоже, файл повреждён или "
                             "это не видео; подробности — в журнале."));
    // The JSON reader's English stays out of the message.
    EXPECT_EQ(failure(toolsWithProbe(QStringLiteral("echo 'not json'")), QStringLiteral("/x/a.mkv")),
              QStringLiteral("Ответ ffprobe не разобран: это не JSON. Проверьте, что в папке программ лежит "
                             "настоящий ffprobe."));
    EXPECT_EQ(failure(toolsWithProbe(QStringLiteral("echo '{\"streams\": []}'")), QStringLiteral("/x/a.mkv")),
              QStringLiteral("Ответ ffprobe не разобран: Ответ ffprobe без streams или format"));
    EXPECT_EQ(failure(toolsWithProbe(QStringLiteral("printf '{\"format\":{},\"x\":'; head -c 100000 /dev/zero | tr '\\0' '[';"
                                                    "head -c 100000 /dev/zero | tr '\\0' ']'; printf ',\"streams\":[]}'")),
                      QStringLiteral("/x/a.mkv")),
              QStringLiteral("Ответ ffprobe не разобран: слишком глубокая вложенность (байт 80)"));
    EXPECT_EQ(failure(toolsWithProbe(QStringLiteral("exec sleep 30")), QStringLiteral("/x/a.mkv"), 1000ms),
              QStringLiteral("ffprobe не ответил за 1 с"));
}

TEST_F(ProbeRun, HandsFfprobeTheAbsolutePathLast)
{
    const QString argsFile = m_temp.filePath(QStringLiteral("args"));
    const MediaTools tools = toolsWithProbe(QStringLiteral("for a in \"$@\"; do echo \"$a\"; done > '%1'\n"
                                                           "echo '{\"streams\": [], \"format\": {\"format_name\": \"x\"}}'")
                                                .arg(argsFile));
    const MediaProbe probe = testing::await(probeMedia(tools, QStringLiteral("-i.mkv")));
    EXPECT_EQ(probe.formatName, QStringLiteral("x"));
    QFile file(argsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(args, (QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                 QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"),
                                 QDir::current().absoluteFilePath(QStringLiteral("-i.mkv"))}));
}

// A Matroska file made by the real ffmpeg: a picture, two audio tracks, one text subtitle track.
TEST_F(ProbeRun, RealFfprobeReadsAMatroskaFile)
{
    const QString srt = m_temp.filePath(QStringLiteral("in.srt"));
    QFile subs(srt);
    ASSERT_TRUE(subs.open(QIODevice::WriteOnly));
    subs.write("1\n00:00:00,000 --> 00:00:01,000\nПривет\n\n2\n00:00:01,000 --> 00:00:01,900\nмир\n");
    subs.close();
    const QString video = m_temp.filePath(QStringLiteral("фильм.mkv"));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=25:duration=2"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=880:duration=2"),
                  QStringLiteral("-i"), srt,
                  QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                  QStringLiteral("-map"), QStringLiteral("2"), QStringLiteral("-map"), QStringLiteral("3"),
                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                  QStringLiteral("-ac:a:1"), QStringLiteral("1"), QStringLiteral("-c:s"), QStringLiteral("srt"),
                  QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=rus"),
                  QStringLiteral("-metadata:s:a:0"), QStringLiteral("title=Русская дорожка"),
                  QStringLiteral("-metadata:s:a:1"), QStringLiteral("language=eng"),
                  QStringLiteral("-disposition:a:0"), QStringLiteral("0"),
                  QStringLiteral("-disposition:a:1"), QStringLiteral("default"),
                  QStringLiteral("-metadata:s:s:0"), QStringLiteral("language=rus"), video});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAll().toStdString();

    MediaTools tools;
    tools.ffprobe = QStringLiteral("/usr/bin/ffprobe");
    const MediaProbe probe = testing::await(probeMedia(tools, video), 60000);
    EXPECT_EQ(probe.formatName, QStringLiteral("matroska,webm"));
    ASSERT_TRUE(probe.duration);
    EXPECT_NEAR(*probe.duration, 2.0, 0.1);
    EXPECT_EQ(probe.startTime, 0.0);
    ASSERT_TRUE(probe.video);
    EXPECT_EQ(probe.video->codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(probe.video->width, 160);
    EXPECT_EQ(probe.video->height, 120);
    ASSERT_TRUE(probe.video->fps);
    EXPECT_NEAR(*probe.video->fps, 25.0, 1e-9);

    ASSERT_EQ(probe.audio.size(), 2u);
    EXPECT_EQ(probe.audio[0], (AudioStreamInfo{1, 1, QStringLiteral("aac"), 1, QStringLiteral("rus"),
                                               QStringLiteral("Русская дорожка"), false}));
    EXPECT_EQ(probe.audio[1], (AudioStreamInfo{2, 2, QStringLiteral("aac"), 1, QStringLiteral("eng"), std::nullopt, true}));
    ASSERT_EQ(probe.subtitles.size(), 1u);
    EXPECT_EQ(probe.subtitles[0], (SubtitleStreamInfo{1, QStringLiteral("subrip"), QStringLiteral("rus"), std::nullopt}));
    EXPECT_TRUE(isTextSubtitleCodec(probe.subtitles[0]));

    // A file ffprobe cannot read.
    const QString junk = m_temp.filePath(QStringLiteral("junk.MKV"));
    QFile junkFile(junk);
    ASSERT_TRUE(junkFile.open(QIODevice::WriteOnly));
    junkFile.write("this is not a video");
    junkFile.close();
    EXPECT_TRUE(failure(tools, junk).startsWith(QStringLiteral("Файл не читается как видео: ffprobe не разобрал его (код ")));
}

// Runs a real tool; an empty result means it worked.
QString runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromUtf8(process.readAll());
    return {};
}

// A recorder's WebM, written live: no length in its header and no cues, frames at uneven times.
// Its length is that of its packets; a file whose header has one keeps the header's.
TEST_F(ProbeRun, RealFfprobeFindsTheLengthOfARecordingWithoutOneInItsHeader)
{
    MediaTools tools;
    tools.ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QStringList sources {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=7,setpts='PTS+gte(N,100)*1.5/TB'",
                               "-f", "lavfi", "-i", "sine=duration=8.5"};
    struct Case {
        QString name;
        QStringList muxer;
        bool headerLength;
    };
    const Case cases[] {
        {"recorder.webm", {"-f", "webm", "-live", "1", "-cluster_time_limit", "1000"}, false},
        {"finished.webm", {"-f", "webm"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString file = m_temp.filePath(c.name);
        ASSERT_EQ(runTool(QStringLiteral("ffmpeg"), QStringList {"-v", "error", "-y"} + sources
                                                        + QStringList {"-fps_mode", "vfr", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                                                                       "libopus"}
                                                        + c.muxer + QStringList {file}),
                  QString());
        QProcess header;
        header.start(tools.ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
        ASSERT_TRUE(header.waitForFinished(60000));
        EXPECT_EQ(header.readAll().trimmed() == "N/A", !c.headerLength);

        const MediaProbe probe = testing::await(probeMedia(tools, file), 60000);
        ASSERT_TRUE(probe.duration);
        EXPECT_NEAR(*probe.duration, 8.5, 0.05);
        ASSERT_TRUE(probe.video);
    }
}

// Covers as users get them: a 600x600 picture muxed as a plain video stream of one frame before
// the 320x240 video, by ffmpeg and by mkvmerge, and the same picture with the attached-picture flag.
TEST_F(ProbeRun, RealFfprobeFindsTheVideoBehindACover)
{
    const QString mkvmerge = QStandardPaths::findExecutable(QStringLiteral("mkvmerge"));
    if (mkvmerge.isEmpty())
        GTEST_SKIP() << "mkvtoolnix is not installed";
    const QString jpeg = m_temp.filePath(QStringLiteral("cover.jpg"));
    const QString png = m_temp.filePath(QStringLiteral("cover.png"));
    for (const QString& picture : {jpeg, png})
        ASSERT_EQ(runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=red:size=600x600",
                                                    "-frames:v", "1", picture}),
                  QString());
    const QStringList sources {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                               "sine=duration=2"};
    const QStringList coverFirst {"-map", "0", "-map", "1", "-map", "2", "-c:v:1", "libx264", "-c:a", "aac"};
    struct Case {
        QString name;
        QStringList args; // empty: mkvmerge's copy of the Matroska case
        QString codec;
        int width;
        int streamIndex;
        int ordinal;
    };
    const std::vector<Case> cases {
        {"plain.mp4", QStringList {"-i", jpeg} + sources + coverFirst + QStringList {"-c:v:0", "mjpeg"}, "h264", 320, 1, 2},
        {"plain.mov", QStringList {"-i", jpeg} + sources + coverFirst + QStringList {"-c:v:0", "mjpeg"}, "h264", 320, 1, 2},
        {"plain.mkv", QStringList {"-i", png} + sources + coverFirst + QStringList {"-c:v:0", "png"}, "h264", 320, 1, 2},
        {"mkvmerge.mkv", {}, "h264", 320, 1, 2},
        {"attached.mp4",
         QStringList {"-i", png} + sources
             + QStringList {"-map", "0", "-map", "1", "-map", "2", "-c:v:0", "png", "-disposition:v:0", "attached_pic",
                            "-c:v:1", "libx264", "-c:a", "aac"},
         "h264", 320, 0, 1}, // the muxer puts the attached picture last
        {"cover and sound.mp4",
         QStringList {"-i", jpeg, "-f", "lavfi", "-i", "sine=duration=2", "-map", "0", "-map", "1", "-c:v", "mjpeg",
                      "-c:a", "aac"},
         "mjpeg", 600, 0, 1},
    };
    MediaTools tools;
    tools.ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString file = m_temp.filePath(c.name);
        if (c.args.isEmpty())
            ASSERT_EQ(runTool(mkvmerge, {"-q", "-o", file, m_temp.filePath(QStringLiteral("plain.mkv"))}), QString());
        else
            ASSERT_EQ(runTool(QStringLiteral("ffmpeg"), QStringList {"-v", "error", "-y"} + c.args + QStringList {file}),
                      QString());
        const MediaProbe probe = testing::await(probeMedia(tools, file), 60000);
        ASSERT_TRUE(probe.video);
        EXPECT_EQ(probe.video->codec, c.codec);
        EXPECT_EQ(probe.video->width, c.width);
        EXPECT_EQ(probe.video->streamIndex, c.streamIndex);
        EXPECT_EQ(probe.video->ordinal, c.ordinal);
    }
}

} // namespace
} // namespace vantrel::media
