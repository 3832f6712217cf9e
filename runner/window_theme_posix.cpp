#include "window_theme.h"

namespace vantrel::runner {

// The window manager draws the title bar; nothing to follow.
void followSystemTheme(QMainWindow&) {}

} // namespace vantrel::runner
