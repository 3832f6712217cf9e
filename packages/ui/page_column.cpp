#include "ui/page_column.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vantrel::ui {

void setUpColumnScroll(QScrollArea* area)
{
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
}

PageColumn::PageColumn(int maxWidth, QWidget* parent) : QScrollArea(parent)
{
    setUpColumnScroll(this);

    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("pageColumn"));
    m_column->setMaximumWidth(maxWidth);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(spacing::l, spacing::xl, spacing::l, spacing::xl);
    m_layout->setSpacing(spacing::m);

    auto* body = new QWidget;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(m_column, 1);
    row->addStretch();
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(row);
    bodyLayout->addStretch(1);
    setWidget(body);
}

} // namespace vantrel::ui
