#pragma once

#include <QDateTime>
#include <QString>

namespace vantrel::diagnostics {

// The file's last modification time in local time, to the millisecond, or an invalid time
// when the file cannot be looked at. Every time the system holds is valid here, 1 January
// 1970 00:00 UTC included: QFileInfo takes a time of 0 for "unknown" and gives an invalid one.
// Follows links, as QFileInfo does.
QDateTime fileModifiedTime(const QString& path);

} // namespace vantrel::diagnostics
