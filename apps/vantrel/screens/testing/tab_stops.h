#pragma once

#include "screens/testing/key_events.h"

#include "ui/focus_ring.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QWidget>

namespace vantrel::screens::testing {

// The widgets that Tab visits from the focus widget until it is back there, at most limit steps,
// the focus widget first.
inline QList<QWidget*> tabStops(int limit = 80)
{
    QWidget* start = QApplication::focusWidget();
    if (!start)
        return {};
    QList<QWidget*> stops {start};
    for (int i = 0; i < limit; ++i) {
        sendKey(Qt::Key_Tab, Qt::NoModifier, 0);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == start)
            break;
        stops << now;
    }
    return stops;
}

// What is wrong with the stops as places for the focus: a stop the ring is not drawn around, and
// a stop that holds other stops (a panel rather than a control). Each stop gets the focus in turn.
inline QStringList tabStopFaults(const ui::FocusRing& ring, const QList<QWidget*>& stops)
{
    QStringList faults;
    for (QWidget* stop : stops) {
        stop->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QString name = stop->objectName() + QLatin1Char('(') + QString::fromLatin1(stop->metaObject()->className())
                           + QLatin1Char(')');
        if (!ring.ring() || ring.target() != stop)
            faults << name + QStringLiteral(" shows no ring");
        for (QWidget* other : stops)
            if (other != stop && stop->isAncestorOf(other))
                faults << name + QStringLiteral(" holds ") + other->objectName();
    }
    return faults;
}

} // namespace vantrel::screens::testing
