#include "ui/page.h"

#include "ui/app_bar.h"

#include <QFrame>
#include <QVBoxLayout>

namespace vantrel::ui {

Page::Page(const QString& title, QWidget* parent) : QWidget(parent)
{
    m_appBar = new AppBar(title);
    connect(m_appBar, &AppBar::backClicked, this, &Page::backRequested);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    m_body = new QWidget;
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_appBar);
    m_layout->addWidget(divider);
    m_layout->addWidget(m_body, 1);
}

void Page::setBody(QWidget* body)
{
    // The layout hands back the item it held the old body in; it is ours to delete.
    delete m_layout->replaceWidget(m_body, body);
    delete m_body;
    m_body = body;
    m_layout->setStretchFactor(m_body, 1);
}

} // namespace vantrel::ui
