#include "screens/home_screen.h"

#include "ui/page_column.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vantrel::screens {

HomeScreen::HomeScreen() : ui::Page(QStringLiteral("ВЕСК.Вантрел"))
{
    setObjectName(QStringLiteral("HomeScreen"));

    auto* column = new ui::PageColumn(640);
    auto* subtitle = ui::label(QStringLiteral("Нарезка видео по фразам для ВЕСК"), ui::TextRole::Headline);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    column->layout()->addWidget(subtitle);
    setBody(column);
}

} // namespace vantrel::screens
