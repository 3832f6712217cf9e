#include "media/player/mpv_player.h"
#include "media/player/player_session.h"
#include "media/player/video_view.h"
#include "media/probe/media_probe.h"

#include "diagnostics/testing/log_capture.h"
#include "test_event_loop.h"

#include <QFile>
#include <QStandardPaths>
#include <QtEndian>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace vantrel::media {
namespace {

using vantrel::testing::waitUntil;

// libmpv runs threads of its own; on a loaded machine they may be slow to start.
constexpr int kPatient = 60000;

// 4 s at 25 fps, 320x240, two audio tracks; made by the real ffmpeg.
QString makeVideo(const QString& folder)
{
    const QString path = folder + QStringLiteral("/два звука.mkv");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-f", "lavfi", "-i",
                  "sine=frequency=880:duration=4", "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-g", "25",
                  "-c:a", "flac", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        ADD_FAILURE() << "ffmpeg: " << ffmpeg.readAll().toStdString();
    return path;
}

// Runs the real ffmpeg; an empty result means it worked.
QString runFfmpeg(const QStringList& args)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList {"-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg: ") + QString::fromUtf8(ffmpeg.readAll());
    return {};
}

// Where the video's first frame lies on the player's time line, which starts with the earliest
// stream; none when ffprobe cannot tell.
std::optional<double> firstFrameTime(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=start_time:format=start_time", "-of", "default=nw=1:nk=1", path});
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitStatus() != QProcess::NormalExit || ffprobe.exitCode() != 0)
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The stream first (MPEG-TS repeats it for its program), the file's last.
    bool videoOk = false, fileOk = false;
    const double video = lines.value(0).toDouble(&videoOk);
    const double file = lines.value(lines.size() - 1).toDouble(&fileOk);
    if (lines.size() < 2 || !videoOk || !fileOk)
        return std::nullopt;
    return video - file;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The shared await fails the test at once when the time is up, where result() would block.
template <typename T>
T awaitResult(const QFuture<T>& future)
{
    return vantrel::testing::awaitResult(future, kPatient);
}

void awaitDone(const QFuture<void>& future)
{
    vantrel::testing::awaitResult(future, kPatient);
}

// Bright pixels of testsrc's pattern; a frame of black has none.
int brightPixels(const QImage& image)
{
    int bright = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            bright += qGray(image.pixel(x, y)) > 64;
    return bright;
}

TEST(MpvPlayer, PlaysStepsAndRendersARealVideoHeadless)
{
    diagnostics::testing::LogCapture log;
    QTemporaryDir temp;
    const QString path = makeVideo(temp.path());

    PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
    VideoView view(session.controller());
    view.resize(480, 240); // wider than the picture: bars left and right
    view.show();

    session.open(path, 2, true);
    Player& player = session.player();
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("player.track")).empty(); }, kPatient));
    EXPECT_EQ(player.state().tracks.currentAudio, "2");
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("player.video"), QStringLiteral("Картинка пошла")).empty(); }, kPatient));
    EXPECT_EQ(player.state().width, 320);
    EXPECT_EQ(player.state().height, 240);
    EXPECT_EQ(log.records(QStringLiteral("player.video"))[0]["data"]["height"], 240);
    EXPECT_NEAR(double(player.state().duration) / 1e6, 4.0, 0.1);
    EXPECT_FALSE(player.state().playing);
    EXPECT_EQ(player.state().tracks.audio.size(), 4); // auto, no, 1, 2
    const auto track = log.records(QStringLiteral("player.track"));
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0]["data"]["audio_ordinal"], 2);

    // A frame, fitted into the view's size with its aspect kept, is there to be painted.
    VideoController* controller = session.controller();
    ASSERT_TRUE(waitUntil([&] { return brightPixels(controller->frame()) > 0; }, kPatient))
        << controller->framesRendered() << " frames, the last " << controller->frame().width() << "x"
        << controller->frame().height();
    const QImage frame = controller->frame();
    EXPECT_EQ(frame.size(), QSize(480, 240));
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);
    EXPECT_EQ(frame.bytesPerLine() % 64, 0);
    EXPECT_EQ(brightPixels(frame.copy(0, 0, 78, 240)), 0);
    EXPECT_EQ(brightPixels(frame.copy(402, 0, 78, 240)), 0);
    EXPECT_GT(brightPixels(frame.copy(80, 0, 320, 240)), 100);
    EXPECT_GT(brightPixels(view.grab().toImage()), 100);

    // Exact frame steps from the start.
    EXPECT_EQ(awaitResult(session.positionSeconds()), 0.0);
    session.frameStep(true);
    ASSERT_TRUE(waitUntil([&] { return player.state().position == 40'000; }, kPatient));
    EXPECT_EQ(awaitResult(session.positionSeconds()), 0.04);
    session.frameStep(false);
    ASSERT_TRUE(waitUntil([&] { return player.state().position == 0; }, kPatient));

    // A range plays and pauses inside its window.
    bool played = false;
    QObject::connect(&session, &PlayerSession::playingChanged, [&](bool playing) { played = played || playing; });
    session.playRange(1.0, 1.5);
    ASSERT_TRUE(waitUntil([&] { return played && !session.isPlaying(); }, kPatient));
    const std::optional<double> stoppedAt = awaitResult(session.positionSeconds());
    ASSERT_TRUE(stoppedAt);
    EXPECT_GE(*stoppedAt, 1.5);
    EXPECT_LE(*stoppedAt, 3.5);

    // Past the end the file stays loaded, on its last frame.
    awaitDone(session.seek(100));
    ASSERT_TRUE(waitUntil([&] { return player.state().position > 3'500'000; }, kPatient));
    const std::optional<double> atEnd = awaitResult(session.positionSeconds());
    ASSERT_TRUE(atEnd);
    EXPECT_GT(*atEnd, 3.5);
    EXPECT_EQ(player.state().width, 320);
    EXPECT_TRUE(log.records(QStringLiteral("player.error")).empty());

    awaitDone(session.dispose());
    EXPECT_TRUE(session.isDisposed());
    EXPECT_EQ(awaitResult(session.positionSeconds()), std::nullopt);
    session.seek(1);
    EXPECT_TRUE(log.records(QStringLiteral("player.video"), QStringLiteral("Картинка не пошла — открываю заново")).empty());
}

TEST(MpvPlayer, AFrameTheBusyWindowCameLateForIsStillShown)
{
    diagnostics::testing::LogCapture log;
    QTemporaryDir temp;
    const QString path = makeVideo(temp.path());
    std::unique_ptr<Player> player = createMpvPlayer({QStringLiteral("null")});
    VideoController* controller = player->videoController();
    controller->setTargetSize(QSize(320, 240));
    const QFuture<void> opened = player->open(path);
    // The window thread is held up while the paused file shows its first frame, longer than
    // libmpv waits for it to be taken.
    QThread::msleep(1500);
    ASSERT_TRUE(waitUntil([&] { return opened.isFinished(); }, kPatient));
    ASSERT_TRUE(waitUntil([&] { return brightPixels(controller->frame()) > 100; }, kPatient))
        << controller->framesRendered() << " frames";
    awaitDone(player->dispose());
}

// The phrase list is the only text: a subtitle file beside the video and a subtitle track
// inside it are both left undrawn. The video is black, so any bright pixel is a letter.
TEST(MpvPlayer, DrawsNoSubtitlesBesideOrInsideTheVideo)
{
    const QByteArray srt = "1\n00:00:00,000 --> 00:00:04,000\nБОЛЬШИЕ БУКВЫ ПОВЕРХ КАРТИНКИ\nИ ЕЩЁ СТРОКА\n";
    const QStringList black {"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=25:duration=4"};
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "inside" : "beside");
        QTemporaryDir temp;
        const QString subtitles = temp.filePath(inside ? QStringLiteral("track.srt") : QStringLiteral("фильм.srt"));
        writeFile(subtitles, srt);
        const QString path = temp.filePath(QStringLiteral("фильм.mkv"));
        const QStringList codec {"-c:v", "mpeg4", "-g", "25"};
        ASSERT_EQ(runFfmpeg(inside ? black + QStringList {"-i", subtitles, "-map", "0", "-map", "1", "-c:s", "srt",
                                                          "-disposition:s:0", "default"} + codec + QStringList {path}
                                   : black + codec + QStringList {path}),
                  QString());

        diagnostics::testing::LogCapture log;
        PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
        VideoController* controller = session.controller();
        controller->setTargetSize(QSize(320, 240));
        int brightest = 0;
        QObject::connect(controller, &VideoController::frameChanged,
                         [&] { brightest = std::max(brightest, brightPixels(controller->frame())); });
        session.open(path, std::nullopt, true);
        Player& player = session.player();
        ASSERT_TRUE(waitUntil([&] { return player.state().width == 320; }, kPatient));
        // Frames from inside the subtitle's time, each drawn after its seek.
        for (const qint64 at : {2'000'000, 3'000'000}) {
            const int rendered = controller->framesRendered();
            awaitDone(session.seek(double(at) / 1e6));
            ASSERT_TRUE(waitUntil([&] { return player.state().position == at && controller->framesRendered() > rendered; },
                                  kPatient));
        }
        EXPECT_EQ(brightest, 0);
        awaitDone(session.dispose());
    }
}

// A black 600x600 cover muxed as a plain one-frame stream before the 320x240 video: the session
// names the video's track, so the picture is the video and not the cover.
TEST(MpvPlayer, ShowsTheNamedVideoTrackAndNotACoverMuxedBeforeIt)
{
    QTemporaryDir temp;
    const QString cover = temp.filePath(QStringLiteral("cover.jpg"));
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "color=c=black:size=600x600", "-frames:v", "1", cover}), QString());
    const QString path = temp.filePath(QStringLiteral("с обложкой.mp4"));
    ASSERT_EQ(runFfmpeg({"-i", cover, "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-map", "0",
                         "-map", "1", "-c:v:0", "mjpeg", "-c:v:1", "mpeg4", path}),
              QString());

    diagnostics::testing::LogCapture log;
    PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
    VideoController* controller = session.controller();
    controller->setTargetSize(QSize(320, 240));
    session.open(path, std::nullopt, true, 2);
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("player.video"), QStringLiteral("Картинка пошла")).empty(); }, kPatient));
    EXPECT_EQ(session.player().state().width, 320);
    EXPECT_EQ(session.player().state().height, 240);
    ASSERT_TRUE(waitUntil([&] { return brightPixels(controller->frame()) > 100; }, kPatient))
        << controller->framesRendered() << " frames";
    awaitDone(session.dispose());
}

enum class Shade { Black, Red, Green, Blue, White };

Shade shadeOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r > 160 && g > 160 && b > 160)
        return Shade::White;
    if (r > 128 && g < 96 && b < 96)
        return Shade::Red;
    if (g > 128 && r < 96 && b < 96)
        return Shade::Green;
    if (b > 128 && r < 96 && g < 96)
        return Shade::Blue;
    return Shade::Black;
}

// The part of a frame that is not black bars.
QRect pictureBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 24)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The shades at the middles of the picture's four quarters: top left, top right, bottom left, bottom right.
std::array<Shade, 4> quarters(const QImage& image, const QRect& box)
{
    const auto at = [&](int qx, int qy) {
        return shadeOf(image.pixel(box.x() + box.width() * (1 + 2 * qx) / 4, box.y() + box.height() * (1 + 2 * qy) / 4));
    };
    return {at(0, 0), at(1, 0), at(0, 1), at(1, 1)};
}

// A phone's upright video: the picture stored lying, with the turn in the display matrix. The
// quarters are coloured, so the turn and its direction show; what ffmpeg's own decoding turns it
// into is the upright picture.
TEST(MpvPlayer, ShowsATurnedVideoUprightAtEverySizeOfTheView)
{
    QTemporaryDir temp;
    const QString lying = temp.filePath(QStringLiteral("lying.mp4"));
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i",
                         "color=c=black:size=320x180:rate=25:duration=2,"
                         "drawbox=x=0:y=0:w=160:h=90:c=red:t=fill,drawbox=x=160:y=0:w=160:h=90:c=lime:t=fill,"
                         "drawbox=x=0:y=90:w=160:h=90:c=blue:t=fill,drawbox=x=160:y=90:w=160:h=90:c=white:t=fill",
                         "-c:v", "mpeg4", "-q:v", "2", lying}),
              QString());
    for (const int turn : {90, 270, 180}) {
        SCOPED_TRACE(turn);
        const QString path = temp.filePath(QStringLiteral("turned %1.mp4").arg(turn));
        ASSERT_EQ(runFfmpeg({"-i", lying, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(turn), path}),
                  QString());
        const QString still = temp.filePath(QStringLiteral("upright %1.png").arg(turn));
        ASSERT_EQ(runFfmpeg({"-i", path, "-frames:v", "1", still}), QString());
        const QImage upright(still);
        ASSERT_EQ(upright.size(), turn == 180 ? QSize(320, 180) : QSize(180, 320));
        const std::array<Shade, 4> expected = quarters(upright, upright.rect());

        diagnostics::testing::LogCapture log;
        PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
        VideoController* controller = session.controller();
        controller->setTargetSize(QSize(320, 240));
        session.open(path, std::nullopt, true);
        for (const QSize size : {QSize(320, 240), QSize(640, 360), QSize(180, 320), QSize(250, 250), QSize(97, 61),
                                 QSize(1, 1)}) {
            SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
            controller->setTargetSize(size);
            const QSize drawn = size.width() < 2 ? QSize(64, 36) : size;
            QRect box;
            ASSERT_TRUE(waitUntil(
                [&] {
                    const QImage frame = controller->frame();
                    if (frame.size() != drawn)
                        return false;
                    box = pictureBox(frame);
                    return !box.isEmpty() && quarters(frame, box) == expected;
                },
                kPatient))
                << controller->framesRendered() << " frames, the last " << controller->frame().width() << "x"
                << controller->frame().height() << ", the picture " << box.width() << "x" << box.height();
            if (turn == 180)
                EXPECT_GT(box.width(), box.height());
            else
                EXPECT_GT(box.height(), box.width());
        }
        awaitDone(session.dispose());
    }
}

// The position once the picture has landed and stays: while libmpv seeks, time-pos reads as the
// target, and the two reads around "seeking" agree only after the seek.
std::optional<double> settledPosition(PlayerSession& session)
{
    const std::optional<double> before = awaitResult(session.positionSeconds());
    const QString seeking = awaitResult(session.player().raw()->rawProperty(QStringLiteral("seeking")));
    const std::optional<double> after = awaitResult(session.positionSeconds());
    if (seeking != QLatin1String("no") || before != after)
        return std::nullopt;
    return after;
}

// The media kit's frame numbers: four rings from the centre out hold the frame index n in base 8
// (luma 16 + 28 x digit), drawn at 80x45 and scaled up without smoothing to 160x90 (or to the
// size given).
QString ringSource(int rate, int seconds, const char* size = "160:90")
{
    return QStringLiteral("color=c=black:s=80x45:r=%1:d=%2,format=yuv420p,"
                          "geq=lum='st(0,max(abs(X-W/2)/(W/2),abs(Y-H/2)/(H/2)));st(1,min(floor(ld(0)*5),4));"
                          "if(eq(ld(1),4),16,16+28*mod(floor(N/pow(8,ld(1))),8))':cb=128:cr=128,"
                          "scale=%3:flags=neighbor")
        .arg(rate)
        .arg(seconds)
        .arg(QLatin1String(size));
}

// The frame index a picture of ringSource shows, read at the middle of each ring on four sides;
// none for a picture that is not one of them whole (a grey or smeared one).
std::optional<int> ringFrame(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    int frame = 0;
    for (int ring = 0; ring < 4; ++ring) {
        const double d = (0.1 + 0.2 * ring) / 2;
        std::optional<int> digit;
        for (const QPointF at : {QPointF(0.5 + d, 0.5), QPointF(0.5 - d, 0.5), QPointF(0.5, 0.5 + d), QPointF(0.5, 0.5 - d)}) {
            const QRgb pixel = image.pixel(int(at.x() * image.width()), int(at.y() * image.height()));
            const double value = (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0 / (28.0 * 255.0 / 219.0);
            const int rounded = int(std::lround(value));
            if (std::abs(value - rounded) > 0.3 || rounded > 7 || (digit && *digit != rounded))
                return std::nullopt;
            digit = rounded;
        }
        frame += *digit << (3 * ring);
    }
    return frame;
}

// Exact seeks show the source's picture at their time, as ffmpeg decodes it: the first frame at
// or after the target, within a frame; where no picture lies between (a screen recording that
// writes one only when the screen changes), the picture before, as the screen showed it then, at
// the position asked for.
// In MPEG-TS and M2TS the demuxer finds a time by bisection and decoding starts where it lands:
// H.264 and MPEG-2 show nothing until the next keyframe, HEVC shows pictures decoded without
// their references; past the last keyframe no picture is decoded, and time-pos is the audio's.
// Keyframes may lie 20 s apart. The seek's future completes on the landing, so the position and
// the picture read then are final.
TEST(MpvPlayer, ExactSeeksLandWithinAFrameInEveryContainer)
{
    struct Phrase {
        double from, to;
    };
    struct Case {
        const char* name;
        QStringList video; // the encoder's arguments
        QStringList muxer;
        std::vector<double> targets;
        std::optional<Phrase> phrase = Phrase {5.5, 5.8}; // played first thing
        int rate = 25;
        int seconds = 15;
        const char* pictures = nullptr; // the select filter of a recorder that writes changes only
    };
    const QStringList mpeg2 {"-c:v", "mpeg2video", "-q:v", "2", "-bf", "2", "-g"};
    const QStringList hevc {"-c:v", "libx265", "-x265-params", "keyint=60:min-keyint=60:open-gop=0:log-level=error"};
    const std::vector<double> targets {1.02, 12.3, 5.5, 12.3, 7.96};
    const Case cases[] = {
        {"record.ts", mpeg2 + QStringList {"50"}, {"-f", "mpegts"}, targets},
        {"record.m2ts", mpeg2 + QStringList {"50"}, {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}, targets},
        {"long gop.ts", mpeg2 + QStringList {"250"}, {"-f", "mpegts"}, targets},
        // The margin is still the first one when a seek goes past the last keyframe (10 s).
        {"tail of a long gop.ts", mpeg2 + QStringList {"250"}, {"-f", "mpegts"}, targets, std::nullopt},
        {"record.mpg", mpeg2 + QStringList {"50"}, {"-f", "vob"}, targets},
        {"record.mkv", mpeg2 + QStringList {"50"}, {}, targets},
        {"hevc broadcast.ts", hevc, {"-f", "mpegts"}, {5.5, 15.2, 9.36, 1.02}, Phrase {5.5, 5.8}, 30, 16},
        {"hevc.mp4", hevc + QStringList {"-tag:v", "hvc1"}, {}, {5.5, 15.2, 9.36}, std::nullopt, 30, 16},
        {"sparse keyframes.ts", {"-c:v", "libx264", "-x264-params", "keyint=600:min-keyint=600:scenecut=0"}, {"-f", "mpegts"},
         {16.5, 19.9, 5.5, 21.0}, Phrase {16.5, 16.8}, 30, 25},
        // Pictures at 12.0 and 13.5 s and none between; 10.0 to 10.233 s one each frame.
        {"screen recording.mp4", {"-c:v", "libx264", "-x264-params", "keyint=30", "-fps_mode", "vfr"}, {},
         {13.2, 10.1, 12.3, 4.0, 13.5}, Phrase {12.3, 12.6}, 30, 16, "lt(mod(n\\,150)\\,8)+eq(mod(n\\,45)\\,0)"},
    };
    QTemporaryDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = temp.filePath(QString::fromUtf8(c.name));
        const QStringList select = c.pictures ? QStringList {"-vf", QStringLiteral("select='%1'").arg(QLatin1String(c.pictures))}
                                              : QStringList {};
        ASSERT_EQ(runFfmpeg(QStringList {"-f", "lavfi", "-i", ringSource(c.rate, c.seconds), "-f", "lavfi", "-i",
                                         QStringLiteral("sine=frequency=440:duration=%1").arg(c.seconds)}
                            + select + c.video + QStringList {"-c:a", "mp2"} + c.muxer + QStringList {path}),
                  QString());
        const double frame = 1.0 / c.rate;
        const auto isPicture = [&](int n) {
            return n >= 0 && n < c.rate * c.seconds && (!c.pictures || n % 150 < 8 || n % 45 == 0);
        };
        diagnostics::testing::LogCapture log;
        PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
        VideoController* controller = session.controller();
        controller->setTargetSize(QSize(160, 90));
        // Matroska is read by libmpv's own demuxer, on a time line of its own that starts at the
        // first frame; the others by FFmpeg's, as ffprobe reads them.
        const std::optional<double> firstFrame = path.endsWith(QLatin1String(".mkv")) ? 0.0 : firstFrameTime(path);
        ASSERT_TRUE(firstFrame) << "ffprobe";
        // The source frame a time shows: the last picture at or before it.
        const auto pictureAt = [&](double seconds) {
            int n = int(std::floor((seconds - *firstFrame) / frame + 0.01));
            while (n > 0 && !isPicture(n))
                --n;
            return n;
        };
        const auto pictureTime = [&](int n) { return *firstFrame + n * frame; };
        // The picture landed on: the one at the target, or the next one where it is a frame away.
        // Between pictures further apart the position is the target's.
        const auto expectLanding = [&](double target, double landed) {
            const int before = pictureAt(target);
            const bool next = isPicture(before + 1) && pictureTime(before + 1) <= target + frame + 0.002;
            const int shown = std::abs(landed - pictureTime(before)) <= 0.002 || !next ? before : before + 1;
            const bool gap = c.pictures && !next && pictureTime(before) < target - 0.006;
            EXPECT_NEAR(landed, gap ? target : pictureTime(shown), 0.002) << "target " << target;
            EXPECT_LE(landed, target + frame + 0.002);
            std::optional<int> drawn;
            EXPECT_TRUE(waitUntil([&] { return (drawn = ringFrame(controller->frame())) == shown; }, kPatient))
                << "shows " << (drawn ? QString::number(*drawn).toStdString() : std::string("no whole picture"))
                << " for frame " << shown << " at " << pictureTime(shown);
        };
        awaitDone(session.open(path, 1, true));
        if (c.phrase) {
            // A phrase played first thing starts by its own start (on its picture, or the one
            // before where none lies between) and plays to its end, not ended at once by a
            // landing past it.
            bool played = false;
            std::optional<qint64> startedAt;
            QFuture<QString> playingFrom; // where the player plays from, read as it starts
            const auto watch = QObject::connect(&session, &PlayerSession::playingChanged, [&](bool playing) {
                played = played || playing;
                if (playing && !startedAt) {
                    startedAt = session.player().state().position;
                    playingFrom = session.player().raw()->rawProperty(QStringLiteral("time-pos"));
                }
            });
            session.playRange(c.phrase->from, c.phrase->to);
            ASSERT_TRUE(waitUntil([&] { return played && !session.isPlaying(); }, kPatient));
            QObject::disconnect(watch);
            ASSERT_TRUE(startedAt);
            EXPECT_GE(double(*startedAt) / 1e6, pictureTime(pictureAt(c.phrase->from)) - 0.001);
            EXPECT_LE(double(*startedAt) / 1e6, c.phrase->from + frame + 0.002);
            // Read a moment later: where the pictures come every frame, playback has gone on.
            const double from = awaitResult(playingFrom).toDouble();
            EXPECT_GE(from, pictureTime(pictureAt(c.phrase->from)) - 0.001);
            EXPECT_LE(from, c.phrase->from + (c.pictures ? frame + 0.002 : 1.0));
            std::optional<double> stopped;
            ASSERT_TRUE(waitUntil([&] { return (stopped = settledPosition(session)).has_value(); }, kPatient));
            // Where the picture stands still, the sound tells where playback stopped.
            const double heard = c.pictures
                                     ? awaitResult(session.player().raw()->rawProperty(QStringLiteral("audio-pts"))).toDouble()
                                     : *stopped;
            EXPECT_GE(heard, c.phrase->to);
            EXPECT_LE(heard, c.phrase->to + 2.0);
        }
        for (const double target : c.targets) {
            SCOPED_TRACE(target);
            awaitDone(session.seek(target));
            const std::optional<double> landed = settledPosition(session);
            ASSERT_TRUE(landed) << "still seeking";
            expectLanding(target, *landed);
        }
        awaitDone(session.dispose());
    }
}

// A screen recording with a minute between two pictures (frames 0-7, then 1800 and 2000 of 30 fps).
// After a seek the position told is the time asked for, and the picture shown the last one at or
// before it; a phrase in the gap sounds from its own start to its end, and one that reaches the
// next picture shows it there.
// A screen recording with sound and pictures at frames 0-7, 1800 and 2000 of 30 fps.
QString makeScreenGap(const QTemporaryDir& temp)
{
    const QString path = temp.filePath(QStringLiteral("screen gap.mp4"));
    EXPECT_EQ(runFfmpeg({"-f", "lavfi", "-i", ringSource(30, 70, "640:360"), "-f", "lavfi", "-i", "sine=frequency=440:duration=70", "-vf",
                         "select='lt(n\\,8)+eq(n\\,1800)+eq(n\\,2000)'", "-fps_mode", "vfr", "-c:v", "libx264", "-x264-params",
                         "keyint=30:scenecut=0", "-c:a", "aac", path}),
              QString());
    return path;
}

// Phrases in its gap: one inside it, one that reaches the next picture (first and last frame shown).
struct GapPhrase
{
    double from, to;
    std::optional<int> firstFrame;
    int lastFrame;
};
constexpr GapPhrase kGapPhrases[] = {{50.0, 50.5, 7, 7}, {59.7, 60.3, 7, 1800}};

// Waits for the picture of a frame of ringSource.
void expectShown(VideoController* controller, int frame)
{
    std::optional<int> drawn;
    EXPECT_TRUE(waitUntil([&] { return (drawn = ringFrame(controller->frame())) == frame; }, kPatient))
        << "shows " << (drawn ? QString::number(*drawn).toStdString() : std::string("no whole picture")) << " for frame "
        << frame;
}

TEST(MpvPlayer, BetweenDistantPicturesTheTimeAskedForIsThePositionAndThePictureIsTheOneBefore)
{
    QTemporaryDir temp;
    const QString path = makeScreenGap(temp);
    ASSERT_FALSE(::testing::Test::HasFailure());
    struct Seek {
        double target;
        int frame; // the picture shown
        double position;
    };
    const Seek seeks[] = {{50.0, 7, 50.0}, {0.1, 3, 0.1}, {60.0, 1800, 60.0}, {30.5, 7, 30.5}, {66.9, 2000, 66.9}, {2.0, 7, 2.0}};
    {
        diagnostics::testing::LogCapture log;
        PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
        VideoController* controller = session.controller();
        controller->setTargetSize(QSize(160, 90));
        awaitDone(session.open(path, 1, true));
        for (const Seek& seek : seeks) {
            SCOPED_TRACE(seek.target);
            awaitDone(session.seek(seek.target));
            const std::optional<double> landed = settledPosition(session);
            ASSERT_TRUE(landed) << "still seeking";
            EXPECT_NEAR(*landed, seek.position, 0.002);
            EXPECT_NEAR(double(session.player().state().position) / 1e6, seek.position, 0.002);
            expectShown(controller, seek.frame);
        }
        for (const GapPhrase& phrase : kGapPhrases) {
            SCOPED_TRACE(phrase.from);
            bool played = false;
            std::optional<qint64> startedAt;
            const auto watch = QObject::connect(&session, &PlayerSession::playingChanged, [&](bool playing) {
                played = played || playing;
                if (playing && !startedAt)
                    startedAt = session.player().state().position;
            });
            session.playRange(phrase.from, phrase.to);
            if (phrase.firstFrame)
                expectShown(controller, *phrase.firstFrame);
            ASSERT_TRUE(waitUntil([&] { return played; }, kPatient));
            // Where the sound plays from: its first position once it has one.
            std::optional<double> soundFrom;
            ASSERT_TRUE(waitUntil(
                [&] {
                    bool ok = false;
                    const double at = awaitResult(session.player().raw()->rawProperty(QStringLiteral("audio-pts"))).toDouble(&ok);
                    if (ok)
                        soundFrom = at;
                    return ok || !session.isPlaying();
                },
                kPatient));
            ASSERT_TRUE(waitUntil([&] { return !session.isPlaying(); }, kPatient));
            QObject::disconnect(watch);
            ASSERT_TRUE(startedAt);
            EXPECT_NEAR(double(*startedAt) / 1e6, phrase.from, 0.002);
            ASSERT_TRUE(soundFrom);
            EXPECT_GE(*soundFrom, phrase.from - 0.05);
            EXPECT_LT(*soundFrom, phrase.to);
            const double heard = awaitResult(session.player().raw()->rawProperty(QStringLiteral("audio-pts"))).toDouble();
            EXPECT_GE(heard, phrase.to);
            EXPECT_LE(heard, phrase.to + 2.0);
            expectShown(controller, phrase.lastFrame);
        }
        awaitDone(session.dispose());
    }
}

// The same recording where no sound plays: no audio device can be opened, or the sound is off.
// The position told is still the time asked for and the picture the one before it, and playing
// from inside the gap moves the position on with the clock and stops at the phrase's end.
TEST(MpvPlayer, BetweenDistantPicturesWithoutSoundThePositionIsTheTimeAskedForAndPlaysOn)
{
    QTemporaryDir temp;
    const QString path = makeScreenGap(temp);
    ASSERT_FALSE(::testing::Test::HasFailure());
    struct Case {
        const char* name;
        bool noDevice; // else the sound is turned off
    };
    for (const Case c : {Case {"no audio device", true}, Case {"sound off", false}}) {
        SCOPED_TRACE(c.name);
        diagnostics::testing::LogCapture log;
        PlayerSession session(createMpvPlayer({c.noDevice ? QStringLiteral("pcm") : QStringLiteral("null")}), PlayerClock::system());
        bool noDevice = false;
        QObject::connect(&session, &PlayerSession::noAudioDevice, [&] { noDevice = true; });
        VideoController* controller = session.controller();
        controller->setTargetSize(QSize(160, 90));
        if (c.noDevice) {
            awaitDone(session.player().raw()->setRawProperty(QStringLiteral("ao-pcm-file"),
                                                              temp.filePath(QStringLiteral("нет/звук.wav"))));
            awaitDone(session.open(path, 1, true));
            ASSERT_TRUE(waitUntil([&] { return noDevice; }, kPatient));
        } else {
            awaitDone(session.open(path, std::nullopt, true));
            awaitDone(session.player().setAudioTrack(QStringLiteral("no")));
        }
        struct Seek {
            double target;
            int frame;
        };
        for (const Seek seek : {Seek {50.0, 7}, Seek {0.1, 3}, Seek {60.0, 1800}, Seek {30.5, 7}, Seek {66.9, 2000}}) {
            SCOPED_TRACE(seek.target);
            awaitDone(session.seek(seek.target));
            expectShown(controller, seek.frame);
            // Read once the picture is there: libmpv tells the next picture's time once it has it.
            const std::optional<double> landed = settledPosition(session);
            ASSERT_TRUE(landed) << "still seeking";
            EXPECT_NEAR(*landed, seek.target, 0.002);
            EXPECT_NEAR(double(session.player().state().position) / 1e6, seek.target, 0.002);
        }
        std::vector<GapPhrase> phrases(std::begin(kGapPhrases), std::end(kGapPhrases));
        // Played into the gap from the pictures before it, which go by too fast to be read.
        phrases.push_back({0.1, 0.5, std::nullopt, 7});
        for (const GapPhrase& phrase : phrases) {
            SCOPED_TRACE(phrase.from);
            bool played = false;
            std::optional<qint64> startedAt;
            std::vector<qint64> told; // while it plays
            const auto watchPlay = QObject::connect(&session, &PlayerSession::playingChanged, [&](bool playing) {
                played = played || playing;
                if (playing && !startedAt)
                    startedAt = session.player().state().position;
            });
            const auto watchTime = QObject::connect(&session, &PlayerSession::positionChanged, [&](qint64 us) {
                if (session.isPlaying())
                    told.push_back(us);
            });
            session.playRange(phrase.from, phrase.to);
            if (phrase.firstFrame)
                expectShown(controller, *phrase.firstFrame);
            ASSERT_TRUE(waitUntil([&] { return played && !session.isPlaying(); }, kPatient));
            QObject::disconnect(watchPlay);
            QObject::disconnect(watchTime);
            ASSERT_TRUE(startedAt);
            EXPECT_NEAR(double(*startedAt) / 1e6, phrase.from, 0.002);
            EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
            EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](qint64 us) {
                return us >= std::llround((phrase.to - 0.2) * 1e6) && us < std::llround(phrase.to * 1e6);
            })) << "the position did not move on to the phrase's end";
            std::optional<double> stopped;
            ASSERT_TRUE(waitUntil([&] { return (stopped = settledPosition(session)).has_value(); }, kPatient));
            EXPECT_GE(*stopped, phrase.to);
            EXPECT_LE(*stopped, phrase.to + 2.0);
            EXPECT_NEAR(double(session.player().state().position) / 1e6, *stopped, 0.002);
            expectShown(controller, phrase.lastFrame);
        }
        awaitDone(session.dispose());
    }
}

// The boxes of an MP4 between two offsets: offset, size and type of each.
std::vector<std::tuple<qsizetype, qsizetype, QByteArray>> mp4Boxes(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    std::vector<std::tuple<qsizetype, qsizetype, QByteArray>> boxes;
    while (from + 8 <= to) {
        const qsizetype size = qFromBigEndian<quint32>(bytes.constData() + from);
        if (size < 8)
            break;
        boxes.emplace_back(from, size, bytes.mid(from + 4, 4));
        from += size;
    }
    return boxes;
}

std::optional<std::tuple<qsizetype, qsizetype, QByteArray>> mp4Box(const QByteArray& bytes, qsizetype from, qsizetype to,
                                                                    const char* type)
{
    for (const auto& box : mp4Boxes(bytes, from, to))
        if (std::get<2>(box) == type)
            return box;
    return std::nullopt;
}

// Gives the video track of an MP4 whose index comes last an edit list of two entries, as trimming
// tools write them: media 0-5 s shown at 0-5 s, then media 10-20 s shown at 5-15 s.
QString giveTwoEdits(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return QStringLiteral("cannot open ") + path;
    QByteArray d = file.readAll();
    const auto moov = mp4Box(d, 0, d.size(), "moov");
    if (!moov || std::get<0>(*moov) + std::get<1>(*moov) != d.size())
        return QStringLiteral("no moov at the end");
    const auto [mi, ms, mt] = *moov;
    const auto mvhd = mp4Box(d, mi + 8, mi + ms, "mvhd");
    const quint32 movieScale = qFromBigEndian<quint32>(d.constData() + std::get<0>(*mvhd) + 20);
    for (const auto& [ti, ts, type] : mp4Boxes(d, mi + 8, mi + ms)) {
        if (type != "trak")
            continue;
        const auto mdia = mp4Box(d, ti + 8, ti + ts, "mdia");
        const auto hdlr = mp4Box(d, std::get<0>(*mdia) + 8, std::get<0>(*mdia) + std::get<1>(*mdia), "hdlr");
        if (d.mid(std::get<0>(*hdlr) + 16, 4) != "vide")
            continue;
        const auto mdhd = mp4Box(d, std::get<0>(*mdia) + 8, std::get<0>(*mdia) + std::get<1>(*mdia), "mdhd");
        const quint32 mediaScale = qFromBigEndian<quint32>(d.constData() + std::get<0>(*mdhd) + 20);
        const auto be = [](quint32 v) { QByteArray b(4, 0); qToBigEndian(v, b.data()); return b; };
        const QByteArray elst = be(16 + 24) + "elst" + be(0) + be(2) + be(5 * movieScale) + be(0) + be(0x10000)
                                + be(10 * movieScale) + be(10 * mediaScale) + be(0x10000);
        const QByteArray edts = be(8 + elst.size()) + "edts" + elst;
        const auto tkhd = mp4Box(d, ti + 8, ti + ts, "tkhd");
        const auto old = mp4Box(d, ti + 8, ti + ts, "edts");
        const qsizetype at = old ? std::get<0>(*old) : std::get<0>(*tkhd) + std::get<1>(*tkhd);
        const qsizetype replaced = old ? std::get<1>(*old) : 0;
        qToBigEndian(quint32(15 * movieScale), d.data() + std::get<0>(*tkhd) + 28);
        qToBigEndian(quint32(ts + edts.size() - replaced), d.data() + ti);
        qToBigEndian(quint32(ms + edts.size() - replaced), d.data() + mi);
        d.replace(at, replaced, edts);
        file.seek(0);
        file.write(d);
        file.resize(d.size());
        return {};
    }
    return QStringLiteral("no video track");
}

// Files whose time line is not the container's plain one, as the probe and the cut read them:
// a camera's MOV and a Matroska whose time starts at 10 s, and an MP4 whose edit list has two
// entries. The player opens at 0, seeks and tells times from the content's first moment, its
// length is the content's, and the picture at a time is the one ffmpeg's cut takes there.
TEST(MpvPlayer, ATimeLineThatStartsLateOrIsEditedIsTheOneTheCutTakes)
{
    struct Seek {
        double target;
        int frame;
    };
    struct Case {
        const char* name;
        QStringList made; // ffmpeg's arguments after the sources
        int rate;
        int seconds;
        double length;
        std::vector<Seek> seeks;
        bool twoEdits = false;
    };
    const QStringList h264 {"-c:v", "libx264", "-x264-params", "keyint=25"};
    const Case cases[] = {
        {"camera.mov", h264 + QStringList {"-c:a", "pcm_s16le", "-timecode", "10:00:00:00", "-output_ts_offset", "10"}, 25, 30, 30.0,
         {{5.52, 138}, {12.32, 308}, {2.0, 50}, {0.0, 0}}},
        // The sound starts 23 ms before the first picture (the AAC encoder's delay): so does the file.
        {"camera.mkv", h264 + QStringList {"-c:a", "aac", "-output_ts_offset", "10"}, 25, 30, 30.023, {{5.543, 138}, {12.343, 308}}},
        {"two edits.mp4", {"-c:v", "libx264", "-x264-params", "keyint=30:bframes=0", "-c:a", "aac"}, 30, 20, 20.0,
         {{5.5, 315}, {12.3, 519}, {2.0, 60}, {4.9, 147}}, true},
    };
    MediaTools tools;
    tools.ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    QTemporaryDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = temp.filePath(QString::fromUtf8(c.name));
        ASSERT_EQ(runFfmpeg(QStringList {"-f", "lavfi", "-i", ringSource(c.rate, c.seconds), "-f", "lavfi", "-i",
                                         QStringLiteral("sine=frequency=440:duration=%1").arg(c.seconds)}
                            + c.made + QStringList {path}),
                  QString());
        if (c.twoEdits) {
            ASSERT_EQ(giveTwoEdits(path), QString());
        }
        const MediaProbe probe = awaitResult(probeMedia(tools, path));
        ASSERT_TRUE(probe.duration);
        EXPECT_NEAR(*probe.duration, c.length, 0.05);

        diagnostics::testing::LogCapture log;
        PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
        VideoController* controller = session.controller();
        controller->setTargetSize(QSize(160, 90));
        std::optional<qint64> length;
        QObject::connect(&session, &PlayerSession::durationChanged, [&](qint64 us) { length = us; });
        awaitDone(session.open(path, 1, true, std::nullopt, probe.duration, probe.startTime));
        ASSERT_TRUE(waitUntil([&] { return length.has_value(); }, kPatient));
        EXPECT_NEAR(double(*length) / 1e6, c.length, 0.05);
        for (const Seek& seek : c.seeks) {
            SCOPED_TRACE(seek.target);
            std::optional<qint64> told;
            const auto watch = QObject::connect(&session, &PlayerSession::positionChanged, [&](qint64 us) { told = us; });
            awaitDone(session.seek(seek.target));
            const std::optional<double> landed = settledPosition(session);
            QObject::disconnect(watch);
            ASSERT_TRUE(landed) << "still seeking";
            EXPECT_NEAR(*landed, seek.target, 0.002);
            ASSERT_TRUE(told);
            EXPECT_NEAR(double(*told) / 1e6, seek.target, 0.002);
            std::optional<int> drawn;
            EXPECT_TRUE(waitUntil([&] { return (drawn = ringFrame(controller->frame())) == seek.frame; }, kPatient))
                << "shows " << (drawn ? QString::number(*drawn).toStdString() : std::string("no whole picture"))
                << " for frame " << seek.frame;
        }
        awaitDone(session.dispose());
    }
}

// No audio output can be opened (the pcm output into a folder that does not exist): the
// session says so once, and the video still plays.
TEST(MpvPlayer, WithoutAnAudioDeviceTheSessionSaysSoOnceAndThePictureStillComes)
{
    diagnostics::testing::LogCapture log;
    QTemporaryDir temp;
    const QString path = makeVideo(temp.path());
    PlayerSession session(createMpvPlayer({QStringLiteral("pcm")}), PlayerClock::system());
    int told = 0;
    QObject::connect(&session, &PlayerSession::noAudioDevice, [&] { ++told; });
    awaitDone(session.player().raw()->setRawProperty(QStringLiteral("ao-pcm-file"),
                                                      temp.filePath(QStringLiteral("нет/звук.wav"))));
    session.open(path, 1, true);
    ASSERT_TRUE(waitUntil([&] { return told == 1; }, kPatient));
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("player.video"), QStringLiteral("Картинка пошла")).empty(); }, kPatient));
    // Another track makes libmpv try the device again.
    session.setAudioOrdinal(2);
    session.playRange(0.0, 1.0);
    ASSERT_TRUE(waitUntil([&] { return session.player().state().position >= 1'000'000 && !session.isPlaying(); },
                          kPatient));
    EXPECT_EQ(told, 1);
    awaitDone(session.dispose());
}

TEST(MpvPlayer, AFileThatCannotBeLoadedFailsTheOpenAndIsReported)
{
    diagnostics::testing::LogCapture log;
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("not a video.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no video");
    file.close();

    PlayerSession session(createMpvPlayer({QStringLiteral("null")}), PlayerClock::system());
    QFuture<void> opened = session.open(path, std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return opened.isFinished(); }, kPatient));
    EXPECT_THROW(opened.waitForFinished(), PlayerError);
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("player.error")).empty(); }, kPatient));
    EXPECT_TRUE(log.records(QStringLiteral("player.open")).empty());
}

} // namespace
} // namespace vantrel::media
