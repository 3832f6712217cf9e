#include "home_screen.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantrel::app {

namespace {

QLabel* label(const QString& text, qreal scale, bool bold)
{
    auto* result = new QLabel(text);
    QFont font = result->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    result->setFont(font);
    result->setWordWrap(true);
    return result;
}

} // namespace

HomeScreen::HomeScreen()
{
    setObjectName(QStringLiteral("HomeScreen"));

    auto* appBar = new QToolBar;
    appBar->setMovable(false);
    appBar->addWidget(label(QStringLiteral("ВЕСК.Вантрел"), 1.4, true));

    auto* column = new QWidget;
    column->setMaximumWidth(640);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->addWidget(label(QStringLiteral("Нарезка видео по фразам для ВЕСК"), 1.6, false));
    columnLayout->addStretch();

    auto* body = new QWidget;
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->addStretch();
    bodyLayout->addWidget(column, 1);
    bodyLayout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(scroll, 1);
}

} // namespace vantrel::app
