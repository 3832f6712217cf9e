#include "ui/dialog_fit.h"
#include "ui/testing/screen_fit_check.h"

#include "test_event_loop.h"

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vantrel::ui;

TEST(DialogFit, TakesWhatItWantsUpToTheAvailableAreaLessTheFrame)
{
    struct Case {
        const char* what;
        QSize wanted, least, available, frame, expected;
    };
    const Case cases[] = {
        {"fits as it is", {560, 620}, {300, 200}, {1600, 1000}, {0, 30}, {560, 620}},
        {"taller than a 1024x600 screen", {560, 620}, {300, 200}, {1024, 600}, {0, 30}, {560, 570}},
        {"at 200 % on 1600x1000", {640, 560}, {604, 200}, {800, 500}, {4, 30}, {640, 470}},
        {"wider and taller", {900, 900}, {0, 0}, {800, 500}, {0, 0}, {800, 500}},
        {"exactly the area", {800, 470}, {0, 0}, {800, 500}, {0, 30}, {800, 470}},
        {"least above wanted", {300, 200}, {420, 100}, {1024, 600}, {0, 0}, {420, 200}},
        {"least above the area gives way", {300, 200}, {1200, 700}, {1024, 600}, {0, 30}, {1024, 570}},
        {"no frame known", {560, 620}, {0, 0}, {1024, 600}, {0, 0}, {560, 600}},
        {"a screen smaller than the frame", {560, 620}, {0, 0}, {10, 20}, {20, 30}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fittedDialogSize(c.wanted, c.least, c.available, c.frame), c.expected);
    }
}

TEST(DialogFit, AFrameIsCentredAndKeptInsideTheArea)
{
    struct Case {
        const char* what;
        QSize frame;
        QRect available;
        QPoint centre, expected;
    };
    const Case cases[] = {
        {"centred", {400, 300}, {0, 0, 1600, 1000}, {800, 500}, {600, 350}},
        {"over a parent near the right edge", {644, 564}, {0, 0, 800, 800}, {798, 400}, {156, 118}},
        {"over a parent near the top left", {560, 600}, {0, 0, 1024, 600}, {100, 50}, {0, 0}},
        {"an area below a top panel", {560, 570}, {0, 30, 1024, 570}, {512, 300}, {232, 30}},
        {"larger than the area keeps its corner in", {900, 700}, {10, 20, 800, 500}, {400, 250}, {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fittedFramePosition(c.frame, c.available, c.centre), c.expected);
    }
}

// The offscreen screen is 800x600: a dialog that wants more is shown inside it, its button
// at the bottom within reach, and shown again it fits again.
TEST(DialogFit, AShownDialogStaysInsideItsScreen)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("tall"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* scroll = new QScrollArea;
    auto* content = new QWidget;
    content->setFixedSize(400, 3000);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    auto* button = new QPushButton(QStringLiteral("Понятно"));
    layout->addWidget(button);
    fitToScreen(&dialog, QSize(700, 2000));
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        dialog.show();
        ASSERT_TRUE(vantrel::testing::waitUntil([&] { return dialog.isVisible() && button->isVisible(); }, 5000));
        vantrel::ui::testing::expectInsideScreen(&dialog);
        const QRect area = dialog.screen()->availableGeometry();
        EXPECT_TRUE(area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
        EXPECT_EQ(dialog.width(), 700);
        dialog.hide();
        dialog.resize(700, 2000);
    }
}
