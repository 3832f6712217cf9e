#include "print_routing.h"

#include "diagnostics/log.h"

#include <QtGlobal>

namespace vantrel::app {

namespace {

QtMessageHandler g_previous = nullptr;

void printToLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        diagnostics::logDebug(QStringLiteral("app.print"), text);
        return;
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

void routePrintToLog()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_previous = qInstallMessageHandler(&printToLog);
}

} // namespace vantrel::app
