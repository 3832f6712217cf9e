/*
 * Measures and paints wrapped plain text under a line limit. lineCount() lays the text out to find
 * the height for a width, and paintEvent() repeats the layout to draw it. Both must use the same
 * font, wrap mode and width floor, or the height asked for would not match the lines drawn.
 */
#include "screens/source/clamped_label.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace vantrel::screens {

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The new text may need another number of lines, so the parent layout has to ask for the
    // height again.
    updateGeometry();
    update();
}

int ClampedLabel::lineCount(int width) const
{
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // Stops at the limit, so a long text is laid out no further than it can be shown.
    while (lines < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    // Empty text still counts as one line, so the height asked for is not zero.
    return std::max(1, lines);
}

int ClampedLabel::heightForWidth(int width) const
{
    return lineCount(width) * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const
{
    // At most 400 pixels wide; longer text asks for more lines instead, up to the limit.
    const int width = std::min(fontMetrics().horizontalAdvance(m_text), 400);
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    // Zero width lets the parent layout narrow the label freely; the text then wraps or is cut.
    return {0, fontMetrics().lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics = fontMetrics();
    const int width = std::max(1, this->width());
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    for (int n = 0; n < m_maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        // With two lines allowed and 90 characters, a second line covering 40 to 70 ends before
        // 90, so everything from 40 on is drawn elided.
        if (n == m_maxLines - 1 && end < m_text.size()) {
            // The rest of the text does not fit: the last line ends with the ellipsis.
            const QString rest = m_text.mid(line.textStart());
            painter.drawText(QPoint(0, y + metrics.ascent()), metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // A wrapped line keeps the space at its break; trimmed() drops it.
        painter.drawText(QPoint(0, y + metrics.ascent()), m_text.mid(line.textStart(), line.textLength()).trimmed());
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

} // namespace vantrel::screens
