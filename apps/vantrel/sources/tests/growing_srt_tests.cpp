#include "sources/growing_ass.h"
#include "sources/growing_srt.h"
#include "sources/subtitle_files.h"

#include <gtest/gtest.h>

using vantrel::sources::CueList;
using vantrel::sources::parseAss;
using vantrel::sources::parseSrt;
using vantrel::sources::Internal::GrowingAss;
using vantrel::sources::Internal::GrowingSrt;

namespace {

GrowingSrt::Summary fullParse(const QString& text, CueList (*parse)(const QString&) = parseSrt)
{
    const CueList cues = parse(text);
    GrowingSrt::Summary s;
    s.count = cues.size();
    if (!cues.isEmpty())
        s.last = cues.last();
    return s;
}

std::string describe(const GrowingSrt::Summary& s)
{
    if (!s.last)
        return std::to_string(s.count) + " none";
    return std::to_string(s.count) + " " + std::to_string(s.last->start) + "-" + std::to_string(s.last->end) + " \""
        + s.last->text.toStdString() + "\"";
}

// Line ends of every kind, blank lines of white space only, cues that run into the next index
// without a blank line, a number as a cue's only text, and a WebVTT header and NOTE block.
const QString kFixture = QString::fromUtf8(
    "WEBVTT\n\nNOTE a\nnote\n\n"
    "1\r\n00:00:01,000 --> 00:00:02,000\r\nОдин\r\nдва\r\n\r\n"
    "2\n00:00:03,000 --> 00:00:03,000\nтри\n3\n00:00:05.5 --> 00:00:06.000 align:start\n<i>четыре</i>\n \t\n"
    "4\r00:00:07,000 --> 00:00:08,000\r\r\n42\n\n"
    "5\n00:00:09,000 --> 00:00:10,000\n{\\an8}пять\n\u00a0\n"
    "00:00:11,000 --> 00:00:12,000\nшесть\n00:00:13,000 --> 00:00:14,000\nсемь\r\r"
    "7\n00:00:15,000 --> 00:00:16,000\n\n\n8\n00:00:17,000 --> 00:00:18,000\nвосемь\nдевять");

} // namespace

// After every piece, the summary equals a full parse of all text so far, however the text
// was cut: inside CR LF, inside a timing line, between a blank line and its LF.
TEST(GrowingSrt, EqualsAFullParseAfterEveryPiece)
{
    ASSERT_EQ(fullParse(kFixture).count, 7);
    for (const qsizetype step : {1, 2, 3, 5, 8, 13, 40, 1000}) {
        GrowingSrt growing;
        for (qsizetype at = 0; at < kFixture.size(); at += step) {
            growing.append(kFixture.mid(at, step));
            const QString sofar = kFixture.left(at + step);
            EXPECT_EQ(describe(growing.summary()), describe(fullParse(sofar))) << "step " << step << " at " << at;
        }
    }
    // Two pieces cut at every position, looked at only after each piece.
    for (qsizetype cut = 0; cut <= kFixture.size(); ++cut) {
        GrowingSrt growing;
        growing.append(kFixture.left(cut));
        EXPECT_EQ(describe(growing.summary()), describe(fullParse(kFixture.left(cut)))) << "cut " << cut;
        growing.append(kFixture.mid(cut));
        EXPECT_EQ(describe(growing.summary()), describe(fullParse(kFixture))) << "cut " << cut;
    }
}

// The same for ASS: a Dialogue line before the events section, Format lines that change the
// fields, a drawing, CR LF and lone CR line ends, and a last line without its line end.
TEST(GrowingAss, EqualsAFullParseAfterEveryPiece)
{
    const QString fixture = QString::fromUtf8(
        "[Script Info]\r\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,не событие\r\n\r\n"
        "[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n\n"
        "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Один{\\i0}, два\r\n"
        "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,нет\r"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100{\\p0}Ёж и ёлка\n"
        "Format: Start, End, Text\n"
        "Dialogue: 0:00:05.00,0:00:06.00,три, с запятой\n"
        "Dialogue: 0:00:07.00,0:00:08.00,последняя");
    ASSERT_EQ(fullParse(fixture, parseAss).count, 4);
    EXPECT_EQ(parseAss(fixture)[1].text, QStringLiteral("Ёж и ёлка"));
    for (const qsizetype step : {1, 2, 3, 7, 40, 1000}) {
        GrowingAss growing;
        for (qsizetype at = 0; at < fixture.size(); at += step) {
            growing.append(fixture.mid(at, step));
            EXPECT_EQ(describe(growing.summary()), describe(fullParse(fixture.left(at + step), parseAss)))
                << "step " << step << " at " << at;
        }
    }
}
