#pragma once

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace vantrel::foundation {

// Leaving a project whose edits may live only in memory, by the window's close or by the
// project screen's back arrow: the project is saved first, and when the save fails (or has not
// ended within the limit) the user is asked before the edits are dropped.

// A save hung on a stalled network folder must not keep the user waiting for ever.
inline constexpr std::chrono::milliseconds kLeaveSaveLimit {30000};

struct SaveOutcome {
    std::optional<QString> failure; // for the user; none when the save succeeded
    bool late = false;              // it had not ended within the limit
};

// Runs next once the future has finished or limit has passed, whichever comes first; late runs
// timedOut first. Nothing runs once the context is gone.
void afterOrWithin(QObject* context, QFuture<void> future, std::chrono::milliseconds limit,
                   std::function<void()> timedOut, std::function<void()> next);

// then with how the save ended, once it has ended (at once when it has) or the limit has passed.
void afterSave(QObject* context, QFuture<void> saving, std::chrono::milliseconds limit,
               std::function<void(SaveOutcome)> then);

enum class Leaving { window, project };

// "Проект не сохранён" with the failure over the window: true for "Закрыть без сохранения",
// false for "Вернуться" and any other close of the question.
QFuture<bool> askLeaveUnsaved(QWidget* window, const QString& failure, Leaving leaving);

QString unsavedTitle();
QString closeUnsavedLabel();
QString goBackLabel();

} // namespace vantrel::foundation
