#include "diagnostics/diag_folders.h"

#include <mutex>

namespace vantrel::diagnostics {

namespace {

std::mutex g_mutex;
std::optional<DiagFolders> g_folders;

} // namespace

DiagFolders DiagFolders::under(const QString& diagnosticsDir)
{
    return {diagnosticsDir, diagnosticsDir + QStringLiteral("/logs"), diagnosticsDir + QStringLiteral("/crashed"),
            diagnosticsDir + QStringLiteral("/intake")};
}

void setDiagFolders(const DiagFolders& folders)
{
    std::lock_guard lock(g_mutex);
    g_folders = folders;
}

std::optional<DiagFolders> diagFolders()
{
    std::lock_guard lock(g_mutex);
    return g_folders;
}

void Internal::resetDiagFolders()
{
    std::lock_guard lock(g_mutex);
    g_folders.reset();
}

} // namespace vantrel::diagnostics
