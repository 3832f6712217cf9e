#pragma once

namespace vantrel::app {

// From here on debug and info output of Qt (qDebug, qInfo) goes into the work
// log as DEBUG "app.print" records; warnings and worse keep their handler.
void routePrintToLog();

} // namespace vantrel::app
