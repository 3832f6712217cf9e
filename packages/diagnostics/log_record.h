#pragma once

#include "diagnostics/clock.h"
#include "diagnostics/log.h"

#include <QString>

#include <optional>
#include <string>

namespace vantrel::diagnostics {

// One line of the work log, built once and never changed.
struct LogRecord {
    WallTime ts;
    LogLevel level = LogLevel::info;
    std::optional<QString> sessionId;
    qint64 seq = 0;
    QString eventId; // empty: none
    QString op;
    QString msg;  // already scrubbed
    LogData data; // already masked; an empty map when there was none
};

// The compact JSON line with "\n"; the fallback line with "_encode_error" when the record
// cannot be encoded (text that is not UTF-8, for one).
std::string encodeLogLine(const LogRecord& record);

} // namespace vantrel::diagnostics
