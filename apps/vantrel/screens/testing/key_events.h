#pragma once

#include "screens/keys/key_position.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStringList>
#include <QWidget>

namespace vantrel::screens::testing {

// Sends a key press and its release, built with an explicit native scan code
// (QTest::keyClick always gives 0), to the target or else the focus widget,
// through the application so that unaccepted keys climb the parent chain.
// Answers whether the press was accepted by someone.
inline bool sendKey(int key, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode, const QString& text = {},
    QWidget* target = nullptr, bool autoRepeat = false)
{
    QWidget* receiver = target ? target : QApplication::focusWidget();
    if (!receiver)
        return false;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, nativeScanCode, 0, 0, text, autoRepeat);
    QApplication::sendEvent(receiver, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, nativeScanCode, 0, 0, text, autoRepeat);
    QApplication::sendEvent(receiver, &release);
    return press.isAccepted();
}

// The same with the scan code that this platform gives for the position:
// sendKeyAt(KeyPosition::KeyX, u'Ч', {}, "ч") is the X key in the Russian layout.
inline bool sendKeyAt(KeyPosition position, int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {},
    QWidget* target = nullptr)
{
    return sendKey(key, modifiers, Internal::nativeScanCodeOf(position), text, target);
}

// The object name of the focus widget, for the message of a failed check of the focus.
inline QString focusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

// The object names of the widgets that Tab (Shift+Tab when backwards) visits from the focus
// widget until it is back there, at most limit steps.
inline QStringList tabCycle(bool backwards = false, int limit = 60)
{
    QWidget* start = QApplication::focusWidget();
    QStringList names;
    for (int i = 0; start && i < limit; ++i) {
        sendKey(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier, 0);
        QWidget* now = QApplication::focusWidget();
        names << focusName();
        if (!now || now == start)
            break;
    }
    return names;
}

} // namespace vantrel::screens::testing
