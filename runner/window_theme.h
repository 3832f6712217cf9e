#pragma once

class QMainWindow;

namespace vantrel::runner {

// Keeps the title bar in the system's light or dark theme (Windows only).
void followSystemTheme(QMainWindow& window);

} // namespace vantrel::runner
