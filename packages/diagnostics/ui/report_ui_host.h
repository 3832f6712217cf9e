#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace vantrel::diagnostics::ui {

// What the report dialog and the diagnostics screen need of the application shell, which
// lies above diagnostics: the application registers it at start-up.
class ReportUiHost
{
public:
    virtual ~ReportUiHost() = default;
    // A 4-second snack bar over the screen's window, with a close icon when asked.
    virtual void showSnack(QWidget* screen, const QString& text, bool closeIcon) = 0;
    // A snack bar with a close icon and an action that stays until closed or used.
    virtual void showPersistentSnack(QWidget* screen, const QString& text, const QString& actionLabel,
                                     std::function<void()> action) = 0;
    // Opens the page over the caller's page stack; finishes when it has been closed.
    virtual QFuture<void> pushPage(QWidget* caller, QWidget* page) = 0;
    virtual QFuture<bool> askQuestion(QWidget* screen, const QString& title, const QString& message,
                                      const QString& confirmLabel) = 0;
    // Shows the file selected in the system's file manager.
    virtual QFuture<void> revealFile(const QString& path) = 0;
};

void setReportUiHost(std::shared_ptr<ReportUiHost> host);
// None until the application has registered one.
std::shared_ptr<ReportUiHost> reportUiHost();

// The file in the file manager through the host; false (and a warning) without one.
bool revealInExplorer(const QString& path);

} // namespace vantrel::diagnostics::ui
