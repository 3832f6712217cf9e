#pragma once

class QWidget;

namespace vantrel::screens {

// Buttons, switches and drop-downs inside an area with a key map: they join the
// Tab order but keep the mouse from taking the focus off the list, and take
// Space and Enter only; every other key goes on to the area's map instead of
// moving the focus between buttons or changing a choice.
void keepMapKeys(QWidget* area);

} // namespace vantrel::screens
