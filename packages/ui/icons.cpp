#include "ui/icons.h"

#include "ui/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace vantrel::ui {

namespace {

// Every glyph is drawn on a 24 x 24 grid with a 2-unit stroke.
class Glyph
{
public:
    Glyph(QPainter& painter, const QColor& color) : m_p(painter), m_color(color)
    {
        QPen pen(color, 2.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        m_p.setPen(pen);
        m_p.setBrush(Qt::NoBrush);
    }

    void line(qreal x1, qreal y1, qreal x2, qreal y2) { m_p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
    void poly(std::initializer_list<QPointF> points, bool closed = false)
    {
        QPainterPath path;
        bool first = true;
        for (const QPointF& p : points) {
            if (first)
                path.moveTo(p);
            else
                path.lineTo(p);
            first = false;
        }
        if (closed)
            path.closeSubpath();
        m_p.drawPath(path);
    }
    void fill(std::initializer_list<QPointF> points)
    {
        QPainterPath path;
        bool first = true;
        for (const QPointF& p : points) {
            if (first)
                path.moveTo(p);
            else
                path.lineTo(p);
            first = false;
        }
        path.closeSubpath();
        m_p.fillPath(path, m_color);
    }
    void rect(qreal x, qreal y, qreal w, qreal h, qreal r = 1.5) { m_p.drawRoundedRect(QRectF(x, y, w, h), r, r); }
    void fillRect(qreal x, qreal y, qreal w, qreal h) { m_p.fillRect(QRectF(x, y, w, h), m_color); }
    void circle(qreal cx, qreal cy, qreal r) { m_p.drawEllipse(QPointF(cx, cy), r, r); }
    void dot(qreal cx, qreal cy, qreal r = 1.3)
    {
        m_p.save();
        m_p.setPen(Qt::NoPen);
        m_p.setBrush(m_color);
        m_p.drawEllipse(QPointF(cx, cy), r, r);
        m_p.restore();
    }
    // Arc of a circle, angles in degrees counter-clockwise from 3 o'clock.
    void arc(qreal cx, qreal cy, qreal r, qreal startDeg, qreal spanDeg)
    {
        m_p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));
    }
    void text(const QRectF& box, const QString& s, qreal pixelSize)
    {
        QFont f = m_p.font();
        f.setPixelSize(int(pixelSize));
        f.setBold(true);
        m_p.setFont(f);
        m_p.drawText(box, Qt::AlignCenter, s);
    }
    void folder() { poly({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, true); }

private:
    QPainter& m_p;
    QColor m_color;
};

void draw(Glyph& g, Icon icon)
{
    switch (icon) {
    case Icon::Back: g.line(5, 12, 19, 12); g.poly({{11, 6}, {5, 12}, {11, 18}}); break;
    case Icon::Close: g.line(6, 6, 18, 18); g.line(18, 6, 6, 18); break;
    case Icon::Folder: g.folder(); break;
    case Icon::FolderOff: g.folder(); g.line(3, 3, 21, 21); break;
    case Icon::FolderOpen: g.poly({{3, 19}, {3, 6}, {9, 6}, {11, 8}, {19, 8}, {19, 11}}); g.poly({{3, 19}, {6, 11}, {22, 11}, {19, 19}}, true); break;
    case Icon::Refresh: g.arc(12, 12, 7, 60, 300); g.poly({{15, 3}, {16, 6.5}, {12.5, 7.5}}); break;
    case Icon::Warning: g.poly({{12, 3}, {22, 20}, {2, 20}}, true); g.line(12, 9, 12, 14); g.dot(12, 17); break;
    case Icon::Info: g.circle(12, 12, 9); g.line(12, 11, 12, 17); g.dot(12, 7.5); break;
    case Icon::ErrorOutline: g.circle(12, 12, 9); g.line(12, 7, 12, 13); g.dot(12, 16.5); break;
    case Icon::CheckCircle: g.circle(12, 12, 9); g.poly({{8, 12}, {11, 15}, {16, 9}}); break;
    case Icon::Check: g.poly({{5, 12}, {10, 17}, {19, 7}}); break;
    case Icon::Send: g.poly({{3, 4}, {21, 12}, {3, 20}, {6, 12}}, true); g.line(6, 12, 13, 12); break;
    case Icon::Save: g.poly({{4, 4}, {17, 4}, {20, 7}, {20, 20}, {4, 20}}, true); g.rect(8, 4, 7, 5, 0.5); g.rect(7, 13, 10, 7, 0.5); break;
    case Icon::Copy: g.rect(8, 8, 12, 13); g.poly({{5, 16}, {4, 16}, {4, 4}, {16, 4}, {16, 5}}); break;
    case Icon::Download: g.line(12, 3, 12, 15); g.poly({{7, 10}, {12, 15}, {17, 10}}); g.line(5, 20, 19, 20); break;
    case Icon::Tune: g.line(4, 7, 20, 7); g.line(4, 17, 20, 17); g.circle(9, 7, 2.2); g.circle(15, 17, 2.2); break;
    case Icon::Report: g.line(5, 3, 5, 21); g.poly({{5, 4}, {19, 4}, {16, 8.5}, {19, 13}, {5, 13}}); break;
    case Icon::History: g.arc(12, 12, 8, -150, 300); g.poly({{12, 8}, {12, 12}, {15, 14}}); g.poly({{2.5, 9}, {5, 12.5}, {8, 10}}); break;
    case Icon::Film: g.rect(4, 3, 16, 18); g.line(8, 3, 8, 21); g.line(16, 3, 16, 21); g.line(4, 12, 20, 12);
        g.line(4, 7.5, 8, 7.5); g.line(16, 7.5, 20, 7.5); g.line(4, 16.5, 8, 16.5); g.line(16, 16.5, 20, 16.5); break;
    case Icon::MoveFile: g.poly({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, true); g.line(9, 14, 16, 14); g.poly({{13, 11}, {16, 14}, {13, 17}}); break;
    case Icon::Tools: g.line(5, 19, 13, 11); g.arc(16, 8, 4.5, -135, 270); g.line(3.5, 17.5, 6.5, 20.5); break;
    case Icon::Search: g.circle(10, 10, 6); g.line(14.5, 14.5, 20, 20); break;
    case Icon::Keyboard: g.rect(2, 6, 20, 12); for (qreal x : {6.0, 10.0, 14.0, 18.0}) g.dot(x, 10, 1); g.line(7, 14.5, 17, 14.5); break;
    case Icon::Undo: g.poly({{8, 5}, {4, 9}, {8, 13}}); g.poly({{4, 9}, {14, 9}}); g.arc(14, 14, 5, -90, 180); g.line(14, 19, 9, 19); break;
    case Icon::Redo: g.poly({{16, 5}, {20, 9}, {16, 13}}); g.poly({{20, 9}, {10, 9}}); g.arc(10, 14, 5, 90, 180); g.line(10, 19, 15, 19); break;
    case Icon::Play: g.fill({{7, 4}, {20, 12}, {7, 20}}); break;
    case Icon::Pause: g.fillRect(6, 4, 4, 16); g.fillRect(14, 4, 4, 16); break;
    case Icon::Stop: g.fillRect(6, 6, 12, 12); break;
    case Icon::Replay5: g.arc(12, 13, 8, -60, 270); g.poly({{10, 2}, {13, 5}, {10, 8}}); g.text(QRectF(6, 8, 12, 11), QStringLiteral("5"), 9); break;
    case Icon::Forward5: g.arc(12, 13, 8, -30, 270); g.poly({{14, 2}, {11, 5}, {14, 8}}); g.text(QRectF(6, 8, 12, 11), QStringLiteral("5"), 9); break;
    case Icon::SkipPrevious: g.fillRect(5, 5, 2.5, 14); g.fill({{19, 5}, {9, 12}, {19, 19}}); break;
    case Icon::SkipNext: g.fillRect(16.5, 5, 2.5, 14); g.fill({{5, 5}, {15, 12}, {5, 19}}); break;
    case Icon::ChevronUp: g.poly({{6, 15}, {12, 9}, {18, 15}}); break;
    case Icon::ChevronDown: g.poly({{6, 9}, {12, 15}, {18, 9}}); break;
    case Icon::ChevronLeft: g.poly({{15, 6}, {9, 12}, {15, 18}}); break;
    case Icon::ChevronRight: g.poly({{9, 6}, {15, 12}, {9, 18}}); break;
    case Icon::ArrowUp: g.line(12, 20, 12, 4); g.poly({{6, 10}, {12, 4}, {18, 10}}); break;
    case Icon::ArrowDown: g.line(12, 4, 12, 20); g.poly({{6, 14}, {12, 20}, {18, 14}}); break;
    case Icon::EditNote: g.line(4, 6, 14, 6); g.line(4, 11, 11, 11); g.line(4, 16, 9, 16); g.poly({{13, 20}, {13, 17}, {19, 11}, {22, 14}, {16, 20}}, true); break;
    case Icon::Scissors: g.circle(6, 17, 3); g.circle(18, 17, 3); g.line(8, 15, 18, 3); g.line(16, 15, 6, 3); break;
    case Icon::Package: g.poly({{12, 2.5}, {20.5, 7}, {20.5, 17}, {12, 21.5}, {3.5, 17}, {3.5, 7}}, true); g.poly({{3.5, 7}, {12, 11.5}, {20.5, 7}}); g.line(12, 11.5, 12, 21.5); break;
    case Icon::Subtitles: g.rect(2, 4, 20, 16); g.line(6, 12, 9, 12); g.line(12, 12, 18, 12); g.line(6, 16, 13, 16); g.line(16, 16, 18, 16); break;
    case Icon::Target: g.circle(12, 12, 8); g.circle(12, 12, 3); g.line(12, 1, 12, 5); g.line(12, 19, 12, 23); g.line(1, 12, 5, 12); g.line(19, 12, 23, 12); break;
    case Icon::Speaking: g.circle(9, 8, 3.5); g.poly({{2, 21}, {2, 19}, {5, 15}, {13, 15}, {16, 19}, {16, 21}}); g.arc(16, 8, 3, -50, 100); g.arc(16, 8, 6, -50, 100); break;
    case Icon::ImageOff: g.rect(3, 3, 18, 18); g.poly({{3, 17}, {9, 11}, {14, 16}, {17, 13}, {21, 17}}); g.line(2, 2, 22, 22); break;
    case Icon::NetworkCheck: g.arc(12, 20, 16, 55, 70); g.arc(12, 20, 10, 55, 70); g.dot(12, 19, 1.8); g.poly({{15, 17}, {17.5, 19.5}, {22, 14}}); break;
    case Icon::Sweep: g.line(20, 3, 11, 12); g.poly({{7, 11}, {13, 17}, {10, 21}, {3, 21}, {3, 15}}, true); break;
    case Icon::ZoomIn: g.circle(10, 10, 6); g.line(14.5, 14.5, 20, 20); g.line(7, 10, 13, 10); g.line(10, 7, 10, 13); break;
    case Icon::ZoomOut: g.circle(10, 10, 6); g.line(14.5, 14.5, 20, 20); g.line(7, 10, 13, 10); break;
    }
}

class GlyphEngine : public QIconEngine
{
public:
    GlyphEngine(Icon glyph, QColor color) : m_glyph(glyph), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color.isValid() ? m_color : colors().onSurfaceVariant;
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.38);
        paintGlyph(*painter, rect, m_glyph, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap result(size * scale);
        result.fill(Qt::transparent);
        result.setDevicePixelRatio(scale);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    QIconEngine* clone() const override { return new GlyphEngine(m_glyph, m_color); }

private:
    Icon m_glyph;
    QColor m_color;
};

} // namespace

void paintGlyph(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    Glyph glyph(painter, color);
    draw(glyph, icon);
    painter.restore();
}

QIcon icon(Icon glyph, const QColor& color)
{
    return QIcon(new GlyphEngine(glyph, color));
}

QPixmap pixmap(Icon glyph, int size, const QColor& color, qreal devicePixelRatio)
{
    return icon(glyph, color).pixmap(QSize(size, size), devicePixelRatio);
}

QToolButton* iconButton(Icon glyph, const QString& tooltip, const QString& objectName, int iconSize)
{
    auto* button = new QToolButton;
    button->setIcon(icon(glyph));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

} // namespace vantrel::ui
