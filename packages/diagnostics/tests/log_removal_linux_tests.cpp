// Log files that cannot be removed. Tests run as root, who may delete any file; the immutable
// attribute stops even root.
#include "diag_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::testing;

namespace {

constexpr qint64 kDay = 86400;

// Keeps the file from being deleted while it lives.
class Undeletable
{
public:
    explicit Undeletable(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        m_set = m_fd >= 0 && setImmutable(true);
    }
    ~Undeletable()
    {
        if (m_set)
            setImmutable(false);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool isSet() const { return m_set; }

private:
    bool setImmutable(bool on)
    {
        int flags = 0;
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int m_fd = -1;
    bool m_set = false;
};

class LogRemovalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDiagnostics();
        ASSERT_TRUE(m_tmp.isValid());
        m_logs = m_tmp.path() + "/logs";
        ASSERT_TRUE(startLogWriter(m_logs, "sess-1", declaredSubsystemNames()));
        flushLog();
        ASSERT_FALSE(diagLogState().degraded);
    }
    void TearDown() override { resetDiagnostics(); }

    QString makeFile(const QString& name, qint64 size, qint64 ageSeconds)
    {
        const QString path = m_logs + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        f.close();
        setModified(path, m_clock.millis() - ageSeconds * 1000);
        return path;
    }

    QStringList names() const { return QDir(m_logs).entryList(QDir::Files, QDir::Name); }

    FakeClock m_clock{utcMicros(2026, 12, 14, 12, 18, 20), 3 * 3600};
    QTemporaryDir m_tmp;
    QString m_logs;
};

} // namespace

TEST_F(LogRemovalTest, ClearingThatCannotRemoveAFileSaysSoAndMarksTheLogDegraded)
{
    makeFile("app-2026-12-12.jsonl", 100, 2 * kDay);
    const QString held = makeFile("app-2026-12-13.jsonl", 50, kDay);
    const Undeletable guard(held);
    if (!guard.isSet())
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    EXPECT_EQ(clearLogs(), 100);
    EXPECT_TRUE(diagLogState().degraded);
    EXPECT_TRUE(QFileInfo::exists(held));
    flushLog();
    const auto records = readRecords(m_logs + "/app-2026-12-14.jsonl");
    ASSERT_FALSE(records.empty());
    const LogData& last = records.back();
    EXPECT_EQ(last.at("op"), "diag.log.clear");
    EXPECT_EQ(last.at("msg"), "Журнал очищен не полностью");
    EXPECT_EQ(last.at("data").at("freed_bytes"), 100);
    EXPECT_EQ(last.at("data").at("files"), 1);
    EXPECT_FALSE(last.at("data").at("error").get<std::string>().empty());
}

TEST_F(LogRemovalTest, PruningThatCannotRemoveAnOldFileKeepsItAndMarksTheLogDegraded)
{
    const QString held = makeFile("app-2026-12-01.jsonl", 10, 13 * kDay);
    makeFile("app-2026-12-02.jsonl", 10, 12 * kDay);
    makeFile("app-2026-12-13.jsonl", 10, kDay);
    const Undeletable guard(held);
    if (!guard.isSet())
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    pruneLogs();
    EXPECT_TRUE(diagLogState().degraded);
    // The files after the failure are left for the next pruning.
    const QStringList left = names();
    for (const char* name : {"app-2026-12-01.jsonl", "app-2026-12-02.jsonl", "app-2026-12-13.jsonl"})
        EXPECT_TRUE(left.contains(QString::fromLatin1(name))) << name;
}
