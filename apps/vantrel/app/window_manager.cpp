#include "window_manager.h"

#include <QEvent>
#include <QMainWindow>

namespace vantrel::app {

WindowManager::WindowManager(QMainWindow* window, QObject* parent)
    : QObject(parent)
    , m_window(window)
{
    if (m_window)
        m_window->installEventFilter(this);
}

WindowManager::~WindowManager()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowManager::setTitle(const QString& title)
{
    if (m_window)
        m_window->setWindowTitle(title);
}

void WindowManager::hide()
{
    if (m_window)
        m_window->hide();
}

void WindowManager::show()
{
    if (!m_window)
        return;
    m_window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowManager::showWithoutActivating()
{
    if (!m_window)
        return;
    m_window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    m_window->show();
}

bool WindowManager::isMinimized() const
{
    return m_window && m_window->isMinimized();
}

bool WindowManager::isVisible() const
{
    return m_window && m_window->isVisible();
}

void WindowManager::restore()
{
    if (m_window && m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

void WindowManager::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void WindowManager::setPreventClose(bool prevent)
{
    m_preventClose = prevent;
}

void WindowManager::destroy()
{
    if (!m_window)
        return;
    m_destroying = true;
    m_window->close();
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the window's own events during its destruction (hide, destroy) must not
    // touch the QMainWindow pointer, which is by then only a QWidget being torn down.
    if (event->type() == QEvent::Close && m_preventClose && !m_destroying && watched == m_window) {
        // The window stays; whoever listens decides how the program ends.
        event->ignore();
        emit closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vantrel::app
