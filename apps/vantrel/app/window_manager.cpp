#include "window_manager.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>

namespace vantrel::app {

WindowManager::WindowManager(QMainWindow* window, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_watched(window)
{
    if (window)
        window->installEventFilter(this);
}

WindowManager::~WindowManager()
{
    if (QObject* watched = m_watched.data())
        watched->removeEventFilter(this);
}

void WindowManager::setTitle(const QString& title)
{
    if (QMainWindow* w = window())
        w->setWindowTitle(title);
}

void WindowManager::hide()
{
    if (QMainWindow* w = window())
        w->hide();
}

void WindowManager::show()
{
    QMainWindow* w = window();
    if (!w)
        return;
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    w->show();
    w->raise();
    w->activateWindow();
}

void WindowManager::showWithoutActivating()
{
    QMainWindow* w = window();
    if (!w)
        return;
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    w->show();
}

bool WindowManager::isMinimized() const
{
    QMainWindow* w = window();
    return w && w->isMinimized();
}

bool WindowManager::isVisible() const
{
    QMainWindow* w = window();
    return w && w->isVisible();
}

void WindowManager::restore()
{
    QMainWindow* w = window();
    if (w && w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

void WindowManager::focus()
{
    QMainWindow* w = window();
    if (!w)
        return;
    w->raise();
    w->activateWindow();
    // A question open over the window (the close's, after a failed save) stays on top of it, also
    // where no window manager keeps a dialog above its window.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->window() != w) {
        modal->raise();
        modal->activateWindow();
    }
}

void WindowManager::setPreventClose(bool prevent)
{
    m_preventClose = prevent;
}

void WindowManager::destroy()
{
    QMainWindow* w = window();
    if (!w)
        return;
    m_destroying = true;
    w->close();
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && m_preventClose && !m_destroying && watched == m_watched.data()) {
        // The window stays; whoever listens decides how the program ends.
        event->ignore();
        emit closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vantrel::app
