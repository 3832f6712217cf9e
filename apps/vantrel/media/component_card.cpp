#include "media/component_card.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vantrel::media {

namespace {

constexpr double kMiB = 1048576.0;

QLabel* wrappingLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString ComponentCard::progressText(qint64 bytes, qint64 size)
{
    // A decimal point whatever the locale.
    return QStringLiteral("Скачано ") + QString::number(bytes / kMiB, 'f', 1) + QStringLiteral(" из ")
        + QString::number(size / kMiB, 'f', 1) + QStringLiteral(" МБ");
}

QString ComponentCard::detailsText(const SetupComponent& component)
{
    return component.title + QStringLiteral(" · ") + QString::number(std::llround(component.size / kMiB))
        + QStringLiteral(" МБ · лицензия ") + component.licence + QStringLiteral(" · ") + component.sourceNote;
}

ComponentCard::ComponentCard(const QString& title, SetupComponent component, ComponentCardEnv env, QWidget* parent)
    : QFrame(parent), m_state(new ComponentCardState(std::move(component), std::move(env), this))
{
    setObjectName(QStringLiteral("componentCard"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    const SetupComponent& c = m_state->component();

    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("statusIcon"));
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    header->addWidget(m_icon);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);

    m_statusLabel = wrappingLabel(QString(), this);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    column->addWidget(m_statusLabel);
    auto* details = wrappingLabel(detailsText(c), this);
    details->setObjectName(QStringLiteral("details"));
    column->addWidget(details);

    auto* urlRow = new QHBoxLayout;
    auto* url = new QLabel(c.url, this);
    url->setObjectName(QStringLiteral("url"));
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    url->setWordWrap(true);
    auto* copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("copyUrl"));
    copy->setIconSize(QSize(18, 18));
    copy->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    copy->setToolTip(QStringLiteral("Скопировать ссылку (скачать на другом компьютере)"));
    copy->setAutoRaise(true);
    const QString address = c.url;
    connect(copy, &QToolButton::clicked, this, [address] { QApplication::clipboard()->setText(address); });
    urlRow->addWidget(url, 1);
    urlRow->addWidget(copy);
    column->addLayout(urlRow);

    m_downloadBlock = new QWidget(this);
    auto* downloadColumn = new QVBoxLayout(m_downloadBlock);
    downloadColumn->setContentsMargins(0, 0, 0, 0);
    m_downloadBar = new QProgressBar(m_downloadBlock);
    m_downloadBar->setObjectName(QStringLiteral("downloadProgress"));
    m_downloadBar->setRange(0, 1000);
    m_downloadBar->setTextVisible(false);
    m_downloadText = new QLabel(m_downloadBlock);
    m_downloadText->setObjectName(QStringLiteral("downloadText"));
    downloadColumn->addWidget(m_downloadBar);
    downloadColumn->addWidget(m_downloadText);
    column->addWidget(m_downloadBlock);

    m_installBlock = new QWidget(this);
    auto* installColumn = new QVBoxLayout(m_installBlock);
    installColumn->setContentsMargins(0, 0, 0, 0);
    auto* busyBar = new QProgressBar(m_installBlock);
    busyBar->setRange(0, 0);
    busyBar->setTextVisible(false);
    installColumn->addWidget(busyBar);
    installColumn->addWidget(new QLabel(QStringLiteral("Сверяю и ставлю…"), m_installBlock));
    column->addWidget(m_installBlock);

    m_message = wrappingLabel(QString(), this);
    m_message->setObjectName(QStringLiteral("message"));
    column->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    m_download = new QPushButton(this);
    m_download->setObjectName(QStringLiteral("download"));
    m_download->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    m_cancel = new QPushButton(QStringLiteral("Отменить (скачанное сохранится)"), this);
    m_cancel->setObjectName(QStringLiteral("cancelDownload"));
    m_cancel->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    m_fromFile = new QPushButton(QStringLiteral("Поставить из файла…"), this);
    m_fromFile->setObjectName(QStringLiteral("installFromFile"));
    m_folder = new QPushButton(QStringLiteral("Указать папку…"), this);
    m_folder->setObjectName(QStringLiteral("chooseFolder"));
    m_folder->setFlat(true);
    for (QPushButton* button : {m_download, m_cancel, m_fromFile, m_folder})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(m_download, &QPushButton::clicked, m_state, &ComponentCardState::download);
    connect(m_cancel, &QPushButton::clicked, m_state, &ComponentCardState::cancelDownload);
    connect(m_fromFile, &QPushButton::clicked, m_state, &ComponentCardState::installFromFile);
    connect(m_folder, &QPushButton::clicked, m_state, &ComponentCardState::chooseFolder);
    connect(m_state, &ComponentCardState::changed, this, &ComponentCard::redraw);
    connect(m_state, &ComponentCardState::progressChanged, this, &ComponentCard::showProgress);
    redraw();
}

ComponentCard::~ComponentCard() { m_state->dispose(); }

void ComponentCard::setStatus(std::optional<QString> status)
{
    m_status = std::move(status);
    redraw();
}

void ComponentCard::showProgress(qint64 bytes)
{
    const qint64 size = m_state->component().size;
    m_downloadBar->setValue(size > 0 ? static_cast<int>(std::min<qint64>(1000, bytes * 1000 / size)) : 0);
    m_downloadText->setText(progressText(bytes, size));
}

void ComponentCard::redraw()
{
    const bool found = m_status.has_value();
    m_icon->setPixmap(style()
                          ->standardIcon(found ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical)
                          .pixmap(24, 24));
    m_statusLabel->setText(found ? *m_status : QStringLiteral("Не найдено."));

    const bool downloading = m_state->downloader() != nullptr;
    m_downloadBlock->setVisible(downloading);
    if (downloading)
        showProgress(m_state->downloader()->progress());
    m_installBlock->setVisible(m_state->installing());
    m_message->setVisible(m_state->message().has_value());
    m_message->setText(m_state->message().value_or(QString()));

    const bool busy = m_state->busy();
    m_download->setText(found ? QStringLiteral("Скачать заново") : QStringLiteral("Скачать"));
    m_download->setVisible(!downloading);
    m_download->setEnabled(!busy);
    m_cancel->setVisible(downloading);
    m_fromFile->setEnabled(!busy);
    m_folder->setEnabled(!busy);
}

} // namespace vantrel::media
