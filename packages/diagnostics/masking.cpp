#include "diagnostics/masking.h"

#include "diagnostics/key_sets.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/scrub.h"

#include <QRegularExpression>

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vantrel::diagnostics {

namespace {

const QChar kSpaceMark(0x2423); // ␣
const QString& emptyToken()
{
    static const QString s = QStringLiteral("<пусто>");
    return s;
}

std::string asciiLower(std::string_view key)
{
    std::string out(key);
    bool ascii = true;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    if (!ascii)
        out = QString::fromUtf8(key.data(), qsizetype(key.size())).toLower().toStdString();
    return out;
}

const std::unordered_map<std::string_view, LogKeyKind>& kindTable()
{
    static const auto table = [] {
        std::unordered_map<std::string_view, LogKeyKind> t;
        for (LogKeyKind kind : {LogKeyKind::raw, LogKeyKind::phone, LogKeyKind::personal, LogKeyKind::sql,
                                LogKeyKind::text, LogKeyKind::service}) {
            for (std::string_view key : Internal::keySet(kind))
                t.emplace(key, kind); // the first set keeps the key
        }
        return t;
    }();
    return table;
}

bool isWhite(QChar c)
{
    // What trimming removes: Unicode white space.
    return c.isSpace() || c.unicode() == 0xfeff;
}

std::mutex g_unknownMutex;
QStringList g_unknownKeys;
std::unordered_set<std::string> g_unknownSet;

void collectUnknownKey(std::string_view key)
{
    if (key.empty() || key[0] < 'a' || key[0] > 'z')
        return;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return;
    std::lock_guard lock(g_unknownMutex);
    if (g_unknownKeys.size() >= 200)
        return;
    if (g_unknownSet.emplace(key).second)
        g_unknownKeys.append(QString::fromLatin1(key.data(), qsizetype(key.size())));
}

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

LogData textValue(const QString& s)
{
    return LogData(s.toStdString());
}

// The one token of every secret: neither its stars nor its length and hash part depend on the
// value, so no two secrets can be told apart and none can be guessed from its length or hash.
const QString& secretToken()
{
    static const QString s = QStringLiteral("********[0:000000]");
    return s;
}

bool isMaskedSecret(const QString& t)
{
    return t == secretToken();
}

} // namespace

std::optional<LogKeyKind> classifyKey(std::string_view key)
{
    const auto& table = kindTable();
    const auto it = table.find(asciiLower(key));
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

bool isSecretKey(std::string_view key)
{
    if (key.empty())
        return false;
    const std::string k = asciiLower(key);
    return k == "password" || k == "pwd" || k == "pass" || k == "token" || k == "secret";
}

QString shortHash6(const QString& text)
{
    quint32 h = 2166136261u;
    for (QChar c : text) {
        h ^= quint32(c.unicode() & 0xff);
        h *= 16777619u;
    }
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0')).right(6);
}

QString maskPartial(const QString& t)
{
    const qsizetype n = t.size();
    if (n <= 4)
        return QString(n, QLatin1Char('*'));
    const qsizetype k = n <= 8 ? 1 : n <= 16 ? 2 : 3;
    return t.left(k) + QLatin1Char('*') + t.right(k);
}

QString maskDigits(const QString& t)
{
    QString d;
    d.reserve(t.size());
    for (QChar c : t)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            d.append(c);
    if (d.size() <= 6)
        return QString(d.size(), QLatin1Char('*'));
    return d.left(2) + QLatin1Char('*') + d.right(4);
}

bool looksLikePhone(const QString& t)
{
    if (t.size() < 7)
        return false;
    int digits = 0;
    for (QChar c : t) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            ++digits;
        else if (u != ' ' && u != '(' && u != ')' && u != '+' && u != '-')
            return false;
    }
    return digits >= 7 && digits <= 15;
}

QString maskValueToken(const QString& v, std::string_view key)
{
    if (isSecretKey(key))
        return secretToken();
    if (v.isEmpty())
        return emptyToken();
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isWhite(v.at(b)))
        ++b;
    while (e > b && isWhite(v.at(e - 1)))
        --e;
    const QString t = v.mid(b, e - b);
    const QString mark = (b > 0 || e < v.size()) ? QString(kSpaceMark) : QString();
    QString inner;
    if (classifyKey(key) == LogKeyKind::phone || looksLikePhone(t))
        inner = maskDigits(t);
    else
        inner = maskPartial(t);
    return mark + inner + QLatin1Char('[') + QString::number(v.size()) + QLatin1Char(':') + shortHash6(v)
        + QLatin1Char(']') + mark;
}

bool isAlreadyMasked(const QString& t)
{
    if (t == emptyToken())
        return true;
    // Cheap refusal first: a token ends in "]" or ">", optionally followed by the mark.
    if (t.isEmpty())
        return false;
    QChar last = t.back();
    if (last == kSpaceMark && t.size() > 1)
        last = t.at(t.size() - 2);
    if (last != QLatin1Char(']') && last != QLatin1Char('>'))
        return false;
    static const QRegularExpression re(
        QStringLiteral("(\\[\\d+:[0-9a-f]{6}\\]|<s:\\d+:[0-9a-f]{6}>)\\x{2423}?\\z"));
    return re.match(t).hasMatch();
}

bool isPlainText(const QString& t)
{
    int run = 0;
    for (QChar c : t) {
        const char16_t u = c.unicode();
        if (u > 127 || u == '@')
            return false;
        if (u >= '0' && u <= '9') {
            if (++run >= 7)
                return false;
        } else {
            run = 0;
        }
    }
    return true;
}

bool isPlainKey(const QString& k)
{
    for (QChar c : k)
        if (isWhite(c))
            return false;
    return isPlainText(k);
}

bool hasNonAsciiLetter(const QString& t)
{
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = t.at(i).unicode();
        if (u < 0x80)
            continue;
        char32_t cp = u;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(t.at(i + 1).unicode())) {
            cp = QChar::surrogateToUcs4(u, t.at(i + 1).unicode());
            ++i;
        }
        if (QChar::isLetter(cp))
            return true;
    }
    return false;
}

LogData renderLogValue(const LogData& value, std::string_view key)
{
    switch (value.type()) {
    case LogData::value_t::null:
        return value;
    case LogData::value_t::string:
        return textValue(maskValueToken(fromUtf8(value.get_ref<const std::string&>()), key));
    case LogData::value_t::number_integer:
    case LogData::value_t::number_unsigned:
    case LogData::value_t::number_float:
        return "<num>";
    case LogData::value_t::boolean:
        return "<bool>";
    case LogData::value_t::array:
        return "<list:" + std::to_string(value.size()) + ">";
    case LogData::value_t::object:
        return "<map:" + std::to_string(value.size()) + ">";
    default:
        return std::string("<") + value.type_name() + ">";
    }
}

LogData maskScalar(const LogData& value, std::string_view key)
{
    if (value.is_boolean())
        return value;
    if (value.is_string()) {
        const QString text = fromUtf8(value.get_ref<const std::string&>());
        const bool secret = isSecretKey(key);
        if (secret ? isMaskedSecret(text) : (text == QLatin1String("-") || isAlreadyMasked(text)))
            return value;
        return renderLogValue(value, key);
    }
    if (value.is_number_integer()) {
        // Magnitude without overflow at the smallest int64.
        const bool small = value.is_number_unsigned() ? value.get<quint64>() < 1000000u
                                                      : (value.get<qint64>() > -1000000 && value.get<qint64>() < 1000000);
        if (small && !isSecretKey(key))
            return value;
        return textValue(maskValueToken(QString::fromStdString(value.dump()), key));
    }
    return renderLogValue(value, key);
}

namespace {

// Plain ASCII without the characters every scrubbing pass needs comes out of it unchanged
// (and is no token), so it can skip the conversions.
bool scrubLeavesAsIs(const std::string& raw)
{
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= '0' && c <= '9') || c == '@' || c == '"' || c == '\'' || c == '/' || c == '\\'
            || c == ']' || c == '>')
            return false;
    }
    return true;
}

LogData maskStringValue(const std::string& raw, std::optional<LogKeyKind> kind, std::string_view key)
{
    if ((kind == LogKeyKind::text || kind == LogKeyKind::service) && scrubLeavesAsIs(raw))
        return raw;
    const QString text = fromUtf8(raw);
    if (isAlreadyMasked(text))
        return raw;
    if (!kind)
        return textValue(maskValueToken(text, key));
    switch (*kind) {
    case LogKeyKind::text:
        return textValue(scrubFreeText(text));
    case LogKeyKind::sql:
        return textValue(maskSqlLiterals(text));
    case LogKeyKind::service:
        return textValue(hasNonAsciiLetter(text) ? maskValueToken(text, key) : scrubFreeText(text));
    default:
        return textValue(maskValueToken(text, key));
    }
}

} // namespace

namespace {

LogData maskDataAt(const LogData& map, bool nested, int depth);

// depth: the maps and lists around value. Past the nesting limit a map or list is only its
// placeholder, so that no walk, copy or dump of a record goes deeper than that.
LogData maskValueAt(const LogData& value, std::optional<LogKeyKind> kind, std::string_view key, int depth)
{
    if (value.is_structured() && depth >= kJsonDepthLimit)
        return renderLogValue(value, key);
    if (value.is_object())
        return maskDataAt(value, true, depth);
    if (value.is_array()) {
        LogData out = LogData::array();
        for (const auto& item : value)
            out.push_back(maskValueAt(item, kind, key, depth + 1));
        return out;
    }
    if (value.is_string())
        return maskStringValue(value.get_ref<const std::string&>(), kind, key);
    if (!kind)
        return maskScalar(value, key);
    return value;
}

LogData maskDataAt(const LogData& map, bool nested, int depth)
{
    LogData out = LogData::object();
    if (!map.is_object())
        return out;
    for (const auto& [key, value] : map.items()) {
        std::string outKey = key;
        if (nested) {
            const QString k = fromUtf8(key);
            if (!isPlainKey(k))
                outKey = maskValueToken(k).toStdString();
        }
        const std::optional<LogKeyKind> kind = classifyKey(key);
        if (!kind)
            collectUnknownKey(key);
        if (kind == LogKeyKind::raw)
            out[outKey] = jsonDeeperThan(value, kJsonDepthLimit - depth - 1) ? renderLogValue(value, key) : value;
        else if (kind == LogKeyKind::personal || kind == LogKeyKind::phone || isSecretKey(key))
            out[outKey] = maskScalar(value, key);
        else
            out[outKey] = maskValueAt(value, kind, key, depth + 1);
    }
    return out;
}

} // namespace

LogData maskValue(const LogData& value, std::optional<LogKeyKind> kind, std::string_view key)
{
    return maskValueAt(value, kind, key, 0);
}

LogData maskData(const LogData& map, bool nested)
{
    return maskDataAt(map, nested, 0);
}

QStringList unknownLogKeys()
{
    std::lock_guard lock(g_unknownMutex);
    return g_unknownKeys;
}

void Internal::resetUnknownLogKeys()
{
    std::lock_guard lock(g_unknownMutex);
    g_unknownKeys.clear();
    g_unknownSet.clear();
}

} // namespace vantrel::diagnostics
