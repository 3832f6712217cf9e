#pragma once

#include "diagnostics/clock.h"
#include "diagnostics/diag_folders.h"
#include "diagnostics/log.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantrel::diagnostics {

inline constexpr int kTrailLimit = 30;

// A time read back from a file, with the form its text is written in again.
struct HeldTime {
    WallTime time;
    bool utc = true; // written as a UTC text ("…Z"), else as a local text
};

// What a start reads back from the session state file the previous process left behind.
struct PreviousSession {
    QString sessionId;            // "unknown" when missing, "unparsed" when not a JSON object
    HeldTime startedAt;           // the epoch in local time when missing or unreadable
    std::optional<HeldTime> lastSeenAt;
    std::optional<QString> lastOp;
    std::optional<QString> build;
    std::optional<qint64> pid;
    bool wasForeground = true;    // false only for the JSON value false
    LogData trail = LogData::array();
};

QString sessionLockPath(const QString& diagnosticsDir);

// Starts the session: holds the folder and the id, foreground true, an empty trail; writes the file.
void startDiagSession(const QString& diagnosticsDir, const QString& sessionId);
// Replaces session.lock with the current values; does nothing before startDiagSession.
void writeSessionLock();
void setForeground(bool foreground);
// Deletes session.lock at an orderly stop.
void removeSessionFile();

// The trail, oldest first: {"ts", "op", "data" (masked, only when not empty), "masked": true}.
QList<LogData> breadcrumbTrail();
std::optional<QString> lastBreadcrumbOp();

// Reads a left-over session.lock and moves it to crashed/session-<ms>.json.
std::optional<PreviousSession> takePreviousSession(const QString& diagnosticsDir);
// Masks trail data not yet marked as masked; rewrites the saved copy when anything changed.
LogData remaskTrail(const LogData& object, const QString& path);
LogData sessionRecordJson(const PreviousSession& previous);
// The verdict record; sets previousSessionCrashed.
void reportPreviousSession(const PreviousSession& previous);
bool previousSessionCrashed();
std::optional<PreviousSession> previousSession();

// The diagnostics start: folders, settings, session id, the previous session, the log writer,
// the session file, device facts, "app.start" and the verdict. Throws when a step fails.
void bootDiagnostics(const DiagFolders& folders);

namespace Internal {
void resetSession();
// ISO 8601 as this program writes it (and other usual forms); none when unreadable.
std::optional<HeldTime> parseIsoTime(const QString& text);
QString heldTimeText(const HeldTime& t);
} // namespace Internal

} // namespace vantrel::diagnostics
