/*
 * Checks the road from the bytes of a subtitle file to sorted cues, first stage by stage and then
 * as a whole. The decoding tests go from bytes to text and encoding, the parsing tests from text
 * to cues, and the writing test goes back to SRT. The last group puts real files in a temporary
 * folder through readSubtitleFile, which joins these stages and adds the refusals, messages and
 * log records. Many tests are tables run by one loop, with the case's name as the trace, so a new
 * rule is mostly a new row.
 */
#include "sources/subtitle_decoding.h"
#include "sources/subtitle_files.h"
#include "sources/subtitle_load_error.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/testing/log_capture.h"
#include "special_files_posix.h"
#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

using namespace vantrel::sources;

namespace {

// Has Ё and ё, which lie outside the unbroken run of Russian letters both in Unicode and in
// Windows-1251, so a conversion that only shifts by a fixed distance would get them wrong.
const QString kWords = QStringLiteral("Привет, мир!\nЁлки: ёжик в тумане.");

// Takes numbers and not a string literal because the samples hold zero bytes, at which a
// QByteArray made from a plain C string would end.
QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (unsigned char b : list)
        out.append(char(b));
    return out;
}

// Writes the byte order mark and then each 16-bit unit in the chosen order: П is U+041F, so it
// gives 1F 04 in little endian and 04 1F in big endian. Callers that want no mark cut the first
// two bytes off with mid(2).
QByteArray utf16Bytes(const QString& text, bool littleEndian)
{
    QByteArray out = littleEndian ? bytes({0xFF, 0xFE}) : bytes({0xFE, 0xFF});
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        out.append(littleEndian ? lo : hi);
        out.append(littleEndian ? hi : lo);
    }
    return out;
}

// Windows-1251 for ASCII and the Russian alphabet, as the code page assigns it.
QByteArray cp1251Bytes(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // ASCII stays as it is. А to я are U+0410 to U+044F and land on 0xC0 to 0xFF when 0x350 is
        // taken off: П, 0x41F, becomes 0xCF. Ё and ё lie outside that range and have bytes of
        // their own. Any other character fails the test and is left out of the result.
        if (u < 0x80)
            out.append(char(u));
        else if (u == u'Ё')
            out.append(char(0xA8));
        else if (u == u'ё')
            out.append(char(0xB8));
        else if (u >= 0x0410 && u <= 0x044F)
            out.append(char(u - 0x350));
        else
            ADD_FAILURE() << "not in the test's table";
    }
    return out;
}

Cue cue(double start, double end, const char* text)
{
    return Cue{start, end, QString::fromUtf8(text)};
}

// Gives the cues, or nothing when loading fails with a SubtitleLoadError. The message is stored
// only then, so after a success the caller's string still holds what it held before. Exceptions of
// other types pass through.
std::optional<CueList> waitForCues(QFuture<CueList> future, QString* error = nullptr)
{
    try {
        return vantrel::testing::awaitResult(future);
    } catch (const SubtitleLoadError& e) {
        if (error)
            *error = e.message();
    }
    return std::nullopt;
}

} // namespace

namespace vantrel::sources {
void PrintTo(const Cue& c, std::ostream* os)
{
    *os << "Cue(" << c.start << ", " << c.end << ", \"" << c.text.toStdString() << "\")";
}
} // namespace vantrel::sources

// The expected text has no byte order mark, so decoding must drop it. The name strings matter
// beyond this test: they are what the log record of a read file has under "encoding".
TEST(SubtitleDecoding, FiveEncodingsOfTheSameWordsGiveTheSameText)
{
    const struct {
        const char* name;
        QByteArray input;
        TextEncoding encoding;
    } cases[] = {
        {"utf8 bom", bytes({0xEF, 0xBB, 0xBF}) + kWords.toUtf8(), TextEncoding::utf8},
        {"utf16le bom", utf16Bytes(kWords, true), TextEncoding::utf16le},
        {"utf16be bom", utf16Bytes(kWords, false), TextEncoding::utf16be},
        {"utf8", kWords.toUtf8(), TextEncoding::utf8},
        {"cp1251", cp1251Bytes(kWords), TextEncoding::cp1251},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, encoding] = decodeSubtitleBytes(c.input);
        EXPECT_EQ(text, kWords);
        EXPECT_EQ(encoding, c.encoding);
    }
    EXPECT_EQ(textEncodingName(TextEncoding::utf8), "utf8");
    EXPECT_EQ(textEncodingName(TextEncoding::utf16le), "utf16le");
    EXPECT_EQ(textEncodingName(TextEncoding::utf16be), "utf16be");
    EXPECT_EQ(textEncodingName(TextEncoding::cp1251), "cp1251");
}

TEST(SubtitleDecoding, OddInputs)
{
    // Without a byte order mark, bytes that do not pass as UTF-8 are read as Windows-1251, where
    // EF BB is п» and D0 is Р; 0x98 has no character there and becomes U+FFFD. With a mark the
    // encoding is settled: a bad byte, a lone surrogate or an odd last byte is replaced or
    // dropped, but never leads to another encoding.
    const struct {
        const char* name;
        QByteArray input;
        QString text;
        TextEncoding encoding;
    } cases[] = {
        // EF BB is no BOM and no valid UTF-8.
        {"half bom", bytes({0xEF, 0xBB}), QStringLiteral("п»"), TextEncoding::cp1251},
        {"odd utf16 length", bytes({0xFF, 0xFE, 'A', 0, 'B'}), QStringLiteral("A"), TextEncoding::utf16le},
        {"bom only", bytes({0xFE, 0xFF}), QString(), TextEncoding::utf16be},
        {"lone high surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 'A', 0}), QStringLiteral("\uFFFDA"), TextEncoding::utf16le},
        {"lone low surrogate at end", bytes({0xFE, 0xFF, 0, 'A', 0xDC, 0x00}), QStringLiteral("A\uFFFD"), TextEncoding::utf16be},
        {"surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), QString::fromUtf8("😀"), TextEncoding::utf16le},
        {"special cp1251 bytes", bytes({0x98, 0xA8, 0xB8, 0xB9, 0x85}), QStringLiteral("\uFFFDЁё№…"), TextEncoding::cp1251},
        {"bad byte after bom stays utf8", bytes({0xEF, 0xBB, 0xBF, 'a', 0xFF}), QStringLiteral("a\uFFFD"), TextEncoding::utf8},
        {"cut multi-byte character", QByteArray("ab\xD0"), QStringLiteral("abР"), TextEncoding::cp1251},
        {"empty", QByteArray(), QString(), TextEncoding::utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, encoding] = decodeSubtitleBytes(c.input);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(encoding, c.encoding);
    }
}

// Byte fixtures: "#" stands for a byte that is not UTF-8 (0xFF) and for the U+FFFD it becomes.
TEST(SubtitleDecoding, AFewBadBytesStayUtf8AndBomlessUtf16IsFound)
{
    // Long enough to hold many whole Cyrillic characters. They are what keeps the text UTF-8 in
    // spite of some bad bytes, while the tiny "ab" with half a character in the test above turns
    // into Windows-1251.
    const QString srt = QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nПривет, мир\n\n"
                                       "2\n00:00:03,000 --> 00:00:04,000\nКак дела? Всё хорошо\n\n"
                                       "3\n00:00:05,000 --> 00:00:06,000\nЁжик в тумане\n");
    // The SRT with some words replaced by marked ones: the bytes of a damaged file, and the text it gives.
    const auto damaged = [&](std::initializer_list<std::pair<const char*, const char*>> marks) {
        // Each call starts from its own copy, so the marks of one damaged file do not show up in
        // the next.
        QString text = srt;
        for (const auto& [word, marked] : marks)
            text.replace(QString::fromUtf8(word), QString::fromUtf8(marked));
        QByteArray bytes = text.toUtf8();
        // The byte FF occurs nowhere in UTF-8, so each one is an error by itself and becomes
        // exactly one U+FFFD. The mark must not occur in the subtitle text itself, or it would be
        // damaged as well.
        bytes.replace('#', '\xff');
        return std::pair(bytes, text.replace(u'#', QChar(0xFFFD)));
    };
    const auto [threeLines, threeLinesText] = damaged({{"Привет", "При#вет"}, {"дела", "де#ла"}, {"Ёжик", "Ё#жик"}});
    // Three bad bytes again, but all in one line: the expected count is 1 here and 3 for the file
    // above, because lines are counted and not bytes.
    const auto [oneLine, oneLineText] = damaged({{"Как дела", "#Как де#ла#"}});
    QByteArray cutAtEnd = srt.toUtf8();
    cutAtEnd.chop(2); // half of the last "е" and the line feed
    // In Windows-1251 the letters СЁ are D1 A8 and ТЁ are D2 A8, both valid two-byte sequences in
    // UTF-8. The remaining letters, В, М, Н and О, give bytes that are not. Finding some valid
    // pairs must therefore not be enough to call a text UTF-8.
    const QByteArray accidental = cp1251Bytes(QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nВСЁ ТЁМНО\n"));

    const struct {
        const char* name;
        QByteArray input;
        QString text;
        TextEncoding encoding;
        // Lines in which something had to be replaced. It is 0 for the Windows-1251 and UTF-16
        // rows, whose bytes all decode.
        int damagedLines;
    } cases[] = {
        {"three bad bytes in three lines", threeLines, threeLinesText, TextEncoding::utf8, 3},
        {"three bad bytes in one line", oneLine, oneLineText, TextEncoding::utf8, 1},
        {"the last character cut in half", cutAtEnd, srt.chopped(2) + QChar(0xFFFD), TextEncoding::utf8, 1},
        {"whole UTF-8", srt.toUtf8(), srt, TextEncoding::utf8, 0},
        {"Windows-1251", cp1251Bytes(srt), srt, TextEncoding::cp1251, 0},
        {"Windows-1251 with pairs that look like UTF-8", accidental,
         QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nВСЁ ТЁМНО\n"), TextEncoding::cp1251, 0},
        {"UTF-16LE without a BOM", utf16Bytes(srt, true).mid(2), srt, TextEncoding::utf16le, 0},
        {"UTF-16BE without a BOM", utf16Bytes(srt, false).mid(2), srt, TextEncoding::utf16be, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedSubtitle decoded = decodeSubtitleText(c.input);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(decoded.damagedLines, c.damagedLines);
    }
}

TEST(SubtitleDecoding, LenientUtf8ReplacesMalformedAndDropsNul)
{
    // The length is given because the sample holds a zero byte: a, 00, b, FF and the two bytes of
    // ц make 6. The zero vanishes without a trace, while the FF leaves a U+FFFD.
    EXPECT_EQ(decodeUtf8Lenient(QByteArray("a\0b\xFFц", 6)), QStringLiteral("ab\uFFFDц"));
    EXPECT_EQ(decodeUtf8Lenient(QByteArray("x\xD0")), QStringLiteral("x\uFFFD"));
    // These three bytes would spell the surrogate U+D800, which UTF-8 forbids. Each byte is
    // replaced on its own, hence three marks and not one.
    EXPECT_EQ(decodeUtf8Lenient(QByteArray("\xED\xA0\x80")).count(QChar(0xFFFD)), 3);
}

TEST(SubtitleParsing, Srt)
{
    // 400 nines are far above the largest double, about 1.8e308, so the time has no finite value
    // and the cue is dropped while the next is still read. The last row is finite yet too large:
    // 9e12 hours are 3.24e16 s, where neighbouring doubles lie 4 apart, so adding half a second
    // changes nothing and the end cannot be put behind the start.
    const QString hugeHours = QString(400, u'9');
    // An end that is not after the start is moved to half a second behind it: 5.0 gives 5.5. A
    // line with only a number is the index of the next cue when a time line follows, and text
    // otherwise, so "42" stays while the "2" before the second cue goes. Text that is empty after
    // cleaning takes its cue with it.
    const struct {
        const char* name;
        QString text;
        CueList cues;
    } cases[] = {
        {"words behind the end time", "1\n00:00:01,000 --> 00:00:02,500 further words\nHello\n", {cue(1.0, 2.5, "Hello")}},
        {"webvtt with settings and voice",
         "WEBVTT\n\nNOTE a note\n\nSTYLE\n::cue { color: red }\n\nid-1\n00:01.000 --> 00:02.000 align:start position:10%\n"
         "<v Bob>Hi <00:01.500>there</v>\n",
         {cue(1.0, 2.0, "Hi there")}},
        {"colon before milliseconds", "1\n00:00:01:000 --> 00:00:02:000\nNo\n", {}},
        {"short hours and one fraction digit", "0:00:01,5 --> 0:00:03,25\nA\n", {cue(1.5, 3.25, "A")}},
        {"long hours", "100:00:00.000 --> 100:00:01.000\nA\n", {cue(360000.0, 360001.0, "A")}},
        {"end equal to start", "00:00:05,000 --> 00:00:05,000\nX\n", {cue(5.0, 5.5, "X")}},
        {"end before start", "00:00:05,000 --> 00:00:04,000\nX\n", {cue(5.0, 5.5, "X")}},
        {"no blank line between cues",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {cue(1, 2, "A"), cue(3, 4, "B")}},
        {"number as the only text", "1\n00:00:01,000 --> 00:00:02,000\n42\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {cue(1, 2, "42"), cue(3, 4, "B")}},
        {"two lines, CR LF", "1\r\n00:00:01,000 --> 00:00:02,000\r\n<i>one</i>\r\ntwo\r\n\r\n", {cue(1, 2, "one two")}},
        {"bare CR line ends", "1\r00:00:01,000 --> 00:00:02,000\rA\r\rB\r", {cue(1, 2, "A")}},
        {"only tags is dropped", "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n", {}},
        {"no text is dropped", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB", {cue(3, 4, "B")}},
        {"file order kept", "00:00:09,000 --> 00:00:10,000\nlate\n\n00:00:01,000 --> 00:00:02,000\nearly\n",
         {cue(9, 10, "late"), cue(1, 2, "early")}},
        {"hours beyond any double", hugeHours + ":00:00,000 --> " + hugeHours + ":00:01,000\nX\n\n00:00:01,000 --> 00:00:02,000\nY",
         {cue(1, 2, "Y")}},
        {"hours too large for half a second", "9000000000000:00:00,000 --> 9000000000000:00:00,000\nX\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // parseSrt keeps the order of the text, as the row with "late" before "early" shows;
        // sorting is the work of parseSubtitleFile.
        EXPECT_EQ(parseSrt(c.text), c.cues);
    }
}

TEST(SubtitleParsing, Ass)
{
    // The styles section has a Format line too, and even a field called Text. It must not change
    // how Dialogue lines are split; only the one under [Events] counts.
    const QString head = QStringLiteral(
        "[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontname, Text\nStyle: Default,Arial,20\n\n");
    const QString events = QStringLiteral(
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
    // With the ten fields of the Format line, a Dialogue line is cut at its first nine commas, so
    // those in the text survive; a line with fewer is skipped. With "Start, End, Text" only the
    // first two commas cut. A bad time costs its own line and not those after it: nan, inf, 1e400
    // and an empty minutes part are all refused, while spaces around a time are allowed.
    const struct {
        const char* name;
        QString text;
        CueList cues;
    } cases[] = {
        {"override blocks and line break",
         head + events + "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hi{\\i0}\\Nthere\n",
         {cue(1.0, 2.5, "Hi there")}},
        {"commas in the text", head + events + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,One, two, three\n",
         {cue(1, 2, "One, two, three")}},
        {"default field list and mixed case header",
         "[EvEnTs]\nDialogue: 0,0:01:00.5,0:01:01.00,Default,,0,0,0,,A\n", {cue(60.5, 61.0, "A")}},
        {"format order of its own", "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:03.00,0:00:04.00,Hi, you\n",
         {cue(3, 4, "Hi, you")}},
        {"too few commas skipped", events + "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n"
                                            "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,B\n",
         {cue(3, 4, "B")}},
        {"letter in the start time skipped, rest read",
         events + "Dialogue: 0,0:00:0x.00,0:00:02.00,Default,,0,0,0,,A\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,B\n",
         {cue(3, 4, "B")}},
        {"format without text skips the dialogue",
         "[Events]\nFormat: Layer, Start, End\nDialogue: 0,0:00:01.00,0:00:02.00\n", {}},
        {"comments and other keys ignored",
         events + "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,hidden\nno colon here\n"
                  "Dialogue: 0,0:00:05.00,0:00:05.00,Default,,0,0,0,,C\n",
         {cue(5, 5.5, "C")}},
        {"outside the events section", "[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n", {}},
        {"later section ends the events", events + "[Fonts]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n", {}},
        {"only override blocks dropped", events + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8}\n", {}},
        {"times that are no finite number",
         events + "Dialogue: 0,nan,0:00:02.00,Default,,0,0,0,,A\n"
                  "Dialogue: 0,0:00:inf,0:00:02.00,Default,,0,0,0,,B\n"
                  "Dialogue: 0,0:00:01.00,Infinity,Default,,0,0,0,,C\n"
                  "Dialogue: 0,1e400:00:00.00,0:00:02.00,Default,,0,0,0,,D\n"
                  "Dialogue: 0,0::01.00,0:00:02.00,Default,,0,0,0,,E\n"
                  "Dialogue: 0, 0:00:07.00 , 0:00:08.00 ,Default,,0,0,0,,F\n",
         {cue(7, 8, "F")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseAss(c.text), c.cues);
    }
}

TEST(SubtitleParsing, CleanCueText)
{
    // The rows fix the order of the steps. Tags go before entities are decoded, so "&lt;b&gt;"
    // ends as a visible "<b>", and decoding runs once, so "&amp;lt;" stops at "&lt;". A drawing is
    // removed only if a \p0 block or the end of the text closes it before a line break; otherwise
    // only its block goes and the rest is kept as text.
    const struct {
        const char* name;
        QString in;
        QString out;
    } cases[] = {
        {"italic tags", "<i>word</i>", "word"},
        {"ass italic and line break", "{\\i1}Hi{\\i0}\\Nthere", "Hi there"},
        {"soft breaks and hard space", "a\\nb\\hc", "a b c"},
        {"amp before lt decodes once", "&amp;lt;", "&lt;"},
        {"two no-break entities", "a&nbsp;&nbsp;b", "a b"},
        {"entity tag stays", "&lt;b&gt;x", "<b>x"},
        {"drawing removed", "{\\p1}m 0 0 l 100 0 100 100{\\p0}Word", "Word"},
        {"drawing to the end", "Word {\\an5\\p2}m 0 0 l 1 1", "Word"},
        {"unclosed drawing before a line break", "{\\p1}m 0 0\nText", "m 0 0 Text"},
        {"p0 alone is no drawing", "{\\p0}Text", "Text"},
        {"only tags", "<b></b>{\\an8}", ""},
        {"white space of every kind", " \t a\u00a0\u2003\u3000b \r\n", "a b"},
        {"unclosed brace stays", "a {b", "a {b"},
        {"angle without close stays", "1 < 2", "1 < 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanCueText(c.in), c.out);
    }
}

// Drawings, override blocks and markup go as their patterns say; the patterns are the reference
// on short texts, where backtracking costs nothing.
TEST(SubtitleParsing, CleaningRemovesWhatThePatternsMatch)
{
    // A block with \p1 to \p9, then the shortest stretch without a line break up to a block with
    // \p0 or the end of the text. Where a line break comes first, the pattern does not match at
    // all.
    static const QRegularExpression drawing(
        QStringLiteral(R"(\{[^}]*\\p[1-9][^}]*\}[^\n\r\x{2028}\x{2029}]*?(\{[^}]*\\p0[^}]*\}|\z))"));
    static const QRegularExpression override(QStringLiteral(R"(\{[^}]*\})"));
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    // Drawings have to go first: the blocks that begin and end them are override blocks too, and
    // once those were removed the drawing commands would be left as words. The argument is taken
    // by value, so removing changes only the copy.
    const auto byPatterns = [](QString t) { return t.remove(drawing).remove(override).remove(markup); };
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(2);
    // Braces and p stand twice to make blocks and drawings come up often. There is no &, n, N or
    // h, so entities and backslash breaks do not occur and only the removal of blocks and tags is
    // compared.
    const QChar alphabet[] = {u'{', u'{', u'}', u'}', u'\\', u'p', u'p', u'0', u'1', u'a', u'\n', u' ', u'<', u'>'};
    for (int i = 0; i < 30000; ++i) {
        QString text;
        // Lengths run from 0 to 15, which includes the empty text.
        for (int n = int(rng() % 16); n > 0; --n)
            text += alphabet[rng() % std::size(alphabet)];
        // What the patterns leave has no block or tag left, so cleaning it only folds white space.
        ASSERT_EQ(cleanCueText(text), cleanCueText(byPatterns(text))) << text.toStdString();
    }
}

// Texts that take a backtracking match minutes are cleaned in one pass.
TEST(SubtitleParsing, HostileCueTextsAreCleanedAtOnce)
{
    // The drawing is never closed, so it reaches to the end and takes all the open braces with it.
    EXPECT_EQ(cleanCueText("{\\p1}" + QString(400000, u'{')), QString());
    // A million characters in which each piece looks like the start of a drawing, but no brace
    // ever closes. There is no block at all, so the text must come back unchanged.
    const QString unclosed = QStringLiteral("{\\p1").repeated(250000);
    EXPECT_EQ(cleanCueText(unclosed), unclosed);
    // The line break ends the search for a closing block, so only the first block goes. The m and
    // the braces stay, and the break becomes a space.
    EXPECT_EQ(cleanCueText("{\\p1}m" + QString(400000, u'{') + "\nслово"), "m" + QString(400000, u'{') + " слово");
    // The first angle bracket pairs with the only closing one, so everything before the x is a
    // single tag.
    EXPECT_EQ(cleanCueText(QString(400000, u'<') + "b>x"), "x");
}

// The number is the most fields to give: the last one takes the rest with its commas, as a
// Dialogue text needs. Fewer commas give a shorter list, which is not padded, so callers must
// check its size. Spaces are kept, and an empty text gives one empty field.
TEST(SubtitleParsing, SplitCommaFields)
{
    EXPECT_EQ(splitCommaFields("a,b,c,d", 3), QStringList({"a", "b", "c,d"}));
    EXPECT_EQ(splitCommaFields("a, b", 3), QStringList({"a", " b"}));
    EXPECT_EQ(splitCommaFields("a,b", 1), QStringList({"a,b"}));
    EXPECT_EQ(splitCommaFields("", 2), QStringList({""}));
}

TEST(SubtitleParsing, ExtensionChoosesTheParserAndCuesAreSorted)
{
    // Without a Format line the default field order applies. Both samples hold the later cue
    // first, so equality with the sorted list also proves the sorting.
    const QString ass = "[Events]\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,B\n"
                        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n";
    const QString srt = "2\n00:00:03,000 --> 00:00:04,000\nB\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n";
    const CueList sorted = {cue(1, 2, "A"), cue(3, 4, "B")};
    for (const char* ext : {".ass", ".SSA", ".Ass"})
        EXPECT_EQ(parseSubtitleFile(ass, ext), sorted) << ext;
    // Every other extension tried, and none at all, goes to the SRT parser, which finds no time
    // line in ASS text and gives an empty list instead of an error.
    for (const char* ext : {".srt", ".vtt", ".txt", ""}) {
        EXPECT_EQ(parseSubtitleFile(srt, ext), sorted) << ext;
        EXPECT_TRUE(parseSubtitleFile(ass, ext).isEmpty()) << ext;
    }
}

TEST(SubtitleWriting, SrtTextAndRoundTrip)
{
    // 1.0625 is exact as a double and makes 1062.5 ms, which must round up to 063. 3723.5 is one
    // hour, two minutes and 3.5 s. Hours are padded to two digits but not cut to them, so 100
    // stays whole.
    const CueList cues = {cue(1.0625, 2.5, "Hi"), cue(3723.5, 3724.0, "Ёж, «да»"), cue(360000.0, 360000.001, "late")};
    EXPECT_EQ(writeSrt(cues),
              QString::fromUtf8("1\n00:00:01,063 --> 00:00:02,500\nHi\n\n"
                                "2\n01:02:03,500 --> 01:02:04,000\nЁж, «да»\n\n"
                                "3\n100:00:00,000 --> 100:00:00,001\nlate\n\n"));
    // Times on whole milliseconds, since SRT stores nothing finer; the 1.0625 above would come
    // back as 1.063.
    const CueList exact = {cue(0.0, 0.001, "a"), cue(59.999, 61.0, "b"), cue(3599.5, 3600.25, "c")};
    EXPECT_EQ(parseSrt(writeSrt(exact)), exact);
    EXPECT_EQ(writeSrt({}), QString());
}

// A file far beyond any real subtitles (sparse here, a cue at its start) is refused at once with
// its size, before it is read; one within the bound is read as ever.
TEST(SubtitleFiles, AFileFarBeyondAnyRealSubtitlesIsRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray cueText = "1\n00:00:01,000 --> 00:00:02,000\nмир\n\n";
    QFile huge(dir.filePath("huge.srt"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(cueText);
    // 100 shifted by 20 bits is 104857600 bytes, which the message gives as 100 МБ. The cue at the
    // start would be found if the file were read, so the refusal can only come from its size.
    ASSERT_TRUE(huge.resize(qint64(100) << 20));
    huge.close();
    QString error;
    EXPECT_FALSE(waitForCues(readSubtitleFile(huge.fileName()), &error));
    EXPECT_EQ(error, QStringLiteral("Файл субтитров слишком большой (100 МБ): субтитры даже трёхчасового фильма "
                                    "меньше 1 МБ. Выберите другой файл."));

    QFile within(dir.filePath("within.srt"));
    ASSERT_TRUE(within.open(QIODevice::WriteOnly));
    // The cue and 1048576 line feeds: more than the 1 МБ the message calls usual, so the bound has
    // to lie above that figure.
    within.write(cueText + QByteArray(1 << 20, '\n'));
    within.close();
    EXPECT_EQ(waitForCues(readSubtitleFile(within.fileName())), CueList({cue(1, 2, "мир")}));
}

// A listed sidecar swapped for a pipe would hold the read for ever; a socket does not open and
// a device never ends. Each is refused before it is opened.
TEST(SubtitleFiles, WhatIsNoFileIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The pipe and the socket are held in locals that last until the end of the test, past the
    // loop that tries to read them.
    const vantrel::testing::Fifo fifo(vantrel::diagnostics::toFsPath(dir.filePath("film.srt")));
    const vantrel::testing::BoundSocket socket(vantrel::diagnostics::toFsPath(dir.filePath("film.ass")));
    // The path is a link, so the check has to look at what it leads to: /dev/zero is a device,
    // while the link has an ordinary name and extension. The message still gives the path that was
    // asked for.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("film.vtt")));
    for (const QString& path : {dir.filePath("film.srt"), dir.filePath("film.ass"), dir.filePath("film.vtt")}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(waitForCues(readSubtitleFile(path), &error));
        EXPECT_EQ(error, QStringLiteral("Файл субтитров не читается: это не файл: %1. Выберите другой файл.").arg(path));
    }
}

TEST(SubtitleFiles, ReadsFilesAndReportsFailures)
{
    vantrel::diagnostics::testing::LogCapture log;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when the lambda returns, so its data is on disk before the path is used.
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };

    const QString srt = QStringLiteral("2\n00:00:03,000 --> 00:00:04,000\nЁжик\n\n1\n00:00:01,000 --> 00:00:02,000\nмир\n");
    // Only the last extension counts: the name has ".rus.srt", and the log has ".srt".
    const auto cp1251 = waitForCues(readSubtitleFile(write("video.rus.srt", cp1251Bytes(srt))));
    ASSERT_TRUE(cp1251);
    EXPECT_EQ(*cp1251, CueList({cue(1, 2, "мир"), cue(3, 4, "Ёжик")}));

    // Upper-case extension, UTF-16 with a byte order mark and CR LF line ends together in one
    // file. The extension is logged in lower case, as ".ssa".
    const auto ssa = waitForCues(readSubtitleFile(
        write("video.SSA", utf16Bytes("[Events]\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Да\r\n", false))));
    ASSERT_TRUE(ssa);
    EXPECT_EQ(*ssa, CueList({cue(1, 2, "Да")}));

    QString error;
    EXPECT_FALSE(waitForCues(readSubtitleFile(dir.filePath("missing.srt")), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Файл субтитров не читается: "))) << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("Файл субтитров не читается: ").size());
    EXPECT_EQ(error, QStringLiteral("Файл субтитров не читается: нет такой папки или файла")); // not the system's English

    // The file can be read and only lacks cues, so the caller gets an error while the log still
    // gets a record, with a count of 0.
    EXPECT_FALSE(waitForCues(readSubtitleFile(write("empty.vtt", "WEBVTT\n\nNOTE nothing here\n")), &error));
    EXPECT_EQ(error, QStringLiteral("В файле не нашлось ни одной реплики."));

    // A folder does not count as missing: it has a message of its own, and like the missing file
    // it leaves no record.
    EXPECT_FALSE(waitForCues(readSubtitleFile(dir.path()), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Файл субтитров не читается: "))) << error.toStdString();
    EXPECT_EQ(error, QStringLiteral("Файл субтитров не читается: на месте файла — папка"));

    // One record per file that was read, none for those that could not be.
    const auto records = log.records("subtitles.load");
    ASSERT_EQ(records.size(), 3u);
    const struct {
        const char* ext;
        const char* encoding;
        int cues;
    } expected[] = {{".srt", "cp1251", 2}, {".ssa", "utf16be", 1}, {".vtt", "utf8", 0}};
    // The records stand in the order of the reads, because each call above waits for its result
    // before the next file is written.
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]["level"], "INFO");
        EXPECT_EQ(records[i]["msg"], "Субтитры из файла прочитаны");
        EXPECT_EQ(records[i]["data"]["kind"], "file");
        EXPECT_EQ(records[i]["data"]["ext"], expected[i].ext);
        EXPECT_EQ(records[i]["data"]["encoding"], expected[i].encoding);
        EXPECT_EQ(records[i]["data"]["cues"], expected[i].cues);
    }
}
