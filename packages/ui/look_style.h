#pragma once

#include <QProxyStyle>

namespace vantrel::ui {

// The system's style with what the look draws itself: the marks of check boxes and radio
// buttons in the look's colours (outlined when off, filled in the primary colour when on), which
// the system's style derives from palette roles that a dark palette leaves close together; and
// the look's palette roles (withLookRoles) on every palette the application is given.
class LookStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Over a fresh instance of the application's current style.
    LookStyle();

    void polish(QPalette& palette) override;
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace vantrel::ui
