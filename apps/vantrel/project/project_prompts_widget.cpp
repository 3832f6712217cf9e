/*
 * Shows the real dialogs behind the project prompts and hands their answers to the caller's
 * callbacks. A result comes back through a continuation bound to the application object, so it
 * runs on that object's thread and is not tied to the life of the screen that asked. Picking a
 * file takes two steps: the starting folder is awaited first, then the picker opens in it. The
 * class keeps no state between calls.
 */
#include "project/project_prompts.h"

#include "project/open_project.h"

#include "foundation/choose_work_root.h"
#include "foundation/file_picker.h"
#include "foundation/messages.h"
#include "media/setup/setup_screen.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

namespace vantrel::project {

namespace {

// What the files of the extensions are called in the picker's list of filters.
QString kindOfFiles(const QStringList& extensions)
{
    // The whole list is compared, order included: {"md"} gets its own label, while {"md", "txt"}
    // falls through to the general one at the end.
    if (extensions == videoExtensions())
        return QStringLiteral("Видео");
    if (extensions == QStringList(QStringLiteral("vantrel")))
        return QStringLiteral("Проекты Вантрела");
    if (extensions == QStringList(QStringLiteral("md")))
        return QStringLiteral("Отметки скрипта");
    return QStringLiteral("Подходящие файлы");
}

void openPicker(QWidget* screen, const QString& title, const QStringList& extensions, const QString& folder,
                std::function<void(std::optional<QString>)> done)
{
    QFileDialog* picker = foundation::newFilePicker(screen, title);
    picker->setDirectory(folder);
    picker->setFileMode(QFileDialog::ExistingFile);
    // For {"md"} the first filter reads "Отметки скрипта (*.md)". The second one lets the user
    // take a file of another kind, so the extension of the answer is not guaranteed.
    if (!extensions.isEmpty()) {
        QStringList patterns;
        for (const QString& extension : extensions)
            patterns << QStringLiteral("*.") + extension;
        // A named filter reads as what it is even where the list of patterns is cut off.
        picker->setNameFilters({QStringLiteral("%1 (%2)").arg(kindOfFiles(extensions), patterns.join(QLatin1Char(' '))),
                                QStringLiteral("Все файлы (*)")});
    }
    foundation::openFilePicker(picker, std::move(done));
}

class WidgetPrompts : public ProjectPrompts
{
public:
    void ask(QWidget* screen, const QString& title, const QString& text, const QString& refuse, const QString& primary,
             std::function<void(bool)> done) override
    {
        // askQuestion takes the primary label before the refusal, the reverse of this method's
        // order; both are strings, so a swap would still compile.
        foundation::askQuestion(screen, title, text, primary, refuse)
            .then(QCoreApplication::instance(), [done](bool chosen) { done(chosen); });
    }

    void choose(QWidget* screen, const QString& title, const QString& text, const QString& refuse,
                const QStringList& choices, std::function<void(int)> done) override
    {
        foundation::askChoice(screen, title, text, choices, refuse)
            .then(QCoreApplication::instance(), [done](int chosen) { done(chosen); });
    }

    void pickFile(QWidget* screen, const QString& title, const QStringList& extensions,
                  std::function<void(std::optional<QString>)> done) override
    {
        // The screen can be destroyed while the folder is awaited; the guard then turns null
        // instead of dangling.
        const QPointer<QWidget> guard(screen);
        filePickerFolder().then(QCoreApplication::instance(), [guard, hadScreen = screen != nullptr, title, extensions,
                                                               done](const QString& folder) {
            // A null guard alone is ambiguous: a caller that passed no screen still gets a picker,
            // while one whose screen has gone gets an empty answer, so its callback runs either
            // way.
            if (hadScreen && !guard) {
                done(std::nullopt);
                return;
            }
            openPicker(guard.data(), title, extensions, folder, done);
        });
    }

    void showMessage(QWidget* screen, const QString& title, const QString& message, std::function<void()> done) override
    {
        foundation::showMessageDialog(screen, title, message).then(QCoreApplication::instance(), [done] { done(); });
    }

    void openSetupScreen(QWidget* screen, std::function<void()> done) override
    {
        media::openSetupScreen(screen).then(QCoreApplication::instance(), [done] { done(); });
    }

    std::shared_ptr<foundation::WorkRootDialogs> workRootDialogs() override { return foundation::widgetWorkRootDialogs(); }
};

} // namespace

std::shared_ptr<ProjectPrompts> widgetProjectPrompts()
{
    return std::make_shared<WidgetPrompts>();
}

} // namespace vantrel::project
