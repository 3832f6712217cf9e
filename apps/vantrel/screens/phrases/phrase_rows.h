#pragma once

#include "project/mark.h"
#include "project/phrase.h"

#include <QFont>
#include <QHash>
#include <QPainterPath>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

namespace vantrel::screens {

// The piece of a clip bracket that one row draws.
enum class BraceSeg { single, top, mid, bottom, openSingle, openTail };

// The bracket piece of every id that has one, over the ids in list order.
QHash<project::PhraseId, BraceSeg> braceSegments(const std::vector<project::PhraseId>& orderedIds,
    const project::MarkMap& marks);

// Paints the piece into a bracket cell (22 px wide, the row's height).
void paintBracket(QPainter& painter, const QRectF& cell, BraceSeg seg, const QColor& color);
QPainterPath bracketPath(BraceSeg seg, qreal width, qreal height);

// A phrase whose source text differs from its present one.
bool isCorrected(const project::Phrase& phrase);

// Lower case with "ё" read as "е": search texts and phrase texts compare so.
QString foldForSearch(const QString& text);

// The index of the phrase whose [start, end] holds t, by binary search over
// phrases in start order; none between phrases.
std::optional<int> phraseIndexAt(const project::PhraseList& phrases, double t);

// Column geometry of a row, in logical pixels from its left edge.
namespace rows {
inline constexpr int kMarker = 3;
inline constexpr int kBracket = 22;
inline constexpr int kId = 40;
inline constexpr int kGap = 12;
inline constexpr int kNudge = 20;
inline constexpr int kTime = 96;
inline constexpr int kDash = 20;
inline constexpr int kMark = 16;
inline constexpr int kRightPadding = 8;
inline constexpr int kBracketX = kMarker;
inline constexpr int kIdX = kBracketX + kBracket;
inline constexpr int kMinHeight = 30;
inline constexpr int kTextPadding = 5;
inline constexpr int kMinText = 100; // the text never narrower while the list is wide enough

// Where the columns stand at one list width. As long as the text gets kMinText or more they are
// the ones above; below that the gaps, the dash and the right padding narrow first, then both
// time columns, down to what a time label needs in the list's font.
struct Columns {
    int idGap = kGap;
    int time = kTime;
    int dash = kDash;
    int textGap = kGap;
    int rightPadding = kRightPadding;

    constexpr int startEarlierX() const { return kIdX + kId + idGap; }
    constexpr int startX() const { return startEarlierX() + kNudge; }
    constexpr int startLaterX() const { return startX() + time; }
    constexpr int dashX() const { return startLaterX() + kNudge; }
    constexpr int endEarlierX() const { return dashX() + dash; }
    constexpr int endX() const { return endEarlierX() + kNudge; }
    constexpr int endLaterX() const { return endX() + time; }
    constexpr int textX() const { return endLaterX() + kNudge + textGap; }
    constexpr int fixed() const { return textX() + rightPadding; }
};
// The columns where the text has its room.
inline constexpr int kStartX = Columns{}.startX();
inline constexpr int kEndX = Columns{}.endX();
inline constexpr int kTextX = Columns{}.textX(); // 381: the fixed columns
inline constexpr int kFixed = Columns{}.fixed(); // 389
Columns columnsFor(int listWidth, const QFont& font);
// The narrowest list width at which the text still gets kMinText.
int minimumListWidth(const QFont& font);
} // namespace rows

// Row heights cached per phrase id by text and measuring width, with the text
// layouts kept for painting. A new font empties the cache.
class RowHeights
{
public:
    RowHeights();
    ~RowHeights();

    // The list's width less the fixed columns (rows::columnsFor); a changed font clears everything.
    void setLayoutWidth(int listWidth, const QFont& font);
    constexpr int textWidth() const { return m_textWidth; }
    const rows::Columns& columns() const { return m_columns; }
    const QFont& font() const { return m_font; }

    int height(const project::Phrase& phrase);
    // The laid-out text of the phrase at its measuring width (measured first when needed).
    const QTextLayout* layout(const project::Phrase& phrase);
    int measuringWidth(const project::Phrase& phrase) const;
    qsizetype cachedCount() const { return m_entries.size(); }

private:
    struct Entry;
    Entry& measure(const project::Phrase& phrase);

    int m_textWidth = 0;
    rows::Columns m_columns;
    QFont m_font;
    QHash<project::PhraseId, std::shared_ptr<Entry>> m_entries;
};

} // namespace vantrel::screens
