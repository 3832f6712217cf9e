#pragma once

#include "diagnostics/clock.h"
#include "diagnostics/log.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vantrel::diagnostics {

// The user's part of a report.
struct Complaint {
    QString whatDid;
    QString whatExpected;
    QString whatGot;
};

// Archive entries gathered in memory; a name added again replaces the earlier entry in its place.
class ReportEntries
{
public:
    void add(const QString& name, const QByteArray& bytes);
    void addText(const QString& name, const QString& text) { add(name, text.toUtf8()); }
    // The file's bytes, through maskUserNameInBytes; a file that cannot be read is left out (false).
    bool addMaskedFile(const QString& name, const QString& path);
    const QList<std::pair<QString, QByteArray>>& entries() const { return m_entries; }

private:
    QList<std::pair<QString, QByteArray>> m_entries;
};

struct ReportBuild {
    QString path;             // the published archive
    QStringList archivedLogs; // the log files whose entries it holds
};

// "<Documents>/reports"; throws when the system names no Documents folder.
QString reportsDir();
// The newest "*.zip" there by modification time; none when there is none or on any failure.
std::optional<QString> latestReportFile();
// "YYYY-MM-DDTHH-MM-SS".
QString reportStamp(const WallTime& t);

// Gathers the entries of a report and writes "<folder>/report_<incident>_<stamp>.zip" through a
// ".part" file published without replacing: a taken name takes the next second's stamp.
// Throws on any failure but those of the masking, of single files and of collectors.
// Needs no UI thread: the save runs it in a worker.
ReportBuild buildReportZip(const Complaint& complaint, const QString& folder);

// The clear-after step: clears only the archived log files when the archive exists and is not
// empty, else records why not.
void clearLogsAfterReport(const ReportBuild& build);

// "<base>-dump.json" files in the intake folder, sorted; empty on any failure.
QStringList listDeferredDumps();
// Deletes "<base>-dump.json" and "<base>.items.json"; failures are only logged.
void deleteDeferredDump(const QString& name);
// Names whose tick the user took away in the report dialog.
QSet<QString> markedDumps();
void setDumpMarked(const QString& name, bool marked);
void clearMarkedDumps();

namespace Internal {
// Tests: the reports folder elsewhere; empty restores the Documents one.
void setReportsDir(const QString& folder);
} // namespace Internal

} // namespace vantrel::diagnostics
