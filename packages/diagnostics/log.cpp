#include "diagnostics/log.h"

#include "diagnostics/clock.h"
#include "diagnostics/log_writer.h"

#include "diagnostics/type_name.h"

#include <QRandomGenerator>

#include <mutex>

#include <typeinfo>

namespace vantrel::diagnostics {

namespace {

QString typeName(const std::type_info& type)
{
    return QString::fromStdString(Internal::readableTypeName(type));
}

// The caller's data, then the error keys, which replace keys of the same name.
LogData withError(const LogData& data, const std::optional<ErrorInfo>& error, const QString* stack)
{
    LogData out = data.is_object() ? data : LogData::object();
    if (error) {
        out["error"] = error->text();
        out["error_type"] = error->type();
    }
    if (stack)
        out["stack"] = *stack;
    return out;
}

QString hex4(quint32 v, bool upper)
{
    const QString s = QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
    return upper ? s.toUpper() : s;
}

} // namespace

ErrorInfo ErrorInfo::of(QString text, QString type)
{
    ErrorInfo e;
    e.m_text = std::move(text);
    e.m_type = std::move(type);
    return e;
}

ErrorInfo::ErrorInfo(const std::exception& e) : m_text(QString::fromUtf8(e.what())), m_type(typeName(typeid(e))) {}

ErrorInfo ErrorInfo::fromCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return ErrorInfo(e);
    } catch (...) {
        const std::type_info* type = Internal::currentExceptionType();
        return ErrorInfo::of(QStringLiteral("unknown"), type ? typeName(*type) : QStringLiteral("unknown"));
    }
}

QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::trace: return QStringLiteral("TRACE");
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warn: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
    case LogLevel::fatal: return QStringLiteral("FATAL");
    }
    return QStringLiteral("INFO");
}

LogLevel levelByName(const QString& name)
{
    const QString upper = name.toUpper();
    for (LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error,
                           LogLevel::fatal}) {
        if (levelName(level) == upper)
            return level;
    }
    return LogLevel::info;
}

QString emitLogRecord(LogLevel level, const QString& op, const QString& msg, const LogData& data,
                      const QString& eventId)
{
    try {
        if (checkSubsystem(level, op))
            Internal::appendRecord(level, op, msg, data, eventId);
    } catch (...) {
        // Logging never throws into its caller; the writer already marked itself degraded.
    }
    return eventId;
}

void logTrace(const QString& op, const QString& msg, const LogData& data)
{
    emitLogRecord(LogLevel::trace, op, msg, data);
}

void logDebug(const QString& op, const QString& msg, const LogData& data)
{
    emitLogRecord(LogLevel::debug, op, msg, data);
}

void logInfo(const QString& op, const QString& msg, const LogData& data)
{
    emitLogRecord(LogLevel::info, op, msg, data);
}

QString logWarn(const QString& op, const QString& msg, const std::optional<ErrorInfo>& error, const QString& stack,
                const LogData& data)
{
    try {
        if (!error && stack.isEmpty())
            emitLogRecord(LogLevel::warn, op, msg, data);
        else
            emitLogRecord(LogLevel::warn, op, msg, withError(data, error, stack.isEmpty() ? nullptr : &stack));
    } catch (...) {
    }
    return {};
}

QString logWarn(const QString& op, const QString& msg, const LogData& data)
{
    return logWarn(op, msg, std::nullopt, {}, data);
}

QString logError(const QString& op, const QString& msg, const std::optional<ErrorInfo>& error, const QString& stack,
                 const LogData& data)
{
    QString id;
    try {
        id = newEventId();
        emitLogRecord(LogLevel::error, op, msg, withError(data, error, stack.isEmpty() ? nullptr : &stack), id);
    } catch (...) {
    }
    return id;
}

QString logError(const QString& op, const QString& msg, const LogData& data)
{
    return logError(op, msg, std::nullopt, {}, data);
}

QString logCrash(const std::optional<ErrorInfo>& error, const QString& stack, const QString& source,
                 const LogData& data)
{
    QString id;
    try {
        id = newEventId();
        const QString stackText = stack.isEmpty() ? QStringLiteral("<нет стека>") : stack;
        const ErrorInfo err = error ? *error : ErrorInfo::of(QStringLiteral("unknown"), QStringLiteral("unknown"));
        emitLogRecord(LogLevel::fatal, QStringLiteral("crash.") + source, QStringLiteral("Необработанное исключение"),
                      withError(data, err, &stackText), id);
    } catch (...) {
    }
    return id;
}

void logUserAction(const QString& op, const LogData& data)
{
    emitLogRecord(LogLevel::info, op, QStringLiteral("Действие пользователя"), data);
}

namespace {

std::mutex g_randomMutex;
Internal::RandomBelow g_randomBelow;

quint32 randomBelow(quint32 bound)
{
    {
        std::lock_guard lock(g_randomMutex);
        if (g_randomBelow)
            return g_randomBelow(bound);
    }
    return QRandomGenerator::global()->bounded(bound);
}

} // namespace

void Internal::setRandomBelow(RandomBelow draw)
{
    std::lock_guard lock(g_randomMutex);
    g_randomBelow = std::move(draw);
}

QString newEventId(const QString& prefix)
{
    // FFFF stays out of event ids.
    return prefix + QLatin1Char('-') + formatLocalDateShort(wallNow()) + QLatin1Char('-')
        + hex4(randomBelow(0xFFFFu), true);
}

QString newSessionId()
{
    return QString::number(wallNow().utcMillis(), 16) + QLatin1Char('-')
        + hex4(randomBelow(0x10000u), false)
        + hex4(randomBelow(0x10000u), false);
}

} // namespace vantrel::diagnostics
