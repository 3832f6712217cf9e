#include "screens/player/player_panel.h"

#include "media/player/player_session.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

namespace vantrel::screens {
namespace {

using media::testing::FakePlayer;

class PlayerPanelTest : public ::testing::Test
{
protected:
    PlayerPanelTest()
    {
        auto player = std::make_unique<FakePlayer>(true);
        fake = player.get();
        session = std::make_unique<media::PlayerSession>(std::move(player),
                                                         std::make_shared<media::testing::ManualPlayerClock>());
        panel = std::make_unique<PlayerPanel>(*session);
        panel->resize(480, 360);
        panel->show();
        slider = panel->findChild<QSlider*>(QStringLiteral("player-seek"));
        time = panel->findChild<QLabel*>(QStringLiteral("player-time"));
    }

    FakePlayer* fake = nullptr;
    std::unique_ptr<media::PlayerSession> session;
    std::unique_ptr<PlayerPanel> panel;
    QSlider* slider = nullptr;
    QLabel* time = nullptr;
};

TEST_F(PlayerPanelTest, TheSliderSeeksOnlyWhenReleased)
{
    ASSERT_TRUE(slider && time);
    EXPECT_FALSE(slider->isVisibleTo(panel.get()));
    EXPECT_EQ(time->text(), "00:00:00.000 / 00:00:00.000");

    fake->reportDuration(60'000'000);
    fake->reportPosition(3'000'000);
    EXPECT_TRUE(slider->isVisibleTo(panel.get()));
    EXPECT_EQ(slider->value(), 3000);

    fake->calls.clear();
    slider->setSliderDown(true);
    slider->setSliderPosition(12'500);
    fake->reportPosition(3'040'000); // playback goes on; the slider stays where it is dragged
    EXPECT_EQ(slider->value(), 12'500);
    EXPECT_EQ(time->text(), "00:00:03.040 / 00:01:00.000");
    EXPECT_TRUE(fake->calls.isEmpty());
    slider->setSliderDown(false);
    EXPECT_EQ(fake->calls, QStringList{"seek 12500000"});
    fake->reportPosition(12'500'000);
    EXPECT_EQ(slider->value(), 12'500);
}

TEST_F(PlayerPanelTest, ButtonsCallThePlayerAndNoControlTakesTheFocus)
{
    const auto click = [&](const char* name) {
        auto* button = panel->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        button->click();
    };
    fake->rawValues[QStringLiteral("time-pos")] = QStringLiteral("3.000000");
    click("player-back5");
    click("player-forward5");
    click("player-frame-back");
    click("player-frame-next");
    click("player-play");
    EXPECT_EQ(fake->calls, (QStringList{"get time-pos", "seek 0", "get time-pos", "seek 8000000",
                                        "command frame-back-step", "command frame-step", "playOrPause"}));
    auto* play = panel->findChild<QToolButton*>(QStringLiteral("player-play"));
    EXPECT_EQ(play->toolTip(), "Пауза");

    // Without a precise position the last reported one counts.
    fake->rawValues.clear();
    fake->reportPosition(20'000'000);
    fake->calls.clear();
    panel->seekBy(5);
    EXPECT_EQ(fake->calls, (QStringList{"get time-pos", "seek 25000000"}));

    for (QWidget* child : panel->findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
}

TEST_F(PlayerPanelTest, BothTimesStayWholeAtEveryWidthOfTheRightPane)
{
    fake->reportDuration(4'425'678'000); // 01:13:45.678
    fake->reportPosition(18'120'000);
    ASSERT_EQ(time->text(), "00:00:18.120 / 01:13:45.678");
    // In a pane, as the split pane places it: the width is given, whatever the panel would like.
    QWidget pane;
    pane.resize(1000, 400);
    panel->setParent(&pane);
    pane.show();
    for (const int width : {340, 350, 361, 400, 480, 900}) {
        SCOPED_TRACE(width);
        panel->setGeometry(0, 0, width, 300);
        QCoreApplication::processEvents();
        const QRect shown(time->mapTo(panel.get(), QPoint(0, 0)), time->size());
        EXPECT_TRUE(panel->rect().contains(shown));
        EXPECT_GE(time->contentsRect().width(), time->fontMetrics().horizontalAdvance(time->text()));
    }
    panel->setParent(nullptr);
}

} // namespace
} // namespace vantrel::screens
