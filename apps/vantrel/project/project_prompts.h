#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vantrel::foundation {
class WorkRootDialogs;
}

namespace vantrel::project {

// The dialogs of opening, creating and importing a project; tests put fakes in their place.
// Every answer arrives through its callback on the UI thread, exactly once.
class ProjectPrompts
{
public:
    virtual ~ProjectPrompts() = default;

    // A question with a refusal button and a primary one; true only when the primary was pressed
    // (closing the dialog counts as the refusal).
    virtual void ask(QWidget* screen, const QString& title, const QString& text, const QString& refuse,
                     const QString& primary, std::function<void(bool)> done) = 0;
    // A question with a refusal and several ways on, the last one primary; the index of the way
    // chosen, -1 for the refusal (closing the dialog counts as the refusal).
    virtual void choose(QWidget* screen, const QString& title, const QString& text, const QString& refuse,
                        const QStringList& choices, std::function<void(int)> done) = 0;
    // A file picker; extensions without the dot, none for any file. None when nothing was chosen.
    virtual void pickFile(QWidget* screen, const QString& title, const QStringList& extensions,
                          std::function<void(std::optional<QString>)> done) = 0;
    // The message dialog with the single button "Понятно"; done once it has closed.
    virtual void showMessage(QWidget* screen, const QString& title, const QString& message,
                             std::function<void()> done) = 0;
    // Opens the setup screen as a new page; done once that page has closed.
    virtual void openSetupScreen(QWidget* screen, std::function<void()> done) = 0;
    // The dialogs for choosing the work folder.
    virtual std::shared_ptr<foundation::WorkRootDialogs> workRootDialogs() = 0;
};

// Real dialogs over the screen's window.
std::shared_ptr<ProjectPrompts> widgetProjectPrompts();

} // namespace vantrel::project
