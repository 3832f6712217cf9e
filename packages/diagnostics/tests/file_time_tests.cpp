#include "diagnostics/file_time.h"

#include "temp_folder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vantrel::diagnostics {
namespace {

namespace fs = std::filesystem;

TEST(FileModifiedTime, EveryTimeTheSystemHoldsIsValid)
{
    const testing::TempFolder folder;
    const fs::path file = folder.path() / "video.mp4";
    const QString path = QString::fromStdString(file.string());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* what;
        qint64 ms;
    };
    for (const Case& c : {Case{"the first moment of 1970", 0}, Case{"a second before", -1000},
                          Case{"a millisecond after", 1}, Case{"a day of 2026 with milliseconds", 1772269200123},
                          Case{"just before a whole second", 1772269200999}}) {
        SCOPED_TRACE(c.what);
        using namespace std::chrono;
        fs::last_write_time(file, file_clock::from_sys(sys_time<milliseconds>(milliseconds(c.ms))));
        const QDateTime t = fileModifiedTime(path);
        ASSERT_TRUE(t.isValid());
        EXPECT_EQ(t.toMSecsSinceEpoch(), c.ms);
        EXPECT_EQ(t.timeSpec(), Qt::LocalTime);
        // Away from 0 it is what QFileInfo says.
        if (c.ms != 0) {
            EXPECT_EQ(t, QFileInfo(path).lastModified());
        }
    }
    EXPECT_FALSE(fileModifiedTime(path + QStringLiteral(".missing")).isValid());
    EXPECT_FALSE(fileModifiedTime(QString()).isValid());
}

} // namespace
} // namespace vantrel::diagnostics
