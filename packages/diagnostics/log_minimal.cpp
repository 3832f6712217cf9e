#include "diagnostics/log.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <mutex>
#include <typeinfo>
#include <vector>

namespace vantrel::diagnostics {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_buffer;
qint64 g_seq = 0;
} // namespace

ErrorInfo::ErrorInfo(QString text, QString type) : m_text(std::move(text)), m_type(std::move(type)) {}
ErrorInfo::ErrorInfo(const std::exception& e) : m_text(QString::fromUtf8(e.what())), m_type(QString::fromUtf8(typeid(e).name())) {}
ErrorInfo ErrorInfo::fromCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return ErrorInfo(e);
    } catch (...) {
        return ErrorInfo(QStringLiteral("unknown"), QStringLiteral("unknown"));
    }
}

QString levelName(LogLevel level)
{
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    return QString::fromLatin1(names[int(level)]);
}

LogLevel levelByName(const QString& name)
{
    for (int i = 0; i <= 5; ++i)
        if (levelName(LogLevel(i)) == name.toUpper())
            return LogLevel(i);
    return LogLevel::info;
}

QString emitLogRecord(LogLevel level, const QString& op, const QString& msg, const LogData& data, const QString& eventId)
{
    try {
        nlohmann::ordered_json j;
        std::lock_guard lock(g_mutex);
        j["ts"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        j["level"] = levelName(level);
        j["seq"] = ++g_seq;
        if (!eventId.isEmpty())
            j["event_id"] = eventId;
        j["op"] = op;
        j["msg"] = msg;
        if (data.is_object() && !data.empty())
            j["data"] = data;
        g_buffer.push_back(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } catch (...) {
    }
    return eventId;
}

static LogData withError(const LogData& data, const std::optional<ErrorInfo>& error, const QString& stack)
{
    LogData out = data.is_object() ? data : LogData::object();
    if (error) {
        out["error"] = error->text();
        out["error_type"] = error->type();
    }
    if (!stack.isEmpty())
        out["stack"] = stack;
    return out;
}

void logTrace(const QString& op, const QString& msg, const LogData& data) { emitLogRecord(LogLevel::trace, op, msg, data); }
void logDebug(const QString& op, const QString& msg, const LogData& data) { emitLogRecord(LogLevel::debug, op, msg, data); }
void logInfo(const QString& op, const QString& msg, const LogData& data) { emitLogRecord(LogLevel::info, op, msg, data); }
QString logWarn(const QString& op, const QString& msg, const std::optional<ErrorInfo>& error, const QString& stack, const LogData& data)
{
    emitLogRecord(LogLevel::warn, op, msg, withError(data, error, stack));
    return {};
}
QString logWarn(const QString& op, const QString& msg, const LogData& data) { return logWarn(op, msg, std::nullopt, {}, data); }
QString logError(const QString& op, const QString& msg, const std::optional<ErrorInfo>& error, const QString& stack, const LogData& data)
{
    return emitLogRecord(LogLevel::error, op, msg, withError(data, error, stack), newEventId());
}
QString logError(const QString& op, const QString& msg, const LogData& data) { return logError(op, msg, std::nullopt, {}, data); }
QString logCrash(const std::optional<ErrorInfo>& error, const QString& stack, const QString& source, const LogData& data)
{
    return emitLogRecord(LogLevel::fatal, QStringLiteral("crash.") + source, QStringLiteral("Необработанное исключение"),
                         withError(data, error ? error : ErrorInfo(QStringLiteral("null"), QStringLiteral("Null")),
                                   stack.isEmpty() ? QStringLiteral("<нет стека>") : stack),
                         newEventId());
}
void logUserAction(const QString& op, const LogData& data) { emitLogRecord(LogLevel::info, op, QStringLiteral("Действие пользователя"), data); }
void recordBreadcrumb(const QString&, const LogData&) {}
void flushLog() {}

QString newEventId(const QString& prefix)
{
    return prefix + QLatin1Char('-') + QDate::currentDate().toString(QStringLiteral("yyMMdd")) + QLatin1Char('-')
        + QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(65535), 4, 16, QLatin1Char('0')).toUpper();
}
QString newSessionId()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch(), 16) + QLatin1Char('-')
        + QStringLiteral("%1%2").arg(QRandomGenerator::global()->bounded(65536), 4, 16, QLatin1Char('0'))
              .arg(QRandomGenerator::global()->bounded(65536), 4, 16, QLatin1Char('0'));
}

bool registerSubsystem(const QString&, const QString&) { return true; }
void declareAppSubsystems() {}
bool isSubsystemRegistered(const QString&) { return true; }
QStringList declaredSubsystemNames() { return {}; }

} // namespace vantrel::diagnostics
