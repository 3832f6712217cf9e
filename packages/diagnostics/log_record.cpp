#include "diagnostics/log_record.h"

#include <cmath>
#include <cstdio>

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

// A JSON string of valid UTF-8, escaped as nlohmann::json writes it (non-ASCII kept).
void appendString(std::string& out, const QByteArray& utf8)
{
    out += '"';
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    const char* run = p;
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, size_t(p - run));
        run = p + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        }
        }
    }
    out.append(run, size_t(end - run));
    out += '"';
}

void appendText(std::string& out, const QString& text)
{
    // QString::toUtf8 always gives valid UTF-8 (lone surrogates become replacement characters).
    appendString(out, text.toUtf8());
}

void appendHead(std::string& out, const LogRecord& r, bool withTz)
{
    out += "{\"ts\":\"";
    out += utcTimeBytes(r.ts);
    out += '"';
    if (withTz) {
        out += ",\"tz\":\"";
        out += formatUtcOffset(r.ts.utcOffsetSeconds).toStdString();
        out += '"';
    }
    out += ",\"level\":\"";
    out += levelName(r.level).toStdString();
    out += "\",\"session_id\":";
    if (r.sessionId)
        appendText(out, *r.sessionId);
    else
        out += "null";
    out += ",\"seq\":";
    out += std::to_string(r.seq);
}

} // namespace

std::string encodeLogLine(const LogRecord& r)
{
    try {
        std::string out;
        out.reserve(size_t(r.msg.size()) * 2 + 256);
        appendHead(out, r, true);
        if (!r.eventId.isEmpty()) {
            out += ",\"event_id\":";
            appendText(out, r.eventId);
        }
        out += ",\"screen\":\"-\",\"op\":";
        appendText(out, r.op);
        out += ",\"msg\":";
        appendText(out, r.msg);
        if (r.data.is_object() && !r.data.empty()) {
            out += ",\"data\":";
            if (hasNonFinite(r.data)) {
                LogData data = r.data;
                replaceNonFinite(data);
                out += data.dump();
            } else {
                out += r.data.dump(); // throws on text that is not UTF-8
            }
        }
        out += "}\n";
        return out;
    } catch (const std::exception&) {
    }
    std::string f;
    appendHead(f, r, false);
    f += ",\"op\":";
    appendText(f, r.op);
    f += ",\"msg\":";
    appendText(f, r.msg);
    f += ",\"data\":{\"_encode_error\":true}}\n";
    return f;
}

} // namespace vantrel::diagnostics
