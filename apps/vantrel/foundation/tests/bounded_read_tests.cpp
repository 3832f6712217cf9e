// Bounded reads of real files: what they return, and how much room they take for it.
#include "foundation/bounded_read.h"

#include "file_bytes.h"
#include "peak_memory.h"
#include "temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

using vantrel::foundation::BoundedRead;
using vantrel::foundation::readAtMost;

namespace {

// The shift is done in 64 bits, so limits such as 64 * kMiB, which is 67108864, are qint64 from
// the start.
constexpr qint64 kMiB = qint64(1) << 20;

QString writeFile(const vantrel::testing::TempFolder& dir, const char* name, const QByteArray& bytes)
{
    const QString path = QString::fromStdU16String((dir.path() / name).u16string());
    vantrel::testing::writeAll(path, bytes);
    return path;
}

// A failed open is recorded as a test failure but does not end the test, since EXPECT lets the
// read go on. The file closes when this returns, so the result has to stand on its own.
BoundedRead readFile(const QString& path, qint64 limit)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return readAtMost(file, limit);
}


// A file whose size was taken before it grew to what it holds now.
class StaleSizeFile : public QFile
{
public:
    // Only size() lies; reads still go to the real file. That lets a test set the told size and
    // the true content apart without a race against a writer.
    StaleSizeFile(const QString& path, qint64 toldSize) : QFile(path), m_told(toldSize) {}
    qint64 size() const override { return m_told; }

private:
    qint64 m_told;
};

} // namespace

TEST(BoundedRead, ASmallFileTakesRoomForItsBytesNotForTheLimit)
{
    vantrel::testing::TempFolder dir;
    const QByteArray words = R"({"words":[]})" "\n";
    const QString path = writeFile(dir, "v.words.json", words);
    // Taken before the read, because a peak never falls: the difference afterwards is what the
    // read added to it.
    const std::optional<std::int64_t> before = vantrel::testing::peakVmKiB();
    const BoundedRead read = readFile(path, 64 * kMiB);
    EXPECT_FALSE(read.failed);
    EXPECT_FALSE(read.tooLarge);
    EXPECT_EQ(read.bytes, words);
    // The limit is 64 MiB and the file 13 bytes, so a buffer reserved for the limit would be a
    // thousand times over this bound of 65536 bytes.
    EXPECT_LT(read.bytes.capacity(), 64 << 10);
    // Where either peak cannot be told, the memory check is left out and the capacity check above
    // stands alone.
    if (const std::optional<std::int64_t> after = vantrel::testing::peakVmKiB(); before && after) {
        EXPECT_LT(*after - *before, 8 * 1024) << "KiB of peak virtual memory for a 13-byte read";
    }
}

TEST(BoundedRead, TheLimitHoldsWhateverSizeTheSystemTells)
{
    vantrel::testing::TempFolder dir;
    const QByteArray hundred(100, 'x');
    const QString path = writeFile(dir, "grown.srt", hundred);
    // The file holds 100 bytes in each case; only the told size and the limit change. Told 10 with
    // limit 50, the size check has nothing to object to, so the overrun shows only while reading.
    // Told 99 with limit 99, the hundredth byte alone gives it away.
    struct Case {
        const char* what;
        qint64 told;
        qint64 limit;
        bool tooLarge;
    } cases[] = {
        {"exactly the limit", 100, 100, false},
        {"a byte over the limit, told", 100, 99, true},
        {"grown past the limit after its size was told", 10, 50, true},
        {"grown within the limit", 10, 200, false},
        {"grown by the one byte past the limit", 99, 99, true},
        {"no size told", 0, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StaleSizeFile file(path, c.told);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const BoundedRead read = readAtMost(file, c.limit);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(read.tooLarge, c.tooLarge);
        EXPECT_EQ(read.bytes, c.tooLarge ? QByteArray() : hundred);
        // A size comes back only when the told one was itself over the limit: told 100 with limit
        // 99 gives 100, told 10 with limit 50 gives none, since 10 is known to be wrong and the
        // true size was not read.
        EXPECT_EQ(read.size, c.tooLarge && c.told > c.limit ? std::optional<qint64>(c.told) : std::nullopt);
    }
}

// Files whose size reads as 0: a file of the system's that holds a few bytes, and a device without end.
TEST(BoundedRead, FilesWithoutASizeAreReadToTheirEndOrTheLimit)
{
    if (!QFile::exists(QStringLiteral("/proc/self/cmdline")) || !QFile::exists(QStringLiteral("/dev/zero")))
        GTEST_SKIP() << "no /proc or /dev/zero";
    const BoundedRead cmdline = readFile(QStringLiteral("/proc/self/cmdline"), 64 * kMiB);
    EXPECT_FALSE(cmdline.failed);
    EXPECT_FALSE(cmdline.tooLarge);
    EXPECT_FALSE(cmdline.bytes.isEmpty());
    EXPECT_LT(cmdline.bytes.capacity(), 1 << 20);

    // The limit is 3145733 bytes, five past a whole MiB, so it does not fall on a round block. The
    // device never ends, so the read returns only if it stops by the limit.
    const BoundedRead zeros = readFile(QStringLiteral("/dev/zero"), 3 * kMiB + 5);
    EXPECT_FALSE(zeros.failed);
    EXPECT_TRUE(zeros.tooLarge);
    EXPECT_TRUE(zeros.bytes.isEmpty());
    EXPECT_EQ(zeros.size, std::nullopt);
}
