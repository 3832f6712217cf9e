#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vantrel::foundation {

class UserFacingError;

// One snack bar: text, an optional action button, an optional close icon.
// durationMs 0 keeps it on screen until the user closes it or uses the action.
struct Snack {
    QString text;
    QString actionLabel; // empty: no action button
    std::function<void()> action;
    bool closeIcon = false;
    int durationMs = 4000;
};

// A 4-second message along the bottom of the screen's window, text only;
// messages asked for while one is shown follow it in order. Without a screen
// the current page of the root navigator, else the active window, is used.
void showSnack(QWidget* screen, const QString& text);
// Any snack through the same queue.
void showSnack(QWidget* screen, Snack snack);
// A snack that stays until closed by its close icon or its action, which
// closes it too. It holds no other back: later snacks show above it meanwhile,
// and a later lasting one takes its place.
void showPersistentSnack(QWidget* screen, const QString& text, const QString& actionLabel,
    std::function<void()> action);

// A modal dialog over the screen: the title, the message as selectable text and the
// button "Понятно". The future finishes when the dialog has closed, however it closed.
QFuture<void> showMessageDialog(QWidget* screen, const QString& title, const QString& message);

// A modal question with "Отмена" (or the refusal given) and the confirm button,
// opened without blocking. Enter answers the focused button; the refusal has the focus
// first and answers Enter while neither button has it. Closing the dialog any other way
// answers false too.
QFuture<bool> askQuestion(QWidget* screen, const QString& title, const QString& message,
    const QString& confirmLabel, const QString& cancelLabel = QStringLiteral("Отмена"));

// A modal question with the refusal and several ways on, the last drawn as the primary one;
// the refusal has the focus at first and Enter answers the focused button, as with askQuestion.
// The future gives the index of the chosen way, or -1 for the refusal and any other close.
QFuture<int> askChoice(QWidget* screen, const QString& title, const QString& message, const QStringList& choices,
    const QString& cancelLabel = QStringLiteral("Отмена"));

// Shows a user-facing error's text unchanged: in a message dialog with the
// title when one is given, else as a 4-second snack. The future finishes when
// what was shown has been dismissed (at once for a snack).
QFuture<void> showUserFacingError(QWidget* screen, const UserFacingError& error, const QString& dialogTitle = {});

// Shows the folder in the system's file manager, detached. A failed start is logged and told
// in the message bar of the screen (as showSnack picks one when it is null): the user pressed
// a button for it.
void openFolderInExplorer(const QString& path, QWidget* screen = nullptr);
// Shows the file selected in its folder in the file manager (file_manager_*.cpp); where no
// file manager answers, the folder is opened instead. A failed start as above.
QFuture<void> selectInFileManager(const QString& path, QWidget* screen = nullptr);

namespace Internal {
void setSnackDurationMs(int ms); // for tests: every timed snack lasts ms; 0 restores their own
// Starts the program detached; logs "tools.run" "Папку не открыть" when it cannot start.
bool startDetachedOrWarn(const QString& program, const QStringList& arguments);
// Starts the file manager. A failed start is logged and told over the screen as "Папку не открыть:
// <program> не запускается."; where the program reports failure by its exit code, that is
// looked at when it ends (the UI thread does not wait for it) and told the same way.
void startFileManager(const QString& program, const QStringList& arguments, QWidget* screen);
QString fileManagerProgram(); // file_manager_*.cpp
bool fileManagerTellsFailureByExitCode(); // file_manager_*.cpp
} // namespace Internal

} // namespace vantrel::foundation
