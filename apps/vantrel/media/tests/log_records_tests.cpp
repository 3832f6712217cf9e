#include "media/probe/media_probe.h"
#include "media/probe/sidecar_subtitles.h"
#include "media/tools/tools_notifier.h"
#include "media/tools/tools_search.h"

#include "diagnostics/testing/log_capture.h"

#include "fake_tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel::media {
namespace {

using Json = nlohmann::ordered_json;
using testing::await;
using testing::writeFakeTools;
using testing::writeScript;

// The records this folder writes, read back from a log of the test's own.
class MediaLog : public ::testing::Test
{
protected:
    std::vector<Json> records(const char* op) const { return m_log.records(QString::fromUtf8(op)); }

    ToolsSearchEnv env(const QString& pathValue, std::optional<QString> stored)
    {
        ToolsSearchEnv e;
        e.readToolsFolder = [stored] { return QtFuture::makeReadyFuture(stored); };
        e.storeToolsFolder = [](const QString&) { return QtFuture::makeReadyFuture(true); };
        e.ownFolders = [] { return QStringList{QStringLiteral("/nowhere/own")}; };
        e.wingetFolders = [] { return QStringList(); };
        e.pathValue = pathValue;
        e.notifier = &m_notifier;
        return e;
    }

    diagnostics::testing::LogCapture m_log;
    QTemporaryDir m_temp;
    ToolsNotifier m_notifier;
};

TEST_F(MediaLog, SearchRecordsTellWhereAndWhat)
{
    await(findMediaTools(env(QStringLiteral("/nowhere/a:/nowhere/b"), QString())));
    const QString tools = m_temp.filePath(QStringLiteral("tools"));
    writeFakeTools(tools, testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 6"), 0,
                                                  QStringLiteral(" V..... libx264 a\n V..... h264_vaapi b\n V..... libopenh264 c")));
    await(findMediaTools(env(tools, std::nullopt)));
    await(useToolsFolder(tools, env(QString(), std::nullopt)));

    const auto found = records("tools.find");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["level"], "WARN");
    EXPECT_EQ(found[0]["msg"], "ffmpeg не найден");
    EXPECT_EQ(found[0]["data"].dump(),
              R"({"settings_dir":true,"searched":3,"path_dirs":2,"own_dirs":1,"winget_dirs":0})");
    EXPECT_EQ(found[1]["level"], "INFO");
    EXPECT_EQ(found[1]["msg"], "ffmpeg найден");
    EXPECT_EQ(found[1]["data"]["found_in"], "path");
    EXPECT_EQ(found[1]["data"]["encoders"].dump(), R"(["h264_vaapi","libopenh264","libx264"])");
    EXPECT_EQ(found[1]["data"]["h264_encoder"], "libx264");
    EXPECT_EQ(found[2]["msg"], "Папка ffmpeg указана человеком");
    EXPECT_EQ(found[2]["data"]["h264_encoder"], "libx264");
}

TEST_F(MediaLog, ProbeAndSidecarRecordsCarryTheirFigures)
{
    MediaTools tools;
    tools.ffprobe = writeScript(m_temp.path(), QStringLiteral("ffprobe"), QStringLiteral(R"(cat <<'EOF'
{"streams": [{"codec_type": "video", "codec_name": "h264", "avg_frame_rate": "30000/1001"},
             {"codec_type": "audio"}, {"codec_type": "subtitle", "codec_name": "subrip"},
             {"codec_type": "subtitle", "codec_name": "dvd_subtitle"}],
 "format": {"format_name": "mov,mp4", "duration": "62.5", "start_time": "0.5"}}
EOF)"));
    const QString video = m_temp.filePath(QStringLiteral("Clip.MP4"));
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    await(probeMedia(tools, video));

    const auto probed = records("media.probe");
    ASSERT_EQ(probed.size(), 1u);
    Json data = probed[0]["data"];
    ASSERT_TRUE(data.contains("ms"));
    data.erase("ms");
    EXPECT_EQ(data.dump(), R"({"ext":".mp4","bytes":5,"format":"mov,mp4","duration_s":63,"start_time":0.5,)"
                           R"("video_codec":"h264","fps":29.97,"audio_tracks":1,"subtitle_tracks":2,"text_subtitles":1})");

    tools.ffprobe = writeScript(m_temp.path(), QStringLiteral("bad"), QStringLiteral("exit 2"));
    QFuture<MediaProbe> failed = probeMedia(tools, video);
    ASSERT_TRUE(testing::finishes(failed));
    const auto warned = records("media.probe");
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[1]["level"], "WARN");
    EXPECT_EQ(warned[1]["data"].dump(), R"({"code":2,"ext":".mp4","error":""})") << "ffprobe said nothing";

    writeScript(m_temp.path(), QStringLiteral("clip.srt"), QString());
    EXPECT_EQ(listSidecarSubtitles(video).size(), 1u);
    listSidecarSubtitles(m_temp.filePath(QStringLiteral("ffprobe/x.mp4")));
    const auto sidecar = records("media.sidecar");
    ASSERT_EQ(sidecar.size(), 2u);
    EXPECT_EQ(sidecar[0]["data"].dump(), R"({"count":1})");
    EXPECT_EQ(sidecar[1]["level"], "WARN");
    EXPECT_EQ(sidecar[1]["msg"], "Папка видео не читается");
    EXPECT_EQ(sidecar[1]["data"]["error"], "Not a directory");
}

} // namespace
} // namespace vantrel::media
