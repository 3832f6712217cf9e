#include "diagnostics/log_record.h"

#include <cmath>

namespace vantrel::diagnostics {

namespace {

bool hasNonFinite(const LogData& v)
{
    if (v.is_number_float())
        return !std::isfinite(v.get<double>());
    if (v.is_structured()) {
        for (const auto& item : v)
            if (hasNonFinite(item))
                return true;
    }
    return false;
}

// JSON has no NaN or infinities; they go as their text form instead of null.
void replaceNonFinite(LogData& v)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isnan(d))
            v = "NaN";
        else if (std::isinf(d))
            v = d > 0 ? "Infinity" : "-Infinity";
        return;
    }
    if (v.is_structured()) {
        for (auto& item : v)
            replaceNonFinite(item);
    }
}

LogData sessionValue(const LogRecord& r)
{
    return r.sessionId ? LogData(r.sessionId->toStdString()) : LogData(nullptr);
}

} // namespace

std::string encodeLogLine(const LogRecord& r)
{
    try {
        LogData j = LogData::object();
        j["ts"] = formatUtcTime(r.ts).toStdString();
        j["tz"] = formatUtcOffset(r.ts.utcOffsetSeconds).toStdString();
        j["level"] = levelName(r.level).toStdString();
        j["session_id"] = sessionValue(r);
        j["seq"] = r.seq;
        if (!r.eventId.isEmpty())
            j["event_id"] = r.eventId.toStdString();
        j["screen"] = "-";
        j["op"] = r.op.toStdString();
        j["msg"] = r.msg.toStdString();
        if (r.data.is_object() && !r.data.empty()) {
            if (hasNonFinite(r.data)) {
                LogData data = r.data;
                replaceNonFinite(data);
                j["data"] = std::move(data);
            } else {
                j["data"] = r.data;
            }
        }
        return j.dump() + "\n";
    } catch (const std::exception&) {
    }
    LogData f = LogData::object();
    f["ts"] = formatUtcTime(r.ts).toStdString();
    f["level"] = levelName(r.level).toStdString();
    f["session_id"] = sessionValue(r);
    f["seq"] = r.seq;
    f["op"] = r.op.toStdString();
    f["msg"] = r.msg.toStdString();
    f["data"] = {{"_encode_error", true}};
    return f.dump(-1, ' ', false, LogData::error_handler_t::replace) + "\n";
}

} // namespace vantrel::diagnostics
