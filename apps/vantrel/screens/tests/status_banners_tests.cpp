/*
 * Pins the user-facing texts of the slow-read banner and of the save status line. The banner tests
 * call the formatting functions and build the widget directly, then click its close button. The
 * save test drives a real project document through scheduled, failed and successful writes: a fake
 * scheduler decides when a delayed write starts, and the stored completion callbacks decide when
 * and how it ends, so the text between those moments can be read.
 */
#include "screens/save_status.h"
#include "screens/slow_read_banner.h"

#include "fake_scheduler.h"

#include "project/project_document.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace vantrel::screens {
namespace {

TEST(SlowReadBanner, SpeedsAndReadingTimes)
{
    EXPECT_EQ(speedText(12'345'678), QStringLiteral("12,3 МБ/с"));
    EXPECT_EQ(speedText(2'000'000), QStringLiteral("2,0 МБ/с"));
    // 12.35 lies halfway between two tenths and is expected to go up; a megabyte here is 1,000,000
    // bytes.
    EXPECT_EQ(speedText(12'350'000), QStringLiteral("12,4 МБ/с"));

    const struct {
        // Bytes and bytes per second. Minutes are cut, not rounded: 4000 s is 1 h 6 min 40 s and
        // reads as 6 minutes.
        qint64 size;
        double speed;
        const char* text;
    } cases[] = {
        {100'000'000, 2'000'000, "1 мин"},          // 50 s: never under one minute
        {239'000'000, 2'000'000, "2 мин"},          // 119.5 s round to 120 s before the minutes
        {241'000'000, 1'000'000, "4 мин"},
        {7'198'000'000, 2'000'000, "59 мин"},
        {7'199'000'000, 2'000'000, "1 ч 0 мин"},    // 3599.5 s round to the hour
        {8'000'000'000, 2'000'000, "1 ч 6 мин"},    // 4000 s
        {7'800'000'000, 2'000'000, "1 ч 5 мин"},
        {30'000'000'000, 1'000'000, "8 ч 20 мин"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readingTimeText(c.size, c.speed), QString::fromUtf8(c.text)) << c.size << " at " << c.speed;
}

TEST(SlowReadBanner, TellsWhyAndWhatToDoAndClosesThroughItsOwner)
{
    // In the order the message uses them: measured speed, needed speed, file size. 100 MB at 2
    // MB/s take 50 s, hence the one minute at the end of the text.
    const media::ReadSpeed speed {2'000'000, 1'500'000, 100'000'000};
    int closes = 0;
    // Closing is handed to the owner through this callback, so counting its calls is enough.
    SlowReadBanner banner(speed, [&] { ++closes; });
    EXPECT_EQ(banner.message(),
              QStringLiteral("Видео читается медленно: 2,0 МБ/с, а для воспроизведения нужно 1,5 МБ/с. Плеер будет "
                             "останавливаться и ждать данных, волна и распознавание пойдут со скоростью чтения "
                             "(прочесть файл целиком — около 1 мин). Так бывает с видео на сетевом диске: скопируйте "
                             "его на этот компьютер и откройте копию — проект найдётся сам."));
    auto* close = banner.findChild<QToolButton*>(QStringLiteral("slowReadClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Закрыть"));
    close->click();
    EXPECT_EQ(closes, 1);
}

// A clock whose wall time is a fixed morning moment.
class MorningScheduler : public project::testing::FakeScheduler
{
public:
    // Does not move with advance(), so both successful saves below show the same time; the 120 ms
    // are dropped from the text.
    project::LocalDateTime localNow() override { return project::LocalDateTime(2026, 3, 1, 9, 5, 41, 120); }
};

TEST(SaveStatus, FollowsTheDocumentThroughEditsWritesAndFailures)
{
    std::vector<std::function<void(QString)>> writes;
    auto clock = std::make_shared<MorningScheduler>();
    project::VideoRef video {QStringLiteral("/v/film.mp4"), 100, {}, QStringLiteral("0123456789abcdef")};
    project::ProjectDocument doc(std::make_unique<project::Project>(video, project::AudioRef {1, 1}, project::ProjectFields {}),
                                 QStringLiteral("/w/film/film.vantrel"), clock,
                                 [&](QObject*, const QString&, std::string, std::function<void(QString)> done) {
                                     writes.push_back(std::move(done));
                                 });
    SaveStatus status(doc);
    const QString pending = QStringLiteral("Изменения запишутся через несколько секунд");
    const QString failed = QStringLiteral("Проект не записан — изменения пока только в памяти");

    EXPECT_EQ(status.text(), QStringLiteral("Проект открыт, изменений нет"));
    doc.scheduleSave();
    EXPECT_EQ(status.text(), pending);
    clock->advance(project::kSaveDelay);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(status.text(), pending) << "until the write has landed";
    // An empty error string reports success; until this call the write counts as under way.
    writes[0]({});
    EXPECT_EQ(status.text(), QStringLiteral("Сохранено в 09:05:41"));
    EXPECT_FALSE(status.showsError());

    // A failed write is said in the error colour, also over later edits, until a write succeeds.
    doc.scheduleSave();
    // Starts the second write without waiting for the save delay.
    doc.saveNow();
    writes[1](QStringLiteral("disk full"));
    EXPECT_EQ(status.text(), failed);
    EXPECT_TRUE(status.showsError());
    doc.scheduleSave();
    EXPECT_EQ(status.text(), failed);
    clock->advance(project::kSaveDelay);
    ASSERT_EQ(writes.size(), 3u);
    writes[2]({});
    EXPECT_EQ(status.text(), QStringLiteral("Сохранено в 09:05:41"));
    EXPECT_FALSE(status.showsError());
}

} // namespace
} // namespace vantrel::screens
