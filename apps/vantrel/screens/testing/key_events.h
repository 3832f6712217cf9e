#pragma once

#include "screens/key_position.h"

#include <QApplication>
#include <QKeyEvent>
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

} // namespace vantrel::screens::testing
