#include "project/script_marks.h"

#include "media/peaks/peaks_min_max.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace vantrel::project {

namespace {

// White space as JavaScript's \s and trim() know it.
bool isScriptSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000: case 0xfeff:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200a;
    }
}

QString trimmedText(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isScriptSpace(text[from]))
        ++from;
    while (to > from && isScriptSpace(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

const QRegularExpression& markLinePattern()
{
#define VANTREL_S "[\\t\\n\\v\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]"
#define VANTREL_CLOCK "(\\d+:\\d{2}:\\d{2}(?:\\.\\d+)?)"
    static const QRegularExpression pattern(QStringLiteral(
        "^" VANTREL_S "*[-*]" VANTREL_S "*\\[([ xX\\x{445}\\x{425}+.]?)\\]" VANTREL_S "*" VANTREL_CLOCK
        VANTREL_S "*\\|" VANTREL_S "*" VANTREL_CLOCK VANTREL_S "*\\|" VANTREL_S "*([^\\n\\r\\x{2028}\\x{2029}]*)\\z"));
#undef VANTREL_CLOCK
#undef VANTREL_S
    return pattern;
}

ScriptMark markOf(const QString& box)
{
    const QString mark = trimmedText(box);
    if (mark.isEmpty())
        return ScriptMark::none;
    if (mark == QLatin1String("+"))
        return ScriptMark::join;
    if (mark == QLatin1String("."))
        return ScriptMark::end;
    return ScriptMark::single;
}

} // namespace

ScriptMarks parseScriptMarks(const QString& text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\r|\\n"));
    QString body = text;
    if (body.startsWith(QChar(0xfeff)))
        body.remove(0, 1);

    ScriptMarks marks;
    int lineNumber = 0;
    for (const QString& line : body.split(lineEnd)) {
        ++lineNumber;
        if (line.startsWith(QLatin1String("# "))) {
            if (!marks.videoName)
                marks.videoName = trimmedText(line.mid(2));
            continue;
        }
        const QRegularExpressionMatch match = markLinePattern().match(line);
        if (!match.hasMatch())
            continue;
        const std::optional<double> start = parseClock(match.captured(2));
        const std::optional<double> end = parseClock(match.captured(3));
        if (!start || !end) {
            if (!marks.unreadableLine)
                marks.unreadableLine = lineNumber;
            continue;
        }
        marks.lines.push_back({markOf(match.captured(1)), *start, *end, trimmedText(match.captured(4))});
    }
    return marks;
}

std::optional<double> parseClock(const QString& clock)
{
    const QStringList parts = clock.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    const double scales[] = {3600, 60, 1};
    double seconds = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double value = parts[i].toDouble(&ok);
        if (!ok)
            return std::nullopt; // the pattern lets only digits through: this is an overflow
        seconds += value * scales[i];
    }
    // Hours of hundreds of digits would be infinity, which a project cannot store; the waveform
    // reads nothing past its longest track either.
    if (!std::isfinite(seconds) || seconds > media::kLongestTrackSeconds)
        return std::nullopt;
    return seconds;
}

ScriptPhrases scriptToPhrasesAndClips(const std::vector<ScriptLine>& lines)
{
    ScriptPhrases out;
    std::vector<PhraseId> group;
    QSet<QString> takenKey6;
    const auto close = [&] {
        if (group.empty())
            return;
        out.clips.push_back(makeClipRecord({newClipKey(takenKey6), group, std::nullopt, std::nullopt}));
        group.clear();
    };
    PhraseId id = 0;
    for (const ScriptLine& line : lines) {
        ++id;
        out.phrases.push_back(makePhrase({id, line.start, line.end, line.text, line.text}));
        switch (line.mark) {
        case ScriptMark::none:
            close();
            break;
        case ScriptMark::single:
            close();
            group.push_back(id);
            close();
            break;
        case ScriptMark::join:
            group.push_back(id);
            break;
        case ScriptMark::end:
            group.push_back(id);
            close();
            break;
        }
    }
    close();
    return out;
}

} // namespace vantrel::project
