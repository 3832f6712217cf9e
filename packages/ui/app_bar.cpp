#include "ui/app_bar.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantrel::ui {

namespace {

// A title as long as a file name may be: where the bar is narrower, its middle gives way to an
// ellipsis, so that neither the bar nor the window grows with the name.
class ElidedTitle : public QLabel
{
public:
    explicit ElidedTitle(const QString& text) : QLabel(text)
    {
        setTextFormat(Qt::PlainText);
        setFont(ui::font(TextRole::Title));
    }
    QSize minimumSizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M…M")), QLabel::minimumSizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()) | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

} // namespace

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appBar"));

    m_back = iconButton(Icon::Back, QStringLiteral("Назад"), QStringLiteral("back"), 22);
    m_back->setVisible(false);
    connect(m_back, &QToolButton::clicked, this, &AppBar::backClicked);

    m_title = new ElidedTitle(title);
    m_title->setObjectName(QStringLiteral("appBarTitle"));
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
