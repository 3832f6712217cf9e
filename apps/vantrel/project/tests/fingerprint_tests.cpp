/*
 * Checks how a video is fingerprinted, recorded in a project and recognised again later, using
 * small real files in temporary folders. Each test writes its files, waits for the asynchronous
 * result through await and compares it with a fixed value or with an altered copy of the record.
 * Together they pin down what counts as the same video: size and content decide in a full match,
 * while the check of a recorded video looks at the time first and falls back on the print.
 */
#include "project/project_json.h"
#include "project/video_fingerprint.h"

#include "test_event_loop.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace vantrel::project;

namespace {

// result() rethrows an exception stored in the future, which is how a read error reaches the catch
// block of a test.
template <typename T>
T await(QFuture<T> future)
{
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return future.isFinished(); }, 20000));
    return future.result();
}

// The factor 31 is odd, so the bytes run through all 256 values (7, 38, 69, …) before repeating. A
// longer pattern begins with the whole of a shorter one.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 256);
    return bytes;
}

// ASSERT macros need a function returning void, and a failure here leaves only this helper, not
// the test that called it.
void writeAt(QFile& file, qint64 position, const QByteArray& bytes)
{
    ASSERT_TRUE(file.seek(position));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Sets the file's modification time, checked through the system's own clock.
void setModified(const QString& path, qint64 secondsSinceEpoch)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC), QFileDevice::FileModificationTime));
    file.close();
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before its seconds are compared.
    const auto written = std::filesystem::last_write_time(std::filesystem::path(path.toStdString()));
    ASSERT_EQ(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count(),
              secondsSinceEpoch);
}

} // namespace

// Expected values: the first 16 hex digits of sha256sum over "<size>:", the first and the last MiB.
TEST(VideoFingerprint, MatchesSha256OfSizeFirstAndLastMebibyte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray content;
        const char* print;
    };
    // Below two MiB the two stretches overlap and the shared bytes are hashed twice. With 1048577
    // bytes the first stretch covers offsets 0 to 1048575 and the last covers 1 to 1048576.
    const Case cases[] = {
        {"empty", {}, "ba768b331fd86cec"},                          // "0:"
        {"abc", QByteArrayLiteral("abc"), "12694ffd375cdd88"},      // "3:abcabc"
        {"mib-plus-one", pattern(1024 * 1024 + 1), "e527fea789980e1e"}, // stretches 0… and 1…
        {"three-mib", pattern(3 * 1024 * 1024), "fcc8fa8cf4872b7d"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        EXPECT_EQ(await(videoFingerprint(path)), QString::fromLatin1(c.print)) << c.name;
    }

    // 5 GiB + 3 bytes, nearly all a hole: only the two ends are read.
    const QString sparse = dir.filePath(QStringLiteral("sparse.mkv"));
    QFile file(sparse);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 5368709123 bytes do not fit in 32 bits, so an offset cut to an int anywhere on the way would
    // miss the tail.
    const qint64 size = 5LL * 1024 * 1024 * 1024 + 3;
    ASSERT_TRUE(file.resize(size));
    writeAt(file, 0, QByteArrayLiteral("head"));
    writeAt(file, size - 4, QByteArrayLiteral("tail"));
    file.close();
    const VideoRef video = await(makeVideoRef(sparse));
    EXPECT_EQ(video.print, QStringLiteral("a5dc558ee57ca0fd"));
    EXPECT_EQ(video.size, size);
    EXPECT_EQ(video.path, sparse);
}

TEST(VideoFingerprint, UnreadableVideoFailsWithItsName)
{
    QTemporaryDir dir;
    try {
        await(videoFingerprint(dir.filePath(QStringLiteral("нет.mp4"))));
        ADD_FAILURE() << "no error";
    } catch (const VideoReadError& e) {
        // Only the beginning is compared; the reason after the colon is left open.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Видео «нет.mp4» не читается: "))) << e.what();
    }
}

TEST(VideoFingerprint, MatchesComparesSizeThenContentButNotTime)
{
    QTemporaryDir dir;
    // The file is closed, and so flushed, when the lambda returns, before anyone reads it by the
    // returned path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const VideoRef video = await(makeVideoRef(write(QStringLiteral("a.mp4"), pattern(5000))));
    QByteArray changed = pattern(5000);
    // The pattern holds 195 at this offset and 'x' is 120, so the byte really changes. The size
    // stays 5000, which leaves the content alone to tell the files apart.
    changed[2500] = 'x';
    VideoRef otherTime = video;
    otherTime.modified = LocalDateTime(2001, 1, 1, 0, 0, 0);
    EXPECT_TRUE(await(otherTime.matches(write(QStringLiteral("copy.mp4"), pattern(5000)))));
    EXPECT_FALSE(await(video.matches(write(QStringLiteral("changed.mp4"), changed))));
    // The first 5000 bytes are equal here; the one extra byte makes the difference.
    EXPECT_FALSE(await(video.matches(write(QStringLiteral("longer.mp4"), pattern(5001)))));
    // A missing file is answered with false, whereas videoFingerprint reports it as an error.
    EXPECT_FALSE(await(video.matches(dir.filePath(QStringLiteral("missing.mp4")))));
    EXPECT_FALSE(await(video.matches(dir.path()))); // a folder is no video
}

// 1 January 1970 00:00 UTC is a time like any other: it is recorded, written, read back and
// compared; the fingerprint is asked only when the times differ.
TEST(VideoFingerprint, AVideoOfAnyTimeIsRecordedWrittenAndRecognised)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("video.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pattern(5000));
    file.close();
    // Zero and its neighbours on both sides would show up code that takes 0 or a negative number
    // for "no time".
    for (const qint64 seconds : {qint64(0), qint64(-1), qint64(1), qint64(1772269200)}) {
        SCOPED_TRACE(seconds);
        setModified(path, seconds);
        const VideoRef video = await(makeVideoRef(path));
        EXPECT_EQ(video.modified, LocalDateTime::fromMicrosSinceEpoch(seconds * 1000000));

        const Project written(video, std::nullopt);
        const Project read = decodeProjectText(encodeProjectText(written), QStringLiteral("video.vantrel"));
        EXPECT_EQ(read.video().modified, video.modified);

        // Size and time agree: the same video without reading it (a wrong print shows it was not read).
        VideoRef otherPrint = video;
        otherPrint.print = QStringLiteral("0000000000000000");
        EXPECT_EQ(await(checkRecordedVideo(otherPrint)), RecordedVideo::same);
        // Touched since: the print decides.
        VideoRef earlier = video;
        // The record is now a minute older than the file but still has the true print, so the
        // video counts as the same. With the wrong print as well, it counts as changed.
        earlier.modified = LocalDateTime::fromMicrosSinceEpoch((seconds - 60) * 1000000);
        EXPECT_EQ(await(checkRecordedVideo(earlier)), RecordedVideo::same);
        earlier.print = otherPrint.print;
        EXPECT_EQ(await(checkRecordedVideo(earlier)), RecordedVideo::changed);
    }
}
