/*
 * Works out what a row of the phrase list looks like: its clip bracket, its column widths and its
 * height, with helpers for search and for finding a phrase by time. braceSegments turns marks into
 * bracket pieces, and bracketPath gives each piece the outline that paintBracket strokes.
 * RowHeights takes its columns from columnsFor and wraps each text in the width that is left,
 * keeping the result per phrase id. setLayoutWidth has to come first: until the text width is
 * positive, heights are the minimum and there is no layout.
 */
#include "screens/phrases/phrase_rows.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vantrel::screens {

using project::Mark;
using project::PhraseId;

// Collects neighbouring ids into a group until a mark ends it. Join, join, end gives top, mid,
// bottom; join, join, none gives top, openTail; an end with no join before it gives single.
QHash<PhraseId, BraceSeg> braceSegments(const std::vector<PhraseId>& orderedIds, const project::MarkMap& marks)
{
    QHash<PhraseId, BraceSeg> result;
    std::vector<PhraseId> group;
    // Writes out the collected group and empties it; an empty group writes nothing. closed tells
    // whether an end or single mark finished the group or it just broke off.
    const auto close = [&](bool closed) {
        if (group.size() == 1) {
            result.insert(group[0], closed ? BraceSeg::single : BraceSeg::openSingle);
        } else if (group.size() > 1) {
            result.insert(group.front(), BraceSeg::top);
            for (std::size_t i = 1; i + 1 < group.size(); ++i)
                result.insert(group[i], BraceSeg::mid);
            result.insert(group.back(), closed ? BraceSeg::bottom : BraceSeg::openTail);
        }
        group.clear();
    };
    for (const PhraseId id : orderedIds) {
        // An id without an entry in the map counts as unmarked and so breaks a group.
        switch (marks.value(id, Mark::none)) {
        case Mark::none: close(false); break;
        case Mark::single: close(false); group.push_back(id); close(true); break;
        case Mark::join: group.push_back(id); break;
        case Mark::end: group.push_back(id); close(true); break;
        }
    }
    // A group still open at the end of the list gets its pieces here.
    close(false);
    return result;
}

// In a cell of 22 by 30 the stem stands at x = 7.7, the tips at 20 and the middle at 15. Top, mid
// and bottom run to the row's edges, so the stems of neighbouring rows meet.
QPainterPath bracketPath(BraceSeg seg, qreal w, qreal h)
{
    const qreal x = 0.35 * w;
    const qreal r = w - 2;
    const qreal m = h / 2;
    QPainterPath path;
    switch (seg) {
    case BraceSeg::single:
        path.moveTo(r, 6);
        path.quadTo(x, 6, x, 13);
        path.lineTo(x, h - 13);
        path.quadTo(x, h - 6, r, h - 6);
        break;
    case BraceSeg::top:
    case BraceSeg::openSingle:
        path.moveTo(r, m);
        path.quadTo(x, m, x, m + 7);
        path.lineTo(x, seg == BraceSeg::top ? h : m + 11);
        break;
    case BraceSeg::mid:
        path.moveTo(x, 0);
        path.lineTo(x, h);
        break;
    case BraceSeg::bottom:
        path.moveTo(x, 0);
        path.lineTo(x, m - 7);
        path.quadTo(x, m, r, m);
        break;
    case BraceSeg::openTail:
        path.moveTo(x, 0);
        path.lineTo(x, m);
        break;
    }
    // An open group runs on down the row in dashes.
    if (seg == BraceSeg::openSingle || seg == BraceSeg::openTail) {
        // The dashes start 3 below the solid stem, each 3 long with a gap of 3. For openTail at
        // height 30 they cover 18 to 21 and 24 to 27.
        const qreal y0 = (seg == BraceSeg::openSingle ? m + 11 : m) + 3;
        for (qreal y = y0; y < h; y += 6) {
            path.moveTo(x, y);
            path.lineTo(x, std::min(y + 3, h));
        }
    }
    return path;
}

void paintBracket(QPainter& painter, const QRectF& cell, BraceSeg seg, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.translate(cell.topLeft());
    painter.drawPath(bracketPath(seg, cell.width(), cell.height()));
    painter.restore();
}

bool isCorrected(const project::Phrase& phrase)
{
    return phrase.originalText && *phrase.originalText != phrase.text;
}

QString foldForSearch(const QString& text)
{
    // Lowering the case first turns "Ё" into "ё", so one replacement covers both.
    QString folded = text.toLower();
    folded.replace(u'ё', u'е');
    return folded;
}

// Both ends count as inside. With phrases 0–2 and 2–4, t = 2 gives index 0, the one probed first.
// An empty list gives none. Phrases must not overlap, or the search may discard the half that
// holds t.
std::optional<int> phraseIndexAt(const project::PhraseList& phrases, double t)
{
    int lo = 0;
    int hi = int(phrases.size()) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (t > phrases[std::size_t(mid)]->end)
            lo = mid + 1;
        else if (t < phrases[std::size_t(mid)]->start)
            hi = mid - 1;
        else
            return mid;
    }
    return std::nullopt;
}

namespace rows {

namespace {

int timeLabelWidth(const QFont& font)
{
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00.000")) + 4;
}

Columns narrowest(const QFont& font)
{
    Columns c;
    c.idGap = 4;
    c.textGap = 4;
    c.dash = 12;
    c.rightPadding = 4;
    // Never above kTime, so a wide font cannot make the narrowest columns wider than the normal
    // ones.
    c.time = std::min(kTime, timeLabelWidth(font));
    return c;
}

} // namespace

Columns columnsFor(int listWidth, const QFont& font)
{
    Columns c;
    // The pixels the text lacks; zero or less when there is room, and then nothing is taken. At
    // width 480 it is 100 - (480 - 389) = 9: the text gap gives 8 and the id gap 1.
    int short_ = kMinText - (listWidth - c.fixed());
    const Columns least = narrowest(font);
    const auto give = [&short_](int& value, int lowest) {
        const int taken = std::clamp(short_, 0, value - lowest);
        value -= taken;
        short_ -= taken;
    };
    give(c.textGap, least.textGap);
    give(c.idGap, least.idGap);
    give(c.dash, least.dash);
    give(c.rightPadding, least.rightPadding);
    if (short_ > 0) {
        // Each pixel taken here counts twice, as there are two time columns. An odd shortage is
        // rounded up: 5 missing takes 3 from each.
        const int each = std::min((short_ + 1) / 2, c.time - least.time);
        c.time -= each;
    }
    return c;
}

int minimumListWidth(const QFont& font)
{
    return narrowest(font).fixed() + kMinText;
}

} // namespace rows

struct RowHeights::Entry {
    QString text;
    int width = 0;
    int height = rows::kMinHeight;
    QTextLayout layout;
};

RowHeights::RowHeights() = default;
RowHeights::~RowHeights() = default;

void RowHeights::setLayoutWidth(int listWidth, const QFont& font)
{
    // The cached layouts carry the old font, and measure compares only text and width, so they
    // must go.
    if (font != m_font) {
        m_entries.clear();
        m_font = font;
    }
    m_columns = rows::columnsFor(listWidth, font);
    m_textWidth = listWidth - m_columns.fixed();
}

int RowHeights::measuringWidth(const project::Phrase& phrase) const
{
    // The correction mark takes its room from the text. The floor of 40 keeps the wrapping width
    // usable in a very narrow list.
    return std::max(40, m_textWidth - (isCorrected(phrase) ? rows::kMark : 0));
}

// Returns the entry untouched if text and width still fit, breaks the lines again if only the
// width changed, and starts a new layout if the text did.
RowHeights::Entry& RowHeights::measure(const project::Phrase& phrase)
{
    const int width = measuringWidth(phrase);
    std::shared_ptr<Entry>& slot = m_entries[phrase.id];
    if (slot && slot->width == width && slot->text == phrase.text)
        return *slot;
    if (!slot || slot->text != phrase.text) {
        slot = std::make_shared<Entry>();
        slot->text = phrase.text;
        slot->layout.setText(phrase.text);
        slot->layout.setFont(m_font);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::LeftToRight);
        slot->layout.setTextOption(option);
        slot->layout.setCacheEnabled(true);
    }
    slot->width = width;
    QTextLayout& layout = slot->layout;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Rounded up so that the last line is not cut: 35.5 of text plus 10 of padding gives 46.
    slot->height = std::max(rows::kMinHeight, int(std::ceil(y + 2 * rows::kTextPadding)));
    return *slot;
}

int RowHeights::height(const project::Phrase& phrase)
{
    if (m_textWidth <= 0)
        return rows::kMinHeight;
    return measure(phrase).height;
}

// The pointer belongs to the cache. It ends when the phrase is measured with another text or the
// font changes, so it should not be stored.
const QTextLayout* RowHeights::layout(const project::Phrase& phrase)
{
    if (m_textWidth <= 0)
        return nullptr;
    return &measure(phrase).layout;
}

} // namespace vantrel::screens
