/*
 * Builds the page shown when the application root cannot be used. The constructor stacks icon,
 * title, message and folder, adds the detail when the error carries one, and ends with a close
 * button that runs the caller's callback. Nothing changes after construction; the error is moved
 * into a member and the labels take their text from there.
 */
#include "screens/root_failure_screen.h"

#include "ui/icons.h"
#include "ui/page_column.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel::screens {

namespace {

// Returns the same label, so naming fits inside the addWidget call.
QLabel* named(QLabel* label, const char* name)
{
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

RootFailureScreen::RootFailureScreen(foundation::RootInitError error, std::function<void(int)> exitProcess)
    : m_error(std::move(error))
{
    setObjectName(QStringLiteral("RootFailureScreen"));

    auto* page = new ui::PageColumn(560);
    QVBoxLayout* layout = page->layout();

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(ui::pixmap(ui::Icon::FolderOff, 72, ui::colors().error, devicePixelRatioF()));
    layout->addWidget(icon);

    layout->addWidget(named(ui::label(m_error.title, ui::TextRole::Headline), "title"));
    layout->addWidget(named(ui::label(m_error.message), "message"));
    layout->addWidget(ui::label(QStringLiteral("Папка:"), ui::TextRole::Label));
    layout->addWidget(named(ui::selectableLabel(m_error.path), "path"));
    // Without a detail, both its heading and its text are left out.
    if (m_error.detail) {
        layout->addWidget(ui::label(QStringLiteral("Подробности:"), ui::TextRole::Label));
        layout->addWidget(named(ui::selectableLabel(*m_error.detail), "detail"));
    }

    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("close"));
    // The callback is copied into the connection and so outlives the constructor. It is called
    // without a check, so callers must pass a non-empty function.
    connect(close, &QPushButton::clicked, this, [exitProcess] { exitProcess(0); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(close);
    buttonRow->addStretch();
    layout->addSpacing(ui::spacing::s);
    layout->addLayout(buttonRow);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
}

} // namespace vantrel::screens
