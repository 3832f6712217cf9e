#include "ui/look_style.h"

#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace vantrel::ui {

namespace {

struct MarkColors {
    QColor ring; // the outline, or the fill when on
    QColor mark; // the tick or the dot
};

MarkColors markColors(const QStyleOption& option)
{
    const Colors& c = colorsFor(option.palette);
    const bool on = option.state & (QStyle::State_On | QStyle::State_NoChange);
    MarkColors result {on ? c.primary : c.onSurfaceVariant, c.onPrimary};
    if (!(option.state & QStyle::State_Enabled)) {
        result.ring = c.onSurface;
        result.ring.setAlphaF(0.38);
        result.mark = on ? option.palette.color(QPalette::Window) : result.mark;
    }
    return result;
}

// A square of the option's rectangle, centred, with room for the outline's half width.
QRectF markBox(const QRect& rect, qreal line)
{
    const qreal side = std::min(rect.width(), rect.height()) - line;
    return {rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side};
}

void drawCheckBox(const QStyleOption& option, QPainter& painter)
{
    const MarkColors colors = markColors(option);
    const qreal line = std::max(2.0, option.rect.height() / 8.0);
    const QRectF box = markBox(option.rect, line);
    const bool on = option.state & QStyle::State_On;
    const bool partly = option.state & QStyle::State_NoChange;
    painter.setPen(QPen(colors.ring, line));
    painter.setBrush(on || partly ? QBrush(colors.ring) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(box, line, line);
    QPen markPen(colors.mark, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(markPen);
    painter.setBrush(Qt::NoBrush);
    const auto at = [&box](qreal x, qreal y) { return QPointF(box.x() + x * box.width(), box.y() + y * box.height()); };
    if (partly) {
        painter.drawLine(at(0.25, 0.5), at(0.75, 0.5));
    } else if (on) {
        QPainterPath tick;
        tick.moveTo(at(0.22, 0.52));
        tick.lineTo(at(0.42, 0.72));
        tick.lineTo(at(0.78, 0.30));
        painter.drawPath(tick);
    }
}

void drawRadioButton(const QStyleOption& option, QPainter& painter)
{
    const MarkColors colors = markColors(option);
    const qreal line = std::max(2.0, option.rect.height() / 8.0);
    const QRectF box = markBox(option.rect, line);
    painter.setPen(QPen(colors.ring, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);
    if (option.state & QStyle::State_On) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.ring);
        const qreal inset = box.width() * 0.25;
        painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    }
}

} // namespace

LookStyle::LookStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void LookStyle::polish(QPalette& palette)
{
    QProxyStyle::polish(palette);
    palette = withLookRoles(palette);
}

void LookStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (option && painter && (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (element == PE_IndicatorCheckBox)
            drawCheckBox(*option, *painter);
        else
            drawRadioButton(*option, *painter);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace vantrel::ui
