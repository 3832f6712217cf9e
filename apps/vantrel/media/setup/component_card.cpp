/*
 * Builds and refreshes the widget for one installable component. The constructor creates the
 * blocks once and connects the buttons to ComponentCardState; after that, each changed signal
 * leads to redraw, which derives texts, visibility and enabled states from that object and from
 * m_status. Byte counts take a shorter way, from progressChanged to showProgress, without touching
 * the rest. The card keeps no copy of the download or installation state, so a change there is
 * seen only once changed is emitted.
 */
#include "media/setup/component_card.h"

#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace vantrel::media {

namespace {

// Sizes are shown in units of 1,048,576 bytes, so 20,971,520 bytes read as 20 МБ. Being a double,
// it keeps the fraction when an integer is divided by it.
constexpr double kMiB = 1048576.0;

// Hands the widget back with its own type, so that it can be created, named and assigned in one
// expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

enum class ButtonKind { filled, outlined, text };

// The button comes without a parent; the caller has to put it into a widget tree, which then owns
// it.
QPushButton* button(const QString& text, const char* name, ButtonKind kind, std::optional<ui::Icon> glyph = std::nullopt)
{
    auto* b = named(new QPushButton(text), name);
    if (kind == ButtonKind::filled) {
        ui::setPrimaryLook(b);
    } else if (kind == ButtonKind::text) {
        QPalette palette = b->palette();
        // Only the enabled groups: a disabled button keeps the style's faint look.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::ButtonText, ui::colors().primary);
        b->setPalette(palette);
    }
    b->setFlat(kind == ButtonKind::text);
    if (glyph)
        b->setIcon(ui::icon(*glyph, kind == ButtonKind::filled ? ui::colors().onPrimary : ui::colors().primary));
    return b;
}

} // namespace

QString ComponentCard::progressText(qint64 bytes, qint64 size)
{
    // A decimal point whatever the locale.
    return QStringLiteral("Скачано ") + QString::number(bytes / kMiB, 'f', 1) + QStringLiteral(" из ")
        + QString::number(size / kMiB, 'f', 1) + QStringLiteral(" МБ");
}

// The size is rounded to a whole number here, while progressText keeps one decimal: 21,500,000
// bytes read as 21 here and as 20.5 there.
QString ComponentCard::detailsText(const SetupComponent& component)
{
    // A size the build does not know is not shown as "0 МБ".
    const QString size = component.verifiable()
        ? QStringLiteral(" · ") + QString::number(std::llround(component.size / kMiB)) + QStringLiteral(" МБ")
        : QString();
    return component.title + size + QStringLiteral(" · лицензия ") + component.licence + QStringLiteral(" · ")
        + component.sourceNote;
}

// The state is a child of the card and has to exist before the body runs, which reads the
// component from it. The heading shows the title argument; component.title appears only in the
// details line.
ComponentCard::ComponentCard(const QString& title, SetupComponent component, ComponentCardEnv env, QWidget* parent)
    : QFrame(parent), m_state(new ComponentCardState(std::move(component), std::move(env), this))
{
    setObjectName(QStringLiteral("componentCard"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    const SetupComponent& c = m_state->component();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(ui::spacing::l, ui::spacing::l, ui::spacing::l, ui::spacing::l);
    column->setSpacing(ui::spacing::s);
    auto* header = new QHBoxLayout;
    header->setSpacing(ui::spacing::s);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("statusIcon"));
    auto* titleLabel = named(ui::label(title, ui::TextRole::Title), "cardTitle");
    header->addWidget(m_icon);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);

    m_statusLabel = named(ui::selectableLabel(QString()), "status");
    column->addWidget(m_statusLabel);
    if (!c.offersArchive()) {
        // No archive of the build fits this system: its packages and the folder choice do.
        auto* note = named(ui::selectableLabel(systemPackagesNote(c), ui::TextRole::Small), "systemPackages");
        ui::setTextColor(note, ui::colors().onSurfaceVariant);
        column->addWidget(note);
    } else {
        addArchiveDetails(column);
    }

    m_downloadBlock = new QWidget(this);
    auto* downloadColumn = new QVBoxLayout(m_downloadBlock);
    downloadColumn->setContentsMargins(0, 0, 0, 0);
    m_downloadBar = new QProgressBar(m_downloadBlock);
    m_downloadBar->setObjectName(QStringLiteral("downloadProgress"));
    // The bar counts thousandths, not bytes: QProgressBar works in int, which an archive above 2
    // GiB would overflow. showProgress scales to this range.
    m_downloadBar->setRange(0, 1000);
    m_downloadBar->setTextVisible(false);
    m_downloadText = named(ui::label(QString(), ui::TextRole::Small), "downloadText");
    downloadColumn->addWidget(m_downloadBar);
    downloadColumn->addWidget(m_downloadText);
    column->addWidget(m_downloadBlock);

    m_installBlock = new QWidget(this);
    auto* installColumn = new QVBoxLayout(m_installBlock);
    installColumn->setContentsMargins(0, 0, 0, 0);
    auto* busyBar = new QProgressBar(m_installBlock);
    busyBar->setObjectName(QStringLiteral("installProgress"));
    // Minimum and maximum both 0 turn the bar into a moving busy indicator; the state tells that
    // an installation runs, not how far it is.
    busyBar->setRange(0, 0);
    busyBar->setTextVisible(false);
    installColumn->addWidget(busyBar);
    installColumn->addWidget(ui::label(QStringLiteral("Сверяю и ставлю…"), ui::TextRole::Small));
    column->addWidget(m_installBlock);

    m_message = named(ui::selectableLabel(QString()), "message");
    ui::setTextColor(m_message, ui::colors().error);
    column->addWidget(m_message);

    auto* buttonRow = new QWidget(this);
    auto* buttons = new ui::FlowLayout(buttonRow, ui::spacing::s, ui::spacing::s);
    buttons->setContentsMargins(0, ui::spacing::xs, 0, 0);
    m_download = button(QString(), "download", ButtonKind::filled, ui::Icon::Download);
    m_cancel = button(QStringLiteral("Отменить (скачанное сохранится)"), "cancelDownload", ButtonKind::outlined,
                      ui::Icon::Close);
    m_fromFile = button(QStringLiteral("Поставить из файла…"), "installFromFile", ButtonKind::outlined);
    m_folder = button(QStringLiteral("Указать папку…"), "chooseFolder", ButtonKind::text);
    // The order in this list is the order in which the buttons flow across the row.
    for (QPushButton* b : {m_download, m_cancel, m_fromFile, m_folder}) {
        b->setParent(buttonRow);
        buttons->addWidget(b);
    }
    column->addWidget(buttonRow);

    connect(m_download, &QPushButton::clicked, m_state, &ComponentCardState::download);
    connect(m_cancel, &QPushButton::clicked, m_state, &ComponentCardState::cancelDownload);
    connect(m_fromFile, &QPushButton::clicked, m_state, &ComponentCardState::installFromFile);
    connect(m_folder, &QPushButton::clicked, m_state, &ComponentCardState::chooseFolder);
    connect(m_state, &ComponentCardState::changed, this, &ComponentCard::redraw);
    connect(m_state, &ComponentCardState::progressChanged, this, &ComponentCard::showProgress);
    // Nothing has emitted changed yet, so the first drawing is asked for here; without it both
    // progress blocks would be visible and the download button would have no text.
    redraw();
}

// Runs before the base class deletes the child widgets and the state. It cancels a running
// download and marks the state as disposed, so that continuations arriving later leave the card
// alone. The state's own destructor calls dispose again, which then returns at once.
ComponentCard::~ComponentCard() { m_state->dispose(); }

// Appends to the end of the given column, so the place of these rows depends on where the
// constructor makes the call.
void ComponentCard::addArchiveDetails(QVBoxLayout* column)
{
    const SetupComponent& c = m_state->component();
    auto* details = named(ui::label(detailsText(c), ui::TextRole::Small), "details");
    ui::setTextColor(details, ui::colors().onSurfaceVariant);
    column->addWidget(details);
    if (!c.verifiable()) {
        auto* note = named(ui::label(unverifiableNote(), ui::TextRole::Small), "unverifiable");
        ui::setTextColor(note, ui::colors().onSurfaceVariant);
        column->addWidget(note);
    }

    auto* urlRow = new QHBoxLayout;
    auto* url = named(ui::selectableLabel(c.url, ui::TextRole::Small), "url");
    QToolButton* copy =
        ui::iconButton(ui::Icon::Copy, QStringLiteral("Скопировать ссылку (скачать на другом компьютере)"),
                       QStringLiteral("copyUrl"), 18);
    // The click handler owns a copy of the address alone and does not depend on the component in
    // the state.
    const QString address = c.url;
    connect(copy, &QToolButton::clicked, this, [address] { QApplication::clipboard()->setText(address); });
    urlRow->addWidget(url, 1);
    urlRow->addWidget(copy, 0, Qt::AlignTop);
    column->addLayout(urlRow);
}

// An empty optional means not found, and a text means found. The whole card is redrawn because the
// status also decides the icon and the wording of the download button.
void ComponentCard::setStatus(std::optional<QString> status)
{
    m_status = std::move(status);
    redraw();
}

void ComponentCard::showProgress(qint64 bytes)
{
    const qint64 size = m_state->component().size;
    // Multiplying first matters, as bytes / size alone would be 0 until the end: 5,242,880 of
    // 20,971,520 gives 250. The cap holds the bar at 1000 if more bytes come than expected, and a
    // size of 0 leaves it empty instead of dividing by zero.
    m_downloadBar->setValue(size > 0 ? static_cast<int>(std::min<qint64>(1000, bytes * 1000 / size)) : 0);
    m_downloadText->setText(progressText(bytes, size));
}

void ComponentCard::redraw()
{
    const bool found = m_status.has_value();
    m_icon->setPixmap(found ? ui::pixmap(ui::Icon::CheckCircle, 24, ui::colors().primary, devicePixelRatioF())
                            : ui::pixmap(ui::Icon::ErrorOutline, 24, ui::colors().error, devicePixelRatioF()));
    m_icon->setProperty("found", found);
    m_statusLabel->setText(found ? *m_status : QStringLiteral("Не найдено."));

    // The presence of a downloader is the sign that a download runs. Its count is shown at once,
    // so that the bar does not keep an earlier value until the next progressChanged.
    const bool downloading = m_state->downloader() != nullptr;
    m_downloadBlock->setVisible(downloading);
    if (downloading)
        showProgress(m_state->downloader()->progress());
    m_installBlock->setVisible(m_state->installing());
    m_message->setVisible(m_state->message().has_value());
    m_message->setText(m_state->message().value_or(QString()));

    const bool busy = m_state->busy();
    m_download->setText(found ? QStringLiteral("Скачать заново") : QStringLiteral("Скачать"));
    const SetupComponent& component = m_state->component();
    // Hidden, not greyed, during a download, when the cancel button is shown instead. Downloading
    // needs a verifiable component, while installing from a file needs only an archive on offer.
    m_download->setVisible(!downloading && component.verifiable() && component.offersArchive());
    m_download->setEnabled(!busy);
    m_cancel->setVisible(downloading);
    m_fromFile->setVisible(component.offersArchive());
    m_fromFile->setEnabled(!busy);
    // The folder choice stays visible even without an archive, as it is then the one action left
    // on the card.
    m_folder->setEnabled(!busy);
}

} // namespace vantrel::media
