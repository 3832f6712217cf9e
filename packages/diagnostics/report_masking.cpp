#include "diagnostics/report_masking.h"

#include "diagnostics/masking.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/scrub.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>

#include <stdexcept>

namespace vantrel::diagnostics {

namespace {

QMutex& providersMutex()
{
    static QMutex m;
    return m;
}

QList<SensitiveWordProvider>& providers()
{
    static QList<SensitiveWordProvider> list;
    return list;
}

std::optional<QString>*& accountOverride()
{
    static std::optional<QString>* value = nullptr;
    return value;
}

bool isCjkUnit(char16_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
           || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isWordChar(char16_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    switch (c) {
    case u'«': case u'»': case 0x00A0: case u'–': case u'—': case u'№': case u'…': case 0x2423:
        return false;
    default:
        return true;
    }
}

const QRegularExpression& wordRun()
{
    static const QRegularExpression re(QStringLiteral("[\\p{L}\\p{N}_]+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& tokenRun()
{
    static const QRegularExpression re(QStringLiteral("[\\p{L}\\p{N}_.:/\\\\-]+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString tokenOf(const QString& word)
{
    const LogData rendered = renderLogValue(LogData(word.toStdString()));
    return rendered.is_string() ? QString::fromStdString(rendered.get<std::string>()) : maskValueToken(word);
}

struct Walker {
    const SensitiveWords& words;
    const HitSink& onHit;
    QString op;
    bool changed = false;

    QString mask(const QString& text, const QString& place)
    {
        return maskSensitiveWords(text, words, [&](const QString&) {
            changed = true;
            onHit(op + QLatin1Char(' ') + place);
        });
    }

    LogData walk(const LogData& value, const QString& path)
    {
        if (value.is_string())
            return LogData(mask(QString::fromStdString(value.get<std::string>()), path).toStdString());
        if (value.is_array()) {
            LogData list = LogData::array();
            for (const LogData& item : value)
                list.push_back(walk(item, path));
            return list;
        }
        if (value.is_object()) {
            LogData map = LogData::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                QString newKey = key;
                if (!classifyKey(it.key()))
                    newKey = mask(key, path + QStringLiteral(".<key>"));
                const bool keyKept = newKey == key;
                const LogData v = reportKeptKeys().contains(key)
                                      ? it.value()
                                      : walk(it.value(), path + (keyKept ? QLatin1Char('.') + key : QStringLiteral(".<key>")));
                map[newKey.toStdString()] = v;
            }
            return map;
        }
        return value;
    }
};

} // namespace

QList<SensitiveWordProvider> sensitiveWordProviders()
{
    QMutexLocker lock(&providersMutex());
    return providers();
}

void registerSensitiveWordProvider(SensitiveWordProvider provider)
{
    QMutexLocker lock(&providersMutex());
    providers().append(std::move(provider));
}

LogData MaskCheckResult::toJson() const
{
    LogData places = LogData::object();
    for (const auto& [place, count] : byPlace)
        places[place.toStdString()] = count;
    return LogData {{"words", words}, {"lines", lines}, {"hits", hits}, {"by_place", places}, {"ms", ms}};
}

const QSet<QString>& reportKeptKeys()
{
    static const QSet<QString> keys {QStringLiteral("sql"),   QStringLiteral("sql_tag"),   QStringLiteral("stack"),
                                     QStringLiteral("min_level"), QStringLiteral("step"),  QStringLiteral("table"),
                                     QStringLiteral("traits"), QStringLiteral("device_class")};
    return keys;
}

const QSet<QString>& mailHostWords()
{
    static const QSet<QString> words {QStringLiteral("http"),    QStringLiteral("https"),   QStringLiteral("www"),
                                      QStringLiteral("mail"),    QStringLiteral("gmail"),   QStringLiteral("yandex"),
                                      QStringLiteral("example"), QStringLiteral("inbox"),   QStringLiteral("outlook"),
                                      QStringLiteral("hotmail"), QStringLiteral("icloud")};
    return words;
}

const QSet<QString>& genericAccountNames()
{
    static const QSet<QString> names {QStringLiteral("user"),  QStringLiteral("users"), QStringLiteral("admin"),
                                      QStringLiteral("administrator"), QStringLiteral("root"),
                                      QStringLiteral("default"), QStringLiteral("guest"), QStringLiteral("owner"),
                                      QStringLiteral("пользователь"), QStringLiteral("админ"),
                                      QStringLiteral("администратор")};
    return names;
}

bool containsCjk(const QString& text)
{
    for (QChar c : text)
        if (isCjkUnit(c.unicode()))
            return true;
    return false;
}

int minWordLength(const QString& word)
{
    return containsCjk(word) ? 2 : 4;
}

QStringList cjkWords(const QSet<QString>& words)
{
    QStringList out;
    for (const QString& w : words)
        if (containsCjk(w))
            out << w;
    out.sort();
    return out;
}

SensitiveWords buildSensitiveWordSet(const QStringList& texts)
{
    static const QRegularExpression letter(QStringLiteral("\\p{L}"), QRegularExpression::UseUnicodePropertiesOption);
    SensitiveWords set;
    for (const QString& raw : texts) {
        QString text = raw.trimmed();
        if (text.isEmpty())
            continue;
        if (const qsizetype at = text.indexOf(QLatin1Char('@')); at > 0)
            text = text.left(at);
        for (auto it = wordRun().globalMatch(text); it.hasNext();) {
            const QString w = it.next().captured(0).toLower();
            if (w.size() < minWordLength(w) || !w.contains(letter) || mailHostWords().contains(w))
                continue;
            set.words.insert(w);
        }
    }
    set.cjk = cjkWords(set.words);
    return set;
}

SensitiveWords collectSensitiveWords()
{
    const QList<SensitiveWordProvider> list = sensitiveWordProviders();
    QStringList texts;
    for (const SensitiveWordProvider& provider : list) {
        try {
            QFuture<QStringList> future = provider();
            future.waitForFinished();
            texts << future.result();
        } catch (...) {
            // A provider that fails adds nothing.
        }
    }
    if (sensitiveWordProviders().size() != list.size())
        throw std::runtime_error("a sensitive-word provider was registered while the words were collected");
    return buildSensitiveWordSet(texts);
}

bool isTechnicalToken(const QString& token)
{
    for (QChar c : token)
        if (c.unicode() > 127)
            return false;
    bool digit = false, letter = false;
    for (QChar c : token) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            digit = true;
        else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            letter = true;
        else if (u != '-')
            return true;
    }
    return digit && letter;
}

bool matchesSensitiveWord(const QString& w, const SensitiveWords& words)
{
    if (words.words.contains(w))
        return true;
    if (containsCjk(w)) {
        for (const QString& c : words.cjk)
            if (w.contains(c))
                return true;
        return false;
    }
    for (int j = 1; j <= 3; ++j) {
        if (w.size() - j < 5)
            return false;
        if (words.words.contains(w.left(w.size() - j)))
            return true;
    }
    return false;
}

bool containsSensitiveWord(const QString& text, const SensitiveWords& words)
{
    if (words.isEmpty())
        return false;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && !isWordChar(text[i].unicode()))
            ++i;
        const qsizetype start = i;
        while (i < n && isWordChar(text[i].unicode()))
            ++i;
        if (i > start) {
            const QString run = text.mid(start, i - start);
            if (run.size() >= minWordLength(run) && matchesSensitiveWord(run.toLower(), words))
                return true;
        }
    }
    return false;
}

QString maskSensitiveWords(const QString& text, const SensitiveWords& words, const HitSink& onHit)
{
    if (text.isEmpty() || words.isEmpty())
        return text;
    QString out;
    qsizetype last = 0;
    for (auto tokens = tokenRun().globalMatch(text); tokens.hasNext();) {
        const QRegularExpressionMatch t = tokens.next();
        if (isTechnicalToken(t.captured(0)))
            continue;
        for (auto it = wordRun().globalMatch(text.mid(t.capturedStart(), t.capturedLength())); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString w = m.captured(0);
            if (w.size() < minWordLength(w) || !matchesSensitiveWord(w.toLower(), words))
                continue;
            const qsizetype at = t.capturedStart() + m.capturedStart();
            out += text.mid(last, at - last);
            out += tokenOf(w);
            last = at + w.size();
            if (onHit)
                onHit(QStringLiteral("- -"));
        }
    }
    if (last == 0 && out.isEmpty())
        return text;
    return out + text.mid(last);
}

QString maskLogLine(const QString& line, const SensitiveWords& words, const HitSink& onHit)
{
    if (words.isEmpty() || !containsSensitiveWord(line, words))
        return line;
    const LogData record = parseOutsideJsonOrDiscarded(line.toStdString());
    if (record.is_discarded() || !record.is_object())
        return maskSensitiveWords(line, words, onHit);
    Walker walker {words, onHit, record.contains("op") && record["op"].is_string()
                                     ? QString::fromStdString(record["op"].get<std::string>())
                                     : record.contains("op") ? QString::fromStdString(record["op"].dump())
                                                             : QStringLiteral("-")};
    LogData copy = LogData::object();
    for (auto it = record.begin(); it != record.end(); ++it)
        copy[it.key()] = it.key() == "data" ? walker.walk(it.value(), QStringLiteral("data")) : it.value();
    if (!walker.changed)
        return line;
    return QString::fromStdString(copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

MaskedLogs maskLogsForReport(const QStringList& paths, const SensitiveWords& words)
{
    QElapsedTimer clock;
    clock.start();
    MaskedLogs out;
    out.result.words = words.words.size();
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out.texts.append(std::nullopt);
            continue;
        }
        const QByteArray bytes = file.readAll();
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decode(bytes);
        if (decode.hasError()) {
            out.texts.append(std::nullopt);
            continue;
        }
        QStringList lines = text.split(lineBreak);
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast(); // the break after the last line starts no new one
        QString masked;
        std::map<QString, qint64> places;
        qint64 hits = 0;
        try {
            for (const QString& line : lines) {
                masked += maskLogLine(line, words, [&](const QString& place) {
                    ++hits;
                    ++places[place];
                });
                masked += QLatin1Char('\n');
            }
        } catch (...) {
            out.result.lines += lines.size();
            out.texts.append(std::nullopt);
            continue;
        }
        out.result.lines += lines.size();
        out.result.hits += hits;
        for (const auto& [place, count] : places)
            out.result.byPlace[place] += count;
        out.texts.append(masked);
    }
    out.result.ms = clock.elapsed();
    return out;
}

QString maskUserName(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A log masked its addresses when it was written: those stay as they are.
    QString out = Internal::maskUserFolders(Internal::maskEmailLocalParts(text, true));
    if (const std::optional<QString> name = accountUserName()) {
        const QRegularExpression whole(QStringLiteral("(?<![A-Za-zА-Яа-яЁё0-9_])") + QRegularExpression::escape(*name)
                                           + QStringLiteral("(?![A-Za-zА-Яа-яЁё0-9_])"),
                                       QRegularExpression::CaseInsensitiveOption);
        out.replace(whole, QStringLiteral("<user>"));
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when none starts there.
qsizetype utf8SequenceAt(const QByteArray& bytes, qsizetype i)
{
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > bytes.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

QByteArray maskUserNameInBytes(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            out += maskUserName(QString::fromUtf8(bytes.constData() + runStart, end - runStart)).toUtf8();
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = utf8SequenceAt(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        flushRun(i);
        out += bytes[i];
        runStart = ++i;
    }
    flushRun(bytes.size());
    return out;
}

std::optional<QString> accountUserName()
{
    const auto check = [](QString value) -> std::optional<QString> {
        value = value.trimmed();
        if (value.size() < 3 || genericAccountNames().contains(value.toLower()))
            return std::nullopt;
        return value;
    };
    if (accountOverride())
        return check(**accountOverride());
    static const std::optional<QString> name = check(
        qEnvironmentVariableIsSet("USERNAME") ? qEnvironmentVariable("USERNAME") : qEnvironmentVariable("USER"));
    return name;
}

namespace Internal {

void resetSensitiveWordProviders()
{
    QMutexLocker lock(&providersMutex());
    providers().clear();
}

void setAccountUserNameForTests(std::optional<QString> rawValue)
{
    static std::optional<QString> held;
    held = std::move(rawValue);
    accountOverride() = held ? &held : nullptr;
}

} // namespace Internal

} // namespace vantrel::diagnostics
