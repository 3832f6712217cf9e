#pragma once

class QWidget;

namespace vantrel::screens {

// Enables or disables a control that may hold the keyboard focus. A control disabled while it
// holds the focus hands it to the holder (its panel), not to the next control of the Tab order;
// enabled again while the holder still has it, the control takes it back.
void setEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* holder);

} // namespace vantrel::screens
