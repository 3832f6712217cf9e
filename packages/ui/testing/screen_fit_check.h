#pragma once

#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantrel::ui::testing {

// A shown dialog lies inside its screen's available area and cannot be made larger than it.
inline void expectInsideScreen(const QWidget* dialog)
{
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(dialog->screen());
    const QRect area = dialog->screen()->availableGeometry();
    const QRect frame = dialog->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << dialog->objectName().toStdString() << " at " << frame.x() << "," << frame.y()
                                      << " " << frame.width() << "x" << frame.height() << " on " << area.width() << "x"
                                      << area.height();
    EXPECT_LE(dialog->maximumWidth(), area.width()) << dialog->objectName().toStdString();
    EXPECT_LE(dialog->maximumHeight(), area.height()) << dialog->objectName().toStdString();
}

} // namespace vantrel::ui::testing
