#include "project/project_prompts.h"

#include "foundation/choose_work_root.h"
#include "foundation/messages.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel::project {

namespace {

QWidget* windowOf(QWidget* screen)
{
    return screen ? screen->window() : nullptr;
}

class WidgetPrompts : public ProjectPrompts
{
public:
    void ask(QWidget* screen, const QString& title, const QString& text, const QString& refuse, const QString& primary,
             std::function<void(bool)> done) override
    {
        auto* dialog = new QDialog(windowOf(screen));
        dialog->setObjectName(QStringLiteral("vantrelProjectQuestion"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setWindowTitle(title);
        auto* label = new QLabel(text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* no = new QPushButton(refuse, dialog);
        no->setObjectName(QStringLiteral("refuse"));
        auto* yes = new QPushButton(primary, dialog);
        yes->setObjectName(QStringLiteral("primary"));
        // The refusal has the focus, so Enter never takes the primary choice by accident.
        no->setDefault(true);
        QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(no);
        buttons->addWidget(yes);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(label);
        layout->addLayout(buttons);
        dialog->setMinimumWidth(440);
        QObject::connect(dialog, &QDialog::finished, dialog, [done](int result) { done(result == QDialog::Accepted); });
        dialog->open();
        no->setFocus();
    }

    void pickFile(QWidget* screen, const QString& title, const QStringList& extensions,
                  std::function<void(std::optional<QString>)> done) override
    {
        auto* picker = new QFileDialog(windowOf(screen), title);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setFileMode(QFileDialog::ExistingFile);
        if (!extensions.isEmpty()) {
            QStringList patterns;
            for (const QString& extension : extensions)
                patterns << QStringLiteral("*.") + extension;
            picker->setNameFilter(QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
        }
        QObject::connect(picker, &QFileDialog::finished, picker, [picker, done](int result) {
            const QStringList chosen = picker->selectedFiles();
            if (result != QDialog::Accepted || chosen.isEmpty())
                done(std::nullopt);
            else
                done(QDir::toNativeSeparators(chosen.first()));
        });
        picker->open();
    }

    void showMessage(QWidget* screen, const QString& title, const QString& message, std::function<void()> done) override
    {
        foundation::showMessageDialog(screen, title, message).then(QCoreApplication::instance(), [done] { done(); });
    }

    void openSetupScreen(QWidget* /*screen*/, std::function<void()> done) override
    {
        // The setup page is not there yet: the search runs again at once.
        done();
    }

    std::shared_ptr<foundation::WorkRootDialogs> workRootDialogs() override { return foundation::widgetWorkRootDialogs(); }
};

} // namespace

std::shared_ptr<ProjectPrompts> widgetProjectPrompts()
{
    return std::make_shared<WidgetPrompts>();
}

} // namespace vantrel::project
