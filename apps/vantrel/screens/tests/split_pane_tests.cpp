/*
 * Drives the split pane's divider with hand-made mouse events and checks when the layout, the
 * preview, the reported ratio and the cursor change. A drag is a press followed by moves, during
 * which just the preview follows the mouse; the release lays out the panes and reports a ratio,
 * and a cancel drops the preview. The numbers rest on a 6 px divider: a pane 1286 wide leaves 1280
 * to share. The override cursor belongs to the whole application, so the tests also check that it
 * is given back.
 */
#include "screens/split_pane.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::screens {
namespace {

// Starts from ratio 0.68, so the left pane gets 1280 × 0.68 = 870.4, laid out as 870.
class SplitDrag : public ::testing::Test
{
protected:
    SplitDrag()
    {
        SplitPaneParams params;
        params.ratio = 0.68;
        params.onRatioChanged = [this](double ratio) { reported.push_back(ratio); };
        m_left = new QWidget;
        m_right = new QWidget;
        m_pane = std::make_unique<SplitPane>(m_left, m_right, params);
        m_pane->resize(1286, 400);
        m_pane->show();
        m_divider = m_pane->findChild<QWidget*>(QStringLiteral("split-divider"));
    }

    // dx counts from x = 3, the middle of the divider. A move names no button of its own and tells
    // what is held through buttons, so passing NoButton there imitates a lost release. The global
    // position is derived from the divider, which stays put during a drag.
    void mouse(QEvent::Type type, double dx, Qt::MouseButtons buttons)
    {
        const QPointF local(3 + dx, 200);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, m_divider->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(m_divider, &event);
    }
    void pressAndDrag(double dx)
    {
        mouse(QEvent::MouseButtonPress, 0, Qt::LeftButton);
        mouse(QEvent::MouseMove, dx / 2, Qt::LeftButton);
        mouse(QEvent::MouseMove, dx, Qt::LeftButton);
    }

    // Ratios in the order they were reported; still empty after a drag that was cancelled.
    std::vector<double> reported;
    QWidget* m_left = nullptr;
    QWidget* m_right = nullptr;
    std::unique_ptr<SplitPane> m_pane;
    QWidget* m_divider = nullptr;
};

TEST_F(SplitDrag, OnlyThePreviewMovesAndTheReleaseLaysOutAndReportsOnce)
{
    ASSERT_TRUE(m_divider);
    EXPECT_EQ(m_left->width(), 870);
    pressAndDrag(50);
    EXPECT_TRUE(m_pane->isDragging());
    ASSERT_TRUE(m_pane->preview());
    // The preview keeps its fraction: 870.4 + 50 = 920.4, though the pane itself is 870 wide.
    EXPECT_NEAR(*m_pane->preview(), 920.4, 1e-9); // from where the button went down
    EXPECT_EQ(m_left->width(), 870);
    EXPECT_TRUE(reported.empty());
    ASSERT_TRUE(QApplication::overrideCursor());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::SizeHorCursor);

    mouse(QEvent::MouseMove, 1000, Qt::LeftButton); // limited by the right pane's minimum
    // The right pane keeps at least 340, so the left can reach 1280 − 340 = 940. The release
    // reports this limited position, not the mouse's.
    EXPECT_NEAR(*m_pane->preview(), 940, 1e-9);
    mouse(QEvent::MouseButtonRelease, 1000, Qt::NoButton);
    EXPECT_EQ(reported, std::vector<double>{940.0 / 1280});
    EXPECT_EQ(m_pane->ratio(), 940.0 / 1280);
    EXPECT_EQ(m_left->width(), 940);
    EXPECT_EQ(m_right->width(), 340);
    EXPECT_FALSE(m_pane->preview());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(SplitDrag, ACancelledDragChangesNothing)
{
    // Four ways to lose a drag. Escape is sent to the application object, not to the pane, so the
    // drag must notice it without having the focus.
    const std::vector<std::pair<const char*, std::function<void()>>> cancels = {
        {"Escape", [] {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(qApp, &key);
         }},
        {"a move without the button (the release was lost)", [this] { mouse(QEvent::MouseMove, 150, Qt::NoButton); }},
        {"the window deactivating", [this] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QApplication::sendEvent(m_pane->window(), &deactivate);
         }},
        {"the pane hidden", [this] { m_pane->hide(); }},
    };
    for (const auto& [what, cancel] : cancels) {
        // Shown again because one of the cancels hides the pane; the cases can then stand in any
        // order.
        m_pane->show();
        pressAndDrag(-120);
        ASSERT_TRUE(m_pane->isDragging()) << what;
        cancel();
        EXPECT_FALSE(m_pane->isDragging()) << what;
        EXPECT_FALSE(m_pane->preview()) << what;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << what;
        // A late release must find no drag to finish. At −120 it would otherwise have set the left
        // pane to about 750 and reported a ratio.
        mouse(QEvent::MouseButtonRelease, -120, Qt::NoButton);
        EXPECT_EQ(m_pane->ratio(), 0.68) << what;
        EXPECT_EQ(m_left->width(), 870) << what;
        EXPECT_TRUE(reported.empty()) << what;
    }
}

// The minimums, 480 and 340, add up to 820, more than the 700 available. Both shrink in
// proportion, 700 × 480 / 820 = 409.8, so the divider has a single place to be. A release still
// reports, and the ratio is 480 / 820 however far the mouse went.
TEST_F(SplitDrag, TooNarrowEveryDragEndsAtTheScaledMinimum)
{
    m_pane->resize(706, 400);
    EXPECT_EQ(m_left->width(), 410); // 700 × 480 / 820
    pressAndDrag(200);
    mouse(QEvent::MouseButtonRelease, 200, Qt::NoButton);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0], 480.0 / 820, 1e-12);
}

// The ratio and the layout are limited separately: 1.5 is stored as 1.0, while the left pane still
// stops at 940 to leave the right one its 340.
TEST(SplitPaneRatio, AStoredRatioOutsideTheRangeIsClamped)
{
    SplitPaneParams params;
    params.ratio = 1.5;
    SplitPane pane(new QWidget, new QWidget, params);
    pane.resize(1286, 300);
    pane.show();
    EXPECT_EQ(pane.ratio(), 1.0);
    EXPECT_NEAR(pane.lastLayout().first, 940, 1e-9);
}

// The override cursor outlives the widget that set it, so the destructor has to restore it when no
// release will come.
TEST(SplitPaneRatio, DestroyedDuringADragReleasesTheCursor)
{
    auto pane = std::make_unique<SplitPane>(new QWidget, new QWidget, SplitPaneParams{});
    pane->resize(1286, 300);
    pane->show();
    QWidget* divider = pane->findChild<QWidget*>(QStringLiteral("split-divider"));
    // A press in the middle of the divider and one move are enough to start the drag; no release
    // follows.
    for (const auto& [type, x, buttons] : {std::tuple{QEvent::MouseButtonPress, 3.0, Qt::LeftButton},
                                           std::tuple{QEvent::MouseMove, 60.0, Qt::LeftButton}}) {
        QMouseEvent event(type, QPointF(x, 10), divider->mapToGlobal(QPointF(x, 10)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(divider, &event);
    }
    ASSERT_TRUE(pane->isDragging());
    pane.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace vantrel::screens
