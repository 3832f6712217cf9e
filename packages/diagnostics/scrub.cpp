#include "diagnostics/scrub.h"

#include "diagnostics/masking.h"
#include "diagnostics/report_masking.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vantrel::diagnostics {

namespace {

// The patterns are written for ASCII \d, \w and \b (no Unicode properties option); "." of the
// original patterns is spelled out as "not a line terminator".
const QRegularExpression& re(int which)
{
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}")),
        QRegularExpression(QStringLiteral("«([^»]{1,200})»")),
        QRegularExpression(QStringLiteral("Problematic key value is \\([^\\n\\r\\x{2028}\\x{2029}]*")),
        // Any letter case of "Users", "home" and "media" (removable drives mount at /media/<user>
        // and /run/media/<user>), in ASCII only.
        QRegularExpression(QStringLiteral("([A-Za-z]:[\\\\/]{1,2}[Uu][Ss][Ee][Rr][Ss][\\\\/]{1,2}"
                                          "|[\\\\/]{2,4}[^\\\\/]+[\\\\/]{1,2}[Uu][Ss][Ee][Rr][Ss][\\\\/]{1,2}"
                                          "|/[Hh][Oo][Mm][Ee]/|/[Uu][Ss][Ee][Rr][Ss]/|/[Mm][Ee][Dd][Ii][Aa]/)([^\\\\/\"]+)")),
        QRegularExpression(QStringLiteral("\"([^\"]{1,200})\"")),
        QRegularExpression(QStringLiteral("'([^'\\n]{1,200})'")),
        QRegularExpression(QStringLiteral("\\b[A-Z]{2}\\d{2}[A-Z0-9]{11,30}\\b")),
        QRegularExpression(QStringLiteral("(?<![0-9A-Fa-f])(?:[0-9A-Fa-f]{32}|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-"
                                          "[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})(?![0-9A-Fa-f])")),
        QRegularExpression(QStringLiteral("\\+?\\d[\\d \\-()]{5,}\\d")),
    };
    return patterns[which];
}

enum Pattern { Email, Guillemets, KeyValueLine, UserFolder, DoubleQuoted, SingleQuoted, Account, HexId, Phone };

template <typename F>
QString replaceAll(const QString& text, const QRegularExpression& pattern, F&& replace)
{
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

bool isUpperHex32(QStringView s)
{
    if (s.size() != 32)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Two upper-case letters followed by two digits: where an account-like code could start.
bool mayHoldAccountCode(QStringView s)
{
    const auto upper = [](QChar c) { return c.unicode() >= 'A' && c.unicode() <= 'Z'; };
    const auto digit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    for (qsizetype i = 0; i + 3 < s.size(); ++i)
        if (upper(s[i]) && upper(s[i + 1]) && digit(s[i + 2]) && digit(s[i + 3]))
            return true;
    return false;
}

// A telephone match lies inside a run of digits, spaces, brackets, dashes and pluses; it is
// masked only with 7 digits or more, so a text without such a run needs no telephone pass.
bool mayHoldPhone(QStringView s)
{
    int digits = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9') {
            if (++digits >= 7)
                return true;
        } else if (u != ' ' && u != '-' && u != '(' && u != ')' && u != '+') {
            digits = 0;
        }
    }
    return false;
}

int countDigits(QStringView s)
{
    int n = 0;
    for (QChar c : s)
        if (c.unicode() >= '0' && c.unicode() <= '9')
            ++n;
    return n;
}

bool hasLetterOrNumber(const QString& s)
{
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = s.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            cp = QChar::surrogateToUcs4(char16_t(cp), s.at(i + 1).unicode());
            ++i;
        }
        if (QChar::isLetterOrNumber(cp))
            return true;
    }
    return false;
}

} // namespace

// Every "= '<value>'" of a key-value line with its value masked, where a value runs over
// characters other than "'" and doubled "''". The same matches as the pattern
// "= '((?:[^']|'')*)'" (when no single quote closes a value, it ends at its last doubled
// one), found by one scan instead of a backtracking match that runs out of stack on long values.
QString Internal::maskKeyValues(const QString& line)
{
    static const QLatin1String opening("= '");
    const QChar quote(u'\'');
    const qsizetype n = line.size();
    QString out;
    qsizetype copied = 0;
    for (qsizetype s = line.indexOf(opening); s >= 0; s = line.indexOf(opening, s)) {
        qsizetype i = s + opening.size();
        qsizetype lastPair = -1;
        while (i < n) {
            if (line.at(i) != quote) {
                ++i;
            } else if (i + 1 < n && line.at(i + 1) == quote) {
                lastPair = i;
                i += 2;
            } else {
                break;
            }
        }
        const qsizetype close = i < n ? i : lastPair;
        if (close < 0)
            break; // no quote at all after this opening, so none can close a later one
        out += QStringView(line).mid(copied, s - copied);
        out += opening + maskValueToken(line.mid(s + opening.size(), close - s - opening.size())) + quote;
        copied = s = close + 1;
    }
    if (copied == 0)
        return line;
    out += QStringView(line).mid(copied);
    return out;
}

QString maskIdLike(const QString& text)
{
    if (text.size() <= 6)
        return QString(text.size(), QLatin1Char('*'));
    return text.left(2) + QLatin1Char('*') + text.right(4);
}

QString scrubFreeText(const QString& input)
{
    if (input.isEmpty())
        return input;

    // One look at the text decides which passes can match at all; most messages need none.
    bool at = false, guillemet = false, dquote = false, squote = false, slash = false;
    for (QChar c : input) {
        switch (c.unicode()) {
        case '@': at = true; break;
        case u'«': guillemet = true; break;
        case '"': dquote = true; break;
        case '\'': squote = true; break;
        case '/': case '\\': slash = true; break;
        default: break;
        }
    }

    QString text = input;
    if (at) {
        text = Internal::maskEmailLocalParts(text);
    }
    if (guillemet) {
        text = replaceAll(text, re(Guillemets), [](const QRegularExpressionMatch& m) {
            return QStringLiteral("«") + maskValueToken(m.captured(1)) + QStringLiteral("»");
        });
    }
    if (squote && text.contains(QLatin1String("Problematic key value is ("))) {
        text = replaceAll(text, re(KeyValueLine), [](const QRegularExpressionMatch& m) {
            return Internal::maskKeyValues(m.captured(0));
        });
    }
    if (slash) {
        text = Internal::maskUserFolders(text);
    }
    if (dquote) {
        text = replaceAll(text, re(DoubleQuoted), [](const QRegularExpressionMatch& m) {
            const QString inner = m.captured(1);
            if (isPlainText(inner))
                return m.captured(0);
            return QLatin1Char('"') + maskValueToken(inner) + QLatin1Char('"');
        });
    }
    if (squote) {
        text = replaceAll(text, re(SingleQuoted), [](const QRegularExpressionMatch& m) {
            const QString inner = m.captured(1);
            if (isPlainText(inner) || isAlreadyMasked(inner))
                return m.captured(0);
            return QLatin1Char('\'') + maskValueToken(inner) + QLatin1Char('\'');
        });
    }
    // Tokens made above carry digits too, so look at the text as it is now.
    if (mayHoldAccountCode(text)) {
        text = replaceAll(text, re(Account), [](const QRegularExpressionMatch& m) {
            const QString code = m.captured(0);
            return isUpperHex32(code) ? code : maskIdLike(code);
        });
    }
    if (mayHoldPhone(text)) {
        std::vector<std::pair<qsizetype, qsizetype>> protectedRanges;
        QRegularExpressionMatchIterator ids = re(HexId).globalMatch(text);
        while (ids.hasNext()) {
            const QRegularExpressionMatch m = ids.next();
            protectedRanges.emplace_back(m.capturedStart(), m.capturedEnd());
        }
        text = replaceAll(text, re(Phone), [&](const QRegularExpressionMatch& m) {
            const qsizetype s = m.capturedStart();
            const qsizetype e = m.capturedEnd();
            for (const auto& [rs, re] : protectedRanges)
                if (rs <= s && e <= re)
                    return m.captured(0);
            const QString number = m.captured(0);
            const int d = countDigits(number);
            const bool plus = number.startsWith(QLatin1Char('+'));
            if (((plus && d >= 7) || d >= 10) && d <= 34)
                return maskDigits(number);
            return number;
        });
    }
    return text;
}

QString maskSqlLiterals(const QString& sql)
{
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c != QLatin1Char('\'')) {
            out.append(c);
            ++i;
            continue;
        }
        QString value;
        ++i;
        while (i < n) {
            if (sql.at(i) == QLatin1Char('\'')) {
                if (i + 1 < n && sql.at(i + 1) == QLatin1Char('\'')) {
                    value.append(QLatin1Char('\''));
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            value.append(sql.at(i));
            ++i;
        }
        out.append(QLatin1Char('\''));
        if (value == QLatin1String("?") || !hasLetterOrNumber(value)) {
            QString doubled = value;
            out.append(doubled.replace(QLatin1Char('\''), QLatin1String("''")));
        } else {
            out.append(maskValueToken(value));
        }
        out.append(QLatin1Char('\''));
    }
    return scrubFreeText(out);
}

namespace {

// The home folders of this account, each as a pattern whose group 1 runs up to the home's own
// folder, and that folder's name, which a text must hold for the pattern to match at all.
struct HomeFolders {
    struct Rule {
        QRegularExpression pattern;
        QString name;
    };
    std::vector<Rule> rules;

    explicit HomeFolders(const QStringList& homes)
    {
        for (const QString& home : homes) {
            const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(home.trimmed()));
            const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (parts.isEmpty() || (parts.size() < 2 && !clean.startsWith(QLatin1Char('/'))))
                continue; // the root, or no folder above it to keep
            const QString name = parts.last();
            // Not anyone's own: a generic account's home, and the folder every account shares.
            if (genericAccountNames().contains(name.toLower()) || clean == QDir::cleanPath(QDir::tempPath()))
                continue;
            QString pattern = QStringLiteral("(");
            if (clean.startsWith(QLatin1Char('/')))
                pattern += QStringLiteral("[\\\\/]{1,2}");
            for (qsizetype i = 0; i + 1 < parts.size(); ++i)
                pattern += QRegularExpression::escape(parts[i]) + QStringLiteral("[\\\\/]{1,2}");
            pattern += QStringLiteral(")") + QRegularExpression::escape(name)
                       + QStringLiteral("(?=[\\s\\\\/\"'«»,;:()\\[\\]<>]|\\z)");
            rules.push_back({QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption), name});
        }
    }
};

QStringList systemHomeFolders()
{
    QStringList homes {QDir::homePath()};
    const QString real = QFileInfo(homes[0]).canonicalFilePath();
    if (!real.isEmpty() && real != homes[0])
        homes << real;
    return homes;
}

std::atomic<const HomeFolders*>& homeFoldersOverride()
{
    static std::atomic<const HomeFolders*> held {nullptr};
    return held;
}

const HomeFolders& homeFolders()
{
    if (const HomeFolders* held = homeFoldersOverride().load(std::memory_order_acquire))
        return *held;
    static const HomeFolders system(systemHomeFolders());
    return system;
}

} // namespace

namespace Internal {

void setHomeFoldersForTests(std::optional<QStringList> homes)
{
    // Kept to the end: a text may still be scrubbed with an earlier set on another thread.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<HomeFolders>> sets;
    std::lock_guard lock(mutex);
    if (!homes) {
        homeFoldersOverride().store(nullptr, std::memory_order_release);
        return;
    }
    sets.push_back(std::make_unique<HomeFolders>(*homes));
    homeFoldersOverride().store(sets.back().get(), std::memory_order_release);
}

QString maskEmailLocalParts(const QString& text, bool keepMasked)
{
    return replaceAll(text, re(Email), [&](const QRegularExpressionMatch& m) {
        const QString whole = m.captured(0);
        if (keepMasked && m.capturedStart() > 0 && text.at(m.capturedStart() - 1) == QLatin1Char('*'))
            return whole;
        const qsizetype a = whole.indexOf(QLatin1Char('@'));
        return maskPartial(whole.left(a)) + whole.mid(a);
    });
}

QString maskUserFolders(const QString& text)
{
    const auto keepPlace = [](const QRegularExpressionMatch& m) { return m.captured(1) + QStringLiteral("<user>"); };
    // This account's own home first, wherever it lies: a home at /srv/home would otherwise have
    // its first subfolder taken for the account's folder.
    QString out = text;
    for (const HomeFolders::Rule& rule : homeFolders().rules)
        if (out.contains(rule.name, Qt::CaseInsensitive))
            out = replaceAll(out, rule.pattern, keepPlace);
    return replaceAll(out, re(UserFolder), keepPlace);
}

} // namespace Internal

} // namespace vantrel::diagnostics
