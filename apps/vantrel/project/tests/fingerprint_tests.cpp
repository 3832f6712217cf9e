#include "project/video_fingerprint.h"

#include "test_event_loop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vantrel::project;

namespace {

template <typename T>
T await(QFuture<T> future)
{
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return future.isFinished(); }, 20000));
    return future.result();
}

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 256);
    return bytes;
}

void writeAt(QFile& file, qint64 position, const QByteArray& bytes)
{
    ASSERT_TRUE(file.seek(position));
    ASSERT_EQ(file.write(bytes), bytes.size());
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
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Видео «нет.mp4» не читается: "))) << e.what();
    }
}

TEST(VideoFingerprint, MatchesComparesSizeThenContentButNotTime)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const VideoRef video = await(makeVideoRef(write(QStringLiteral("a.mp4"), pattern(5000))));
    QByteArray changed = pattern(5000);
    changed[2500] = 'x';
    VideoRef otherTime = video;
    otherTime.modified = LocalDateTime(2001, 1, 1, 0, 0, 0);
    EXPECT_TRUE(await(otherTime.matches(write(QStringLiteral("copy.mp4"), pattern(5000)))));
    EXPECT_FALSE(await(video.matches(write(QStringLiteral("changed.mp4"), changed))));
    EXPECT_FALSE(await(video.matches(write(QStringLiteral("longer.mp4"), pattern(5001)))));
    EXPECT_FALSE(await(video.matches(dir.filePath(QStringLiteral("missing.mp4")))));
    EXPECT_FALSE(await(video.matches(dir.path()))); // a folder is no video
}
