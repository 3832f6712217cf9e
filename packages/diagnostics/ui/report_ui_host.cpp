/*
 * Keeps the one registered shell host behind a mutex and hands out shared ownership, so a host in
 * use survives being replaced during the call.
 */
#include "diagnostics/ui/report_ui_host.h"

#include "diagnostics/log.h"

#include <mutex>

namespace vantrel::diagnostics::ui {

namespace {

std::mutex g_mutex;
std::shared_ptr<ReportUiHost> g_host;

} // namespace

void setReportUiHost(std::shared_ptr<ReportUiHost> host)
{
    std::lock_guard lock(g_mutex);
    g_host = std::move(host);
}

std::shared_ptr<ReportUiHost> reportUiHost()
{
    std::lock_guard lock(g_mutex);
    return g_host;
}

bool revealInExplorer(const QString& path)
{
    const std::shared_ptr<ReportUiHost> host = reportUiHost();
    if (!host) {
        logWarn(QStringLiteral("diag.report"), QStringLiteral("Не удалось показать пакет в файловом менеджере"),
                LogData {{"path", path}, {"error", "no file manager host registered"}});
        return false;
    }
    // The returned future is dropped: true means the request reached the host, not that the file
    // was shown.
    host->revealFile(path);
    return true;
}

} // namespace vantrel::diagnostics::ui
