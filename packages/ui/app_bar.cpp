#include "ui/app_bar.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantrel::ui {

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appBar"));

    m_back = iconButton(Icon::Back, QStringLiteral("Назад"), QStringLiteral("back"), 22);
    m_back->setVisible(false);
    connect(m_back, &QToolButton::clicked, this, &AppBar::backClicked);

    m_title = label(title, TextRole::Title);
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_title->setWordWrap(false);
    m_subtitle = label(QString(), TextRole::Small);
    m_subtitle->setObjectName(QStringLiteral("appBarSubtitle"));
    m_subtitle->setWordWrap(false);
    setTextColor(m_subtitle, colors().onSurfaceVariant);
    m_subtitle->setVisible(false);

    m_titles = new QVBoxLayout;
    m_titles->setSpacing(0);
    m_titles->addWidget(m_title);
    m_titles->addWidget(m_subtitle);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(spacing::xs);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::s, spacing::s, spacing::m, spacing::s);
    row->setSpacing(spacing::s);
    row->addWidget(m_back);
    row->addLayout(m_titles, 1);
    row->addLayout(m_actions);
    setMinimumHeight(56);
}

void AppBar::setTitle(const QString& title) { m_title->setText(title); }
QString AppBar::title() const { return m_title->text(); }

void AppBar::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void AppBar::setSubtitleWidget(QWidget* widget)
{
    delete m_subtitleWidget;
    m_subtitleWidget = widget;
    m_subtitle->setVisible(false);
    m_subtitle->clear();
    if (widget)
        m_titles->addWidget(widget);
}

void AppBar::addAction(QWidget* action) { m_actions->addWidget(action); }
void AppBar::setBackVisible(bool visible) { m_back->setVisible(visible); }
bool AppBar::isBackVisible() const { return !m_back->isHidden(); }

} // namespace vantrel::ui
