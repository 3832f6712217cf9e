#include "ui/theme.h"

#include "ui/look_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPalette>

namespace vantrel::ui {

qreal textScale(TextRole role)
{
    switch (role) {
    case TextRole::Small: return 0.88;
    case TextRole::Body: return 1.0;
    case TextRole::Label: return 1.0;
    case TextRole::Title: return 1.3;
    case TextRole::Headline: return 1.6;
    }
    return 1.0;
}

QFont font(TextRole role)
{
    QFont result = QApplication::font();
    const qreal size = result.pointSizeF() > 0 ? result.pointSizeF() : 10.0;
    result.setPointSizeF(size * textScale(role));
    if (role == TextRole::Label || role == TextRole::Title)
        result.setWeight(QFont::DemiBold);
    return result;
}

bool isDark()
{
    return isDark(QApplication::palette());
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

namespace {

Colors lightColors()
{
    Colors c;
    c.primary = QColor(0x1f, 0x5f, 0xbf);
    c.onPrimary = Qt::white;
    c.secondaryContainer = QColor(0xd6, 0xe3, 0xf7);
    c.surface = QColor(0xfb, 0xfc, 0xfe);
    c.surfaceContainerHighest = QColor(0xe3, 0xe6, 0xec);
    c.onSurface = QColor(0x1a, 0x1c, 0x20);
    c.onSurfaceVariant = QColor(0x44, 0x47, 0x4f);
    c.outline = QColor(0x75, 0x77, 0x80);
    c.error = QColor(0xb3, 0x26, 0x1e);
    c.snackBackground = QColor(0x2f, 0x31, 0x36);
    c.onSnack = QColor(0xf1, 0xf0, 0xf4);
    c.accent = QColor(0x56, 0x9c, 0xd6);
    c.accentLight = QColor(0xbf, 0xdb, 0xf3);
    c.accentSecond = QColor(0xf3, 0xc9, 0x7a);
    c.neutralFaint = QColor(0xb8, 0xbc, 0xc4);
    return c;
}

Colors darkColors()
{
    Colors c;
    c.primary = QColor(0xa9, 0xc7, 0xff);
    c.onPrimary = QColor(0x00, 0x2f, 0x65);
    c.secondaryContainer = QColor(0x33, 0x47, 0x66);
    c.surface = QColor(0x1a, 0x1c, 0x20);
    c.surfaceContainerHighest = QColor(0x33, 0x35, 0x3a);
    c.onSurface = QColor(0xe3, 0xe2, 0xe6);
    c.onSurfaceVariant = QColor(0xc4, 0xc6, 0xd0);
    c.outline = QColor(0x8e, 0x90, 0x99);
    c.error = QColor(0xff, 0xb4, 0xab);
    c.snackBackground = QColor(0xe3, 0xe2, 0xe6);
    c.onSnack = QColor(0x2f, 0x30, 0x33);
    c.accent = QColor(0x56, 0x9c, 0xd6);
    c.accentLight = QColor(0x3a, 0x5f, 0x82);
    c.accentSecond = QColor(0x9a, 0x7a, 0x3c);
    c.neutralFaint = QColor(0x5a, 0x5d, 0x64);
    return c;
}

} // namespace

const Colors& colors()
{
    return colorsFor(QApplication::palette());
}

const Colors& colorsFor(const QPalette& palette)
{
    static const Colors light = lightColors();
    static const Colors dark = darkColors();
    return isDark(palette) ? dark : light;
}

QPalette withLookRoles(QPalette palette)
{
    // Palettes made dark role by role often keep the light default here: dark grey on dark.
    const QColor placeholder = colorsFor(palette).onSurfaceVariant;
    palette.setColor(QPalette::Active, QPalette::PlaceholderText, placeholder);
    palette.setColor(QPalette::Inactive, QPalette::PlaceholderText, placeholder);
    QColor disabled = placeholder;
    disabled.setAlphaF(0.5);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabled);
    return palette;
}

void applyLook()
{
    if (qobject_cast<LookStyle*>(QApplication::style()))
        return;
    // The application takes the style over; setting it polishes the application palette.
    QApplication::setStyle(new LookStyle);
}

QLabel* label(const QString& text, TextRole role)
{
    auto* result = new QLabel(text);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setFont(font(role));
    return result;
}

QLabel* selectableLabel(const QString& text, TextRole role)
{
    QLabel* result = label(text, role);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return result;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

void setPrimaryLook(QAbstractButton* button)
{
    QPalette palette = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, colors().primary);
        palette.setColor(group, QPalette::ButtonText, colors().onPrimary);
    }
    button->setPalette(palette);
}

QFrame* divider(Qt::Orientation orientation)
{
    auto* line = new QFrame;
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colors().outline);
    line->setPalette(palette);
    return line;
}

} // namespace vantrel::ui
