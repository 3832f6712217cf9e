#pragma once

class QKeyEvent;
class QWidget;

namespace vantrel::ui {

// Enter or the keypad's Enter, without Ctrl, Alt or Meta.
bool isEnterKey(const QKeyEvent* key);

// What Enter does to a control that has no use of its own for it: a button (a switch too) is
// pressed, a drop-down opens. Answers whether the control is one of those.
bool pressOnEnter(QWidget* control);

// Enter that the focused control inside the widget leaves unhandled presses it as above; held
// down, it presses once. Controls that take Enter themselves (fields, lists, a dialog's buttons)
// keep it.
void pressFocusedOnEnter(QWidget* root);

} // namespace vantrel::ui
