#pragma once

#include <functional>

#include "diagnostics/json_qt.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace vantrel::diagnostics {

// The data map of a record: a JSON object whose keys keep their order.
using LogData = nlohmann::ordered_json;

enum class LogLevel { trace = 0, debug = 1, info = 2, warn = 3, error = 4, fatal = 5 };

// An error as a record carries it: its text ("error") and its type name ("error_type").
class ErrorInfo
{
public:
    ErrorInfo() = default;
    ErrorInfo(const std::exception& e); // NOLINT: implicit so a caught exception passes as is
    // A factory rather than a constructor, so that a braced data map never reads as an error.
    static ErrorInfo of(QString text, QString type);
    // The exception being handled (call inside a catch block); "unknown" when it is not a std::exception.
    static ErrorInfo fromCurrentException();

    const QString& text() const { return m_text; }
    const QString& type() const { return m_type; }

private:
    QString m_text;
    QString m_type;
};

QString levelName(LogLevel level);
// The level whose upper-case name equals the text in upper case; info when none does.
LogLevel levelByName(const QString& name);

// All of these return at once and never throw. Records made before the writer starts wait in
// its buffer and are written once it has started.
void logTrace(const QString& op, const QString& msg, const LogData& data = {});
void logDebug(const QString& op, const QString& msg, const LogData& data = {});
void logInfo(const QString& op, const QString& msg, const LogData& data = {});
// Returns an empty text. Adds "error", "error_type" and "stack" only when an error or a stack is given.
QString logWarn(const QString& op, const QString& msg, const std::optional<ErrorInfo>& error = std::nullopt,
                const QString& stack = {}, const LogData& data = {});
QString logWarn(const QString& op, const QString& msg, const LogData& data);
// Returns the new event id of the record.
QString logError(const QString& op, const QString& msg, const std::optional<ErrorInfo>& error = std::nullopt,
                 const QString& stack = {}, const LogData& data = {});
QString logError(const QString& op, const QString& msg, const LogData& data);
// FATAL "crash.<source>"; always carries "error", "error_type" and "stack". Returns the new event id.
QString logCrash(const std::optional<ErrorInfo>& error, const QString& stack, const QString& source,
                 const LogData& data = {});
void logUserAction(const QString& op, const LogData& data = {});

// Remembers the operation in the session trail; writes no log record.
void recordBreadcrumb(const QString& op, const LogData& data = {});

// Writes the buffered records now.
void flushLog();

// The single path of every record; returns eventId.
QString emitLogRecord(LogLevel level, const QString& op, const QString& msg, const LogData& data = {},
                      const QString& eventId = {});

// "<prefix>-<yyMMdd>-<XXXX>" with the local date and four upper-case hex digits.
QString newEventId(const QString& prefix = QStringLiteral("E"));
QString newSessionId();

namespace Internal {
// The random parts of the ids: a number below the bound, from QRandomGenerator unless replaced
// (tests); an empty function restores it.
using RandomBelow = std::function<quint32(quint32 bound)>;
void setRandomBelow(RandomBelow draw);
} // namespace Internal

// Subsystem tags.
bool registerSubsystem(const QString& tag, const QString& title);
void declareAppSubsystems();
bool isSubsystemRegistered(const QString& tag);
QStringList declaredSubsystemNames();

} // namespace vantrel::diagnostics
