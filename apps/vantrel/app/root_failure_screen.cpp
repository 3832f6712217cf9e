#include "root_failure_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace vantrel::app {

namespace {

const QColor kErrorColour(0xb3, 0x26, 0x1e);

QPixmap unreachableFolderIcon(int size)
{
    QPixmap pixmap = QApplication::style()->standardIcon(QStyle::SP_DirIcon).pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), kErrorColour);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPen pen(kErrorColour.darker(130), size / 12.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(size * 0.15, size * 0.15), QPointF(size * 0.85, size * 0.85));
    return pixmap;
}

QLabel* text(const QString& content, qreal scale = 1.0, bool bold = false, bool selectable = false)
{
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setTextFormat(Qt::PlainText);
    }
    return label;
}

} // namespace

RootFailureScreen::RootFailureScreen(foundation::RootInitError error, std::function<void(int)> exitProcess)
    : m_error(std::move(error))
{
    setObjectName(QStringLiteral("RootFailureScreen"));

    auto* column = new QWidget;
    column->setMaximumWidth(560);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(12);

    auto* icon = new QLabel;
    icon->setPixmap(unreachableFolderIcon(72));
    layout->addWidget(icon);

    auto* title = text(m_error.title, 1.5, true);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    auto* message = text(m_error.message);
    message->setObjectName(QStringLiteral("message"));
    layout->addWidget(message);

    layout->addWidget(text(QStringLiteral("Папка:"), 1.0, true));
    auto* path = text(m_error.path, 1.0, false, true);
    path->setObjectName(QStringLiteral("path"));
    layout->addWidget(path);

    if (m_error.detail) {
        layout->addWidget(text(QStringLiteral("Подробности:"), 1.0, true));
        auto* detail = text(*m_error.detail, 1.0, false, true);
        detail->setObjectName(QStringLiteral("detail"));
        layout->addWidget(detail);
    }

    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, this, [exitProcess] { exitProcess(0); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(close);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addStretch();

    auto* body = new QWidget;
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->addStretch();
    bodyLayout->addWidget(column, 1);
    bodyLayout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 24, 0, 0);
    outer->addWidget(scroll);
}

} // namespace vantrel::app
