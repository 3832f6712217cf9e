#include "sources/growing_srt.h"

#include "sources/subtitle_files.h"

namespace vantrel::sources::Internal {

namespace {

bool isJsSpaceInLine(QChar c)
{
    // The line terminators CR and LF are left out: they end the line.
    switch (c.unicode()) {
    case 0x09: case 0x0B: case 0x0C: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

// The position just after the last LF that ends a blank line, or 0. The text starts at the
// start of a line. An LF is used, not a CR, because a CR at the end may still get its LF.
qsizetype afterLastBlankLine(const QString& text)
{
    for (qsizetype lf = text.lastIndexOf(u'\n'); lf >= 0; lf = lf > 0 ? text.lastIndexOf(u'\n', lf - 1) : -1) {
        qsizetype i = lf;
        if (i > 0 && text[i - 1] == u'\r')
            --i; // CR LF is one line end
        while (i > 0 && isJsSpaceInLine(text[i - 1]))
            --i;
        if (i == 0 || text[i - 1] == u'\n' || text[i - 1] == u'\r')
            return lf + 1;
    }
    return 0;
}

} // namespace

GrowingSrt::Summary GrowingSrt::summary()
{
    if (const qsizetype done = afterLastBlankLine(m_pending); done > 0) {
        const CueList cues = parseSrt(m_pending.left(done));
        m_doneCount += cues.size();
        if (!cues.isEmpty())
            m_doneLast = cues.last();
        m_pending.remove(0, done);
    }
    const CueList tail = parseSrt(m_pending);
    Summary s;
    s.count = m_doneCount + tail.size();
    s.last = tail.isEmpty() ? m_doneLast : std::optional<Cue>(tail.last());
    return s;
}

} // namespace vantrel::sources::Internal
