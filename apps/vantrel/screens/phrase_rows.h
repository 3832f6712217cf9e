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
inline constexpr int kStartEarlierX = kIdX + kId + kGap;
inline constexpr int kStartX = kStartEarlierX + kNudge;
inline constexpr int kStartLaterX = kStartX + kTime;
inline constexpr int kDashX = kStartLaterX + kNudge;
inline constexpr int kEndEarlierX = kDashX + kDash;
inline constexpr int kEndX = kEndEarlierX + kNudge;
inline constexpr int kEndLaterX = kEndX + kTime;
inline constexpr int kTextX = kEndLaterX + kNudge + kGap; // 381: the fixed columns
inline constexpr int kFixed = kTextX + kRightPadding;     // 389
inline constexpr int kMinHeight = 30;
inline constexpr int kTextPadding = 5;
} // namespace rows

// Row heights cached per phrase id by text and measuring width, with the text
// layouts kept for painting. A new font empties the cache.
class RowHeights
{
public:
    RowHeights();
    ~RowHeights();

    // The list's width less the fixed columns; a changed font clears everything.
    void setLayoutWidth(int listWidth, const QFont& font);
    int textWidth() const { return m_textWidth; }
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
    QFont m_font;
    QHash<project::PhraseId, std::shared_ptr<Entry>> m_entries;
};

} // namespace vantrel::screens
