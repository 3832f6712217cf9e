#include "sources/subtitle_files.h"

#include "sources/subtitle_decoding.h"
#include "sources/subtitle_load_error.h"

#include "diagnostics/log.h"
#include "foundation/bounded_read.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/formatters.h"
#include "foundation/path_kind_qt.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

namespace vantrel::sources {

namespace {

// JavaScript's white space class; \v of PCRE would mean every vertical space, so VT is \x{0b}.
#define VANTREL_JS_WS R"([\t\n\x{0b}\f\r \x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}\x{feff}])"

const QRegularExpression& timingPattern()
{
    static const QRegularExpression re(QStringLiteral(
        "^" VANTREL_JS_WS R"(*((?:\d+:)?\d{1,2}:\d{2}[,.]\d{1,3}))" VANTREL_JS_WS "*-->" VANTREL_JS_WS
        R"(*((?:\d+:)?\d{1,2}:\d{2}[,.]\d{1,3}))"));
    return re;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

// Every drawing removed, as by the pattern "\{[^}]*\\p[1-9][^}]*\}.*?(\{[^}]*\\p0[^}]*\}|$)" (with "."
// stopping at line breaks and "$" the very end) but in one pass: a backtracking match of it takes
// quadratic time on a run of unclosed "{". A block is a "{" up to the first "}" after it.
QString removeDrawings(const QString& t)
{
    const qsizetype n = t.size();
    // For each position, the first one at or after it of: a "}", a "\p1".."\p9", a "\p0", a line
    // break, and a "{" whose block holds "\p0" (n: none).
    std::vector<qsizetype> close(size_t(n) + 2, n), pen(size_t(n) + 2, n), penUp(size_t(n) + 2, n),
        lineBreak(size_t(n) + 2, n), closing(size_t(n) + 2, n);
    for (qsizetype i = n - 1; i >= 0; --i) {
        const auto k = size_t(i);
        const QChar c = t.at(i);
        close[k] = c == u'}' ? i : close[k + 1];
        lineBreak[k] = isLineBreak(c) ? i : lineBreak[k + 1];
        const bool command = c == u'\\' && i + 2 < n && t.at(i + 1) == u'p';
        const QChar digit = command ? t.at(i + 2) : QChar();
        pen[k] = command && digit >= u'1' && digit <= u'9' ? i : pen[k + 1];
        penUp[k] = command && digit == u'0' ? i : penUp[k + 1];
    }
    for (qsizetype i = n - 1; i >= 0; --i) {
        const auto k = size_t(i);
        const bool block = t.at(i) == u'{' && close[k + 1] < n && penUp[k + 1] < close[k + 1];
        closing[k] = block ? i : closing[k + 1];
    }

    QString out;
    qsizetype copied = 0;
    for (qsizetype i = t.indexOf(u'{'); i >= 0; i = t.indexOf(u'{', i)) {
        const qsizetype end = close[size_t(i) + 1];
        if (end == n)
            break; // no "}" after this "{", nor after any later one
        if (pen[size_t(i) + 1] > end) {
            ++i;
            continue;
        }
        // The drawing runs to the next block with "\p0" before a line break, else to the very end.
        const qsizetype stop = lineBreak[size_t(end) + 1];
        const qsizetype next = closing[size_t(end) + 1];
        qsizetype drawingEnd;
        if (next < stop)
            drawingEnd = close[size_t(next) + 1] + 1;
        else if (stop == n)
            drawingEnd = n;
        else {
            ++i;
            continue;
        }
        out += QStringView(t).mid(copied, i - copied);
        copied = i = drawingEnd;
    }
    if (copied == 0)
        return t;
    out += QStringView(t).mid(copied);
    return out;
}

// Every run from an opening character to the first closing one after it removed, as the pattern
// "<open>[^<close>]*<close>" does.
void removeEnclosed(QString& t, QChar open, QChar closeChar)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = t.indexOf(open); i >= 0; i = t.indexOf(open, i)) {
        const qsizetype end = t.indexOf(closeChar, i + 1);
        if (end < 0)
            break;
        out += QStringView(t).mid(copied, i - copied);
        copied = i = end + 1;
    }
    if (copied == 0)
        return;
    out += QStringView(t).mid(copied);
    t = out;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isJsSpace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString jsTrimmed(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isJsSpace(text[from].unicode()))
        ++from;
    while (to > from && isJsSpace(text[to - 1].unicode()))
        --to;
    return text.mid(from, to - from);
}

bool isBlank(const QString& line)
{
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return isJsSpace(c.unicode()); });
}

// Runs of white space become one space; the ends are trimmed.
QString collapseWhiteSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (isJsSpace(c.unicode())) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(u' ');
        pendingSpace = false;
        out.append(c);
    }
    return out;
}

bool isTimingLine(const QString& line)
{
    // Every timing line holds the arrow; the check spares the pattern most text lines.
    return line.contains(QLatin1String("-->")) && timingPattern().match(line).hasMatch();
}

// ^\s*\d+\s*$
bool isNumberLine(const QString& line)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isJsSpace(line[i].unicode()))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < n && isAsciiDigit(line[i]))
        ++i;
    if (i == digitsFrom)
        return false;
    while (i < n && isJsSpace(line[i].unicode()))
        ++i;
    return i == n;
}

// [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)? and nothing else: no "nan", no "inf".
bool isDecimalLiteral(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && isAsciiDigit(text[i]))
            ++i;
        return i - from;
    };
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

std::optional<double> parseDecimal(const QString& part)
{
    const QString text = jsTrimmed(part);
    if (!isDecimalLiteral(text))
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok && !std::isinf(value))
        return std::nullopt;
    return value;
}

// "1:02:03.5" is 3723.5 s; the fraction is decimal. Anything that is not a finite number is none.
std::optional<double> parseTimeValue(QString text)
{
    text.replace(u',', u'.');
    double value = 0.0;
    for (const QString& part : text.split(u':')) {
        const std::optional<double> n = parseDecimal(part);
        if (!n)
            return std::nullopt;
        value = value * 60.0 + *n;
    }
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

QStringList splitLines(const QString& text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(u'\r', u'\n');
    return normalised.split(u'\n');
}

// A cue that is empty, or whose times cannot make end > start, is dropped.
void appendCue(CueList& cues, std::optional<double> start, std::optional<double> end, QString text)
{
    if (!start || !end || text.isEmpty())
        return;
    double e = *end;
    if (!(e > *start))
        e = *start + 0.5;
    if (!(e > *start))
        return;
    cues.append(Cue{*start, e, std::move(text)});
}

QString srtTime(double seconds)
{
    const long long ms = std::max(0LL, std::llround(seconds * 1000.0));
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

struct FileRead {
    CueList cues;
    TextEncoding encoding = TextEncoding::utf8;
    int damagedLines = 0;
    QString ext;
    std::optional<QString> readError;
    std::optional<QString> refusal; // the whole message
    std::exception_ptr failure;
};

QString extensionWithDot(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

FileRead readAndParse(const QString& path)
{
    FileRead r;
    try {
        r.ext = extensionWithDot(path).toLower();
        // What was listed may have been swapped since for a pipe, which would hold the open for ever.
        if (const std::optional<QString> notAFile = foundation::notAFileReason(path)) {
            r.refusal = QStringLiteral("Файл субтитров не читается: %1. Выберите другой файл.").arg(*notAFile);
            return r;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            r.readError = foundation::fileErrorReason(file, false);
            return r;
        }
        const foundation::BoundedRead read = foundation::readAtMost(file, kLongestSubtitleFile);
        if (read.failed) {
            r.readError = foundation::fileErrorReason(file, false);
            return r;
        }
        if (read.tooLarge) {
            const qint64 size = read.size.value_or(kLongestSubtitleFile + 1);
            r.refusal = QStringLiteral("Файл субтитров слишком большой (%1 МБ): субтитры даже трёхчасового фильма "
                                       "меньше 1 МБ. Выберите другой файл.")
                            .arg(foundation::formatWholeMiB(size));
            return r;
        }
        const QByteArray& bytes = read.bytes;
        const DecodedSubtitle decoded = decodeSubtitleText(bytes);
        r.encoding = decoded.encoding;
        r.damagedLines = decoded.damagedLines;
        r.cues = parseSubtitleFile(decoded.text, r.ext);
    } catch (...) {
        r.failure = std::current_exception();
    }
    return r;
}

} // namespace

QFuture<CueList> readSubtitleFile(const QString& path)
{
    return readSubtitleFileDetailed(path).then([](const SubtitleFileRead& read) { return read.cues; });
}

QFuture<SubtitleFileRead> readSubtitleFileDetailed(const QString& path)
{
    return QtConcurrent::run(readAndParse, path).then(QCoreApplication::instance(), [](const FileRead& r) {
        if (r.failure)
            std::rethrow_exception(r.failure);
        if (r.readError)
            throw SubtitleLoadError(QStringLiteral("Файл субтитров не читается: ") + *r.readError);
        if (r.refusal)
            throw SubtitleLoadError(*r.refusal);
        diagnostics::logInfo(QStringLiteral("subtitles.load"), QStringLiteral("Субтитры из файла прочитаны"),
                             {{"kind", "file"},
                              {"ext", r.ext},
                              {"encoding", textEncodingName(r.encoding)},
                              {"damaged_lines", r.damagedLines},
                              {"cues", r.cues.size()}});
        if (r.cues.isEmpty())
            throw SubtitleLoadError(QStringLiteral("В файле не нашлось ни одной реплики."));
        return SubtitleFileRead{r.cues, r.damagedLines};
    });
}

CueList parseSubtitleFile(const QString& text, const QString& extension)
{
    const QString ext = extension.toLower();
    CueList cues = (ext == QLatin1String(".ass") || ext == QLatin1String(".ssa")) ? parseAss(text) : parseSrt(text);
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
    return cues;
}

CueList parseSrt(const QString& text)
{
    const QStringList lines = splitLines(text);
    CueList cues;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QRegularExpressionMatch timing =
            lines[i].contains(QLatin1String("-->")) ? timingPattern().match(lines[i]) : QRegularExpressionMatch();
        ++i;
        if (!timing.hasMatch())
            continue;
        QStringList taken;
        while (i < lines.size()) {
            const QString& line = lines[i];
            if (isBlank(line) || isTimingLine(line))
                break;
            // The index of the next cue, written without a blank line before it.
            if (isNumberLine(line) && i + 1 < lines.size() && isTimingLine(lines[i + 1]))
                break;
            taken.append(line);
            ++i;
        }
        appendCue(cues, parseTimeValue(timing.captured(1)), parseTimeValue(timing.captured(2)),
                  cleanCueText(taken.join(u'\n')));
    }
    return cues;
}

CueList parseAss(const QString& text)
{
    CueList cues;
    Internal::AssEvents().read(text, cues);
    return cues;
}

void Internal::AssEvents::read(const QString& text, CueList& cues)
{
    static const QStringList defaultNames = {
        QStringLiteral("layer"), QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("style"),
        QStringLiteral("name"), QStringLiteral("marginl"), QStringLiteral("marginr"), QStringLiteral("marginv"),
        QStringLiteral("effect"), QStringLiteral("text")};

    if (m_names.isEmpty())
        m_names = defaultNames;
    for (const QString& rawLine : splitLines(text)) {
        const QString line = jsTrimmed(rawLine);
        if (line.startsWith(u'[')) {
            m_inEvents = line.toLower() == QLatin1String("[events]");
            continue;
        }
        if (!m_inEvents)
            continue;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = jsTrimmed(line.left(colon)).toLower();
        const QString value = line.mid(colon + 1);
        if (key == QLatin1String("format")) {
            m_names.clear();
            for (const QString& name : value.split(u','))
                m_names.append(jsTrimmed(name).toLower());
        } else if (key == QLatin1String("dialogue")) {
            const QStringList fields = splitCommaFields(value, int(m_names.size()));
            if (fields.size() < m_names.size())
                continue;
            const qsizetype startAt = m_names.indexOf(QLatin1String("start"));
            const qsizetype endAt = m_names.indexOf(QLatin1String("end"));
            const qsizetype textAt = m_names.indexOf(QLatin1String("text"));
            if (startAt < 0 || endAt < 0 || textAt < 0)
                continue;
            appendCue(cues, parseTimeValue(jsTrimmed(fields[startAt])), parseTimeValue(jsTrimmed(fields[endAt])),
                      cleanCueText(fields[textAt]));
        }
    }
}

QString cleanCueText(const QString& text)
{
    QString t = text;
    const bool hasBraces = t.contains(u'{');
    if (hasBraces)
        t = removeDrawings(t);
    if (t.contains(u'\\')) {
        t.replace(QLatin1String("\\N"), QLatin1String(" "));
        t.replace(QLatin1String("\\n"), QLatin1String(" "));
        t.replace(QLatin1String("\\h"), QLatin1String(" "));
    }
    if (hasBraces)
        removeEnclosed(t, u'{', u'}');
    if (t.contains(u'<'))
        removeEnclosed(t, u'<', u'>');
    if (t.contains(u'&')) {
        t.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
        t.replace(QLatin1String("&lt;"), QLatin1String("<"));
        t.replace(QLatin1String("&gt;"), QLatin1String(">"));
        t.replace(QLatin1String("&amp;"), QLatin1String("&"));
    }
    return collapseWhiteSpace(t);
}

QStringList splitCommaFields(const QString& text, int n)
{
    QStringList fields;
    if (n < 1)
        return fields;
    qsizetype from = 0;
    while (fields.size() < n - 1) {
        const qsizetype comma = text.indexOf(u',', from);
        if (comma < 0)
            break;
        fields.append(text.mid(from, comma - from));
        from = comma + 1;
    }
    fields.append(text.mid(from));
    return fields;
}

QString writeSrt(const CueList& cues)
{
    QString out;
    qsizetype number = 0;
    for (const Cue& cue : cues) {
        out += QString::number(++number) + u'\n' + srtTime(cue.start) + QLatin1String(" --> ") + srtTime(cue.end)
            + u'\n' + cue.text + QLatin1String("\n\n");
    }
    return out;
}

} // namespace vantrel::sources
