#include "screens/phrases/phrase_rows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

using namespace vantrel::screens;
using vantrel::project::Mark;
using vantrel::project::MarkMap;
using vantrel::project::Phrase;
using vantrel::project::PhraseId;

TEST(BraceSegments, GroupsMarksAlongTheList)
{
    using S = BraceSeg;
    struct Case {
        const char* name;
        std::vector<Mark> marks; // phrases 1..n
        std::map<PhraseId, S> expected;
    };
    const Mark n = Mark::none, s = Mark::single, j = Mark::join, e = Mark::end;
    const Case cases[] = {
        {"nothing marked", {n, n, n}, {}},
        {"one phrase alone", {n, s, n}, {{2, S::single}}},
        {"three adjacent", {j, j, e}, {{1, S::top}, {2, S::mid}, {3, S::bottom}}},
        {"two adjacent", {j, e, n}, {{1, S::top}, {2, S::bottom}}},
        {"a gap splits a clip", {j, j, n, e}, {{1, S::top}, {2, S::openTail}, {4, S::single}}},
        {"one before the gap", {j, n, j, e}, {{1, S::openSingle}, {3, S::top}, {4, S::bottom}}},
        {"single closes an open run", {j, s, e}, {{1, S::openSingle}, {2, S::single}, {3, S::single}}},
        {"open at the end of the list", {n, j, j}, {{2, S::top}, {3, S::openTail}}},
        {"end alone", {e}, {{1, S::single}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PhraseId> ids;
        MarkMap marks;
        for (std::size_t i = 0; i < c.marks.size(); ++i) {
            ids.push_back(PhraseId(i + 1));
            if (c.marks[i] != Mark::none)
                marks.insert(PhraseId(i + 1), c.marks[i]);
        }
        const auto got = braceSegments(ids, marks);
        std::map<PhraseId, S> sorted(got.keyValueBegin(), got.keyValueEnd());
        EXPECT_EQ(sorted, c.expected);
    }
}

TEST(BracketPath, OpenPiecesRunOnInDashesToTheRowBottom)
{
    const QRectF single = bracketPath(BraceSeg::single, 22, 40).boundingRect();
    EXPECT_NEAR(single.top(), 6, 0.01);
    EXPECT_NEAR(single.bottom(), 34, 0.01);
    EXPECT_NEAR(single.right(), 20, 0.01);
    EXPECT_NEAR(single.left(), 0.35 * 22, 0.01);
    EXPECT_NEAR(bracketPath(BraceSeg::mid, 22, 40).boundingRect().height(), 40, 0.01);
    // openTail in a row of 35: the line to m = 17.5, dashes from 20.5 every 6, the last cut at the bottom.
    const QPainterPath tail = bracketPath(BraceSeg::openTail, 22, 35);
    EXPECT_NEAR(tail.boundingRect().bottom(), 35, 0.01);
    std::vector<qreal> dashStarts;
    for (int i = 1; i < tail.elementCount(); ++i)
        if (tail.elementAt(i).isMoveTo())
            dashStarts.push_back(tail.elementAt(i).y);
    EXPECT_EQ(dashStarts, (std::vector<qreal>{20.5, 26.5, 32.5}));
    // openSingle in a row of 40: its line ends at m + 11 = 31, one dash 34 to 37.
    EXPECT_NEAR(bracketPath(BraceSeg::openSingle, 22, 40).boundingRect().bottom(), 37, 0.01);
}

TEST(RowHeights, TheRuleOfWidthsCorrectionsAndTheCache)
{
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int oneLine = std::max(30, metrics.height() + 10);
    const QString longText = QStringLiteral("длинная фраза ").repeated(30);
    Phrase plain{1, 0, 1, longText, std::nullopt};
    Phrase corrected{2, 0, 1, longText, QStringLiteral("было")};
    Phrase sameAsSource{3, 0, 1, QStringLiteral("да"), QStringLiteral("да")};
    EXPECT_FALSE(isCorrected(sameAsSource));
    EXPECT_TRUE(isCorrected(corrected));

    RowHeights heights;
    EXPECT_EQ(heights.height(plain), 30) << "before the first layout";
    struct Case {
        int listWidth;
        int plainWidth;
        int correctedWidth;
    };
    // Down to 489 the text gets the width less 389; below, the columns narrow and the text keeps
    // 100 down to the least width; under that it loses what is missing, never below 40.
    const int least = rows::minimumListWidth(font);
    for (const Case c : {Case{800, 411, 395}, Case{489, 100, 84}, Case{445, 100, 84}, Case{least, 100, 84},
             Case{least - 30, 70, 54}, Case{250, 40, 40}}) {
        SCOPED_TRACE(c.listWidth);
        heights.setLayoutWidth(c.listWidth, font);
        EXPECT_EQ(heights.measuringWidth(plain), c.plainWidth);
        EXPECT_EQ(heights.measuringWidth(corrected), c.correctedWidth);
    }
    heights.setLayoutWidth(250, font);
    EXPECT_EQ(heights.height(plain), 30) << "no room for text: every row is 30";
    heights.setLayoutWidth(800, font);
    EXPECT_EQ(heights.height(Phrase{4, 0, 1, QStringLiteral("а"), std::nullopt}), oneLine);

    // A long text wraps; the height is the layout's plus 10, at least 30.
    heights.setLayoutWidth(800, font);
    const int wrapped = heights.height(plain);
    EXPECT_GT(wrapped, 2 * metrics.height() + 10);
    EXPECT_GE(heights.height(corrected), wrapped) << "measured 16 px narrower";
    EXPECT_LT(heights.height(plain), heights.height(Phrase{1, 0, 1, longText + longText, std::nullopt}))
        << "a changed text is measured again";

    // A changed font empties the cache.
    EXPECT_EQ(heights.cachedCount(), 3);
    QFont bigger = font;
    bigger.setPointSizeF(font.pointSizeF() * 2);
    heights.setLayoutWidth(800, bigger);
    EXPECT_EQ(heights.cachedCount(), 0);
    EXPECT_GT(heights.height(plain), wrapped);
}

TEST(RowColumns, MarginsGiveWayBeforeTheTimesAndTheTimesNeverBelowTheirLabels)
{
    const QFont font = QApplication::font();
    const int label = QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00.000"));
    const rows::Columns wide = rows::columnsFor(1000, font);
    EXPECT_EQ(wide.textX(), 381);
    EXPECT_EQ(wide.fixed(), 389);
    EXPECT_EQ(wide.startX(), rows::kStartX);
    EXPECT_EQ(wide.endX(), rows::kEndX);

    const rows::Columns some = rows::columnsFor(389 + 100 - 20, font);
    EXPECT_EQ(some.time, rows::kTime) << "20 px come out of the margins";
    EXPECT_EQ(some.fixed(), 389 - 20);

    const int least = rows::minimumListWidth(font);
    EXPECT_LT(least, 389 + 100);
    for (const int width : {least, least - 40}) {
        SCOPED_TRACE(width);
        const rows::Columns narrow = rows::columnsFor(width, font);
        EXPECT_GE(narrow.time, label) << "a time label still fits its column";
        EXPECT_GE(narrow.textGap, 1);
        EXPECT_GE(narrow.idGap, 1);
        EXPECT_EQ(narrow.fixed(), least - rows::kMinText) << "as narrow as the columns go";
    }
}

TEST(PhraseIndexAt, FindsThePhraseUnderATime)
{
    vantrel::project::PhraseList list;
    for (const auto& [id, a, b] : std::vector<std::tuple<int, double, double>>{{1, 0, 1}, {2, 1.5, 2.5}, {3, 3, 4}})
        list.push_back(vantrel::project::makePhrase({id, a, b, QStringLiteral("x"), std::nullopt}));
    struct Case {
        double t;
        std::optional<int> index;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1.2, std::nullopt}, Case{1.5, 1}, Case{3.5, 2}, Case{4.1, std::nullopt},
             Case{-1, std::nullopt}}) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(phraseIndexAt(list, c.t), c.index);
    }
    EXPECT_EQ(phraseIndexAt({}, 1), std::nullopt);
}
