#pragma once

#include <QStringList>

class QMainWindow;

namespace vantrel::app {

// Starts the program in the runner's window; the event loop then runs it.
void startApp(QMainWindow* window, const QStringList& args);

// An exception that escaped an event handler.
void onEscapedException(const char* what);

} // namespace vantrel::app
