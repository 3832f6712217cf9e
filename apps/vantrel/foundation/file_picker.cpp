#include "foundation/file_picker.h"

#include "ui/dialog_fit.h"

#include <QDir>
#include <QFileDialog>

namespace vantrel::foundation {

QFileDialog* newFilePicker(QWidget* screen, const QString& title)
{
    auto* picker = new QFileDialog(screen ? screen->window() : nullptr, title);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    ui::fitToScreen(picker);
    return picker;
}

void openFilePicker(QFileDialog* picker, std::function<void(std::optional<QString>)> done)
{
    QObject::connect(picker, &QFileDialog::finished, picker, [picker, done = std::move(done)](int result) {
        const QStringList chosen = picker->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty())
            done(std::nullopt);
        else
            done(QDir::toNativeSeparators(chosen.first()));
    });
    picker->open();
}

} // namespace vantrel::foundation
