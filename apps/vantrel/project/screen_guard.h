#pragma once

#include <QPointer>
#include <QWidget>

namespace vantrel::project::Internal {

// The screen an operation was started from: "shown" while the widget lives, or always when
// none was given.
class ScreenGuard
{
public:
    explicit ScreenGuard(QWidget* screen) : m_screen(screen), m_hadScreen(screen != nullptr) {}
    bool shown() const { return !m_hadScreen || !m_screen.isNull(); }
    QWidget* get() const { return m_screen.data(); }

private:
    QPointer<QWidget> m_screen;
    bool m_hadScreen;
};

} // namespace vantrel::project::Internal
