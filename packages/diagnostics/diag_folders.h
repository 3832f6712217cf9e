#pragma once

#include <QString>

#include <optional>

namespace vantrel::diagnostics {

// The folders of the diagnostics, handed in by whoever knows the application root.
struct DiagFolders {
    QString diagnosticsDir; // settings.json, session.lock
    QString logsDir;        // the work-log files
    QString crashedDir;     // saved sessions of abnormal ends
    QString intakeDir;      // deferred analyses waiting for a report

    // The usual layout: "logs", "crashed" and "intake" inside the diagnostics folder.
    static DiagFolders under(const QString& diagnosticsDir);
};

void setDiagFolders(const DiagFolders& folders);
// None until set.
std::optional<DiagFolders> diagFolders();

namespace Internal {
void resetDiagFolders();
} // namespace Internal

} // namespace vantrel::diagnostics
