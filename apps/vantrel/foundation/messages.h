#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

class QWidget;

namespace vantrel::foundation {

// A 4-second message along the bottom of the screen's window; messages asked for while
// one is shown follow it in order. Without a screen the active window is used.
void showSnack(QWidget* screen, const QString& text);

// A modal dialog over the screen: the title, the message as selectable text and the
// button "Понятно". The future finishes when the dialog has closed, however it closed.
QFuture<void> showMessageDialog(QWidget* screen, const QString& title, const QString& message);

// Shows the folder in the system's file manager, detached. A failed start is only logged.
void openFolderInExplorer(const QString& path);

namespace Internal {
void setSnackDurationMs(int ms); // for tests
// Starts the program detached; logs "tools.run" "Папку не открыть" when it cannot start.
bool startDetachedOrWarn(const QString& program, const QStringList& arguments);
QString fileManagerProgram(); // file_manager_*.cpp
} // namespace Internal

} // namespace vantrel::foundation
