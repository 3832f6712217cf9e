#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace vantrel::foundation::testing {

// The texts of the snack bars on screen in the window, in the order of their widgets.
inline QStringList visibleSnacks(QWidget* window)
{
    QStringList texts;
    for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
        if (bar->isVisible())
            texts.append(bar->findChild<QLabel*>(QStringLiteral("text"))->text());
    return texts;
}

} // namespace vantrel::foundation::testing
