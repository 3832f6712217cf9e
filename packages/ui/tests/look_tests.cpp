#include "ui/look_style.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <cmath>
#include <memory>

using namespace vantrel::ui;

namespace {

double luminance(const QColor& color)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The contrast ratio of the accessibility guidelines: 1 for equal colours, 21 for black on white.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& under)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)),
                            float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
}

QPalette fusionLight()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// Dark made role by role over the light default, as many dark setups are: what is not named
// (the placeholder among them) keeps its light value.
QPalette darkRoleByRole()
{
    QPalette palette = fusionLight();
    palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    return palette;
}

struct Look {
    const char* name;
    QPalette palette;
};

std::vector<Look> looks()
{
    return {{"light", fusionLight()}, {"dark", darkRoleByRole()}};
}

// The indicator of a check box or radio button drawn by the look's style, on the window colour.
template <typename Button>
QImage renderIndicator(QStyle& style, const QPalette& palette, bool checked, QRect& indicator)
{
    Button button(QStringLiteral("Очистить журнал после сборки"));
    button.setStyle(&style);
    button.setPalette(palette);
    button.setChecked(checked);
    button.resize(button.sizeHint());
    QStyleOptionButton option;
    option.initFrom(&button);
    indicator = style.subElementRect(std::is_same_v<Button, QCheckBox> ? QStyle::SE_CheckBoxIndicator
                                                                      : QStyle::SE_RadioButtonIndicator,
                                     &option, &button);
    QImage image(button.size(), QImage::Format_RGB32);
    image.fill(palette.color(QPalette::Window));
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The highest contrast of any pixel of the area against the colour, and between two of its pixels.
std::pair<double, double> contrasts(const QImage& image, const QRect& area, const QColor& against)
{
    double best = 1;
    double lightest = 0;
    double darkest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            best = std::max(best, contrast(pixel, against));
            lightest = std::max(lightest, luminance(pixel));
            darkest = std::min(darkest, luminance(pixel));
        }
    return {best, (lightest + 0.05) / (darkest + 0.05)};
}

template <typename Button>
void expectMarksStandOut(QStyle& style, const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "on" : "off");
        QRect indicator;
        const QImage image = renderIndicator<Button>(style, palette, checked, indicator);
        ASSERT_FALSE(indicator.isEmpty());
        // Its outline (non-text contrast: 3 to 1) stands out from the window.
        EXPECT_GE(contrasts(image, indicator, window).first, 3.0);
        if (checked) {
            // The tick or the dot stands out from what it is drawn on.
            const int inset = indicator.width() / 4;
            EXPECT_GE(contrasts(image, indicator.adjusted(inset, inset, -inset, -inset), window).second, 3.0);
        }
    }
}

} // namespace

TEST(Look, PlaceholderTextIsReadableButStaysAHintInTheLightAndTheDarkLook)
{
    for (const Look& look : looks()) {
        SCOPED_TRACE(look.name);
        const QPalette palette = withLookRoles(look.palette);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor base = palette.color(group, QPalette::Base);
            const QColor placeholder = over(palette.color(group, QPalette::PlaceholderText), base);
            EXPECT_GE(contrast(placeholder, base), 4.5) << placeholder.name().toStdString() << " on " << base.name().toStdString();
            EXPECT_LT(contrast(placeholder, base), contrast(palette.color(group, QPalette::Text), base));
        }
        // The style puts the same on every palette the application is given.
        LookStyle style;
        QPalette polished = look.palette;
        style.polish(polished);
        EXPECT_EQ(polished.color(QPalette::Active, QPalette::PlaceholderText),
                  palette.color(QPalette::Active, QPalette::PlaceholderText));
    }
}

TEST(Look, CheckAndRadioMarksStandOutInTheLightAndTheDarkLook)
{
    LookStyle style;
    for (const Look& look : looks()) {
        SCOPED_TRACE(look.name);
        {
            SCOPED_TRACE("check box");
            expectMarksStandOut<QCheckBox>(style, look.palette);
        }
        {
            SCOPED_TRACE("radio button");
            expectMarksStandOut<QRadioButton>(style, look.palette);
        }
    }
}

TEST(Look, TheApplicationTakesTheLookOnce)
{
    QStyle* before = QApplication::style();
    const QString name = before->name();
    applyLook();
    auto* look = qobject_cast<LookStyle*>(QApplication::style());
    ASSERT_TRUE(look);
    EXPECT_EQ(look->baseStyle()->name(), name);
    applyLook();
    EXPECT_EQ(QApplication::style(), look);
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::PlaceholderText), colors().onSurfaceVariant);
    QApplication::setStyle(QStyleFactory::create(name));
}
