#include "foundation/unsaved_leave.h"

#include "diagnostics/log.h"
#include "foundation/messages.h"
#include "foundation/user_facing_error.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QTimer>

#include <memory>

namespace vantrel::foundation {

namespace {

// The text of the save's failure; none when it did not fail.
std::optional<QString> failureOf(QFuture<void> future)
{
    try {
        future.waitForFinished();
    } catch (const UserFacingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        // The library's or system's text (often English) is for the log.
        diagnostics::logWarn(QStringLiteral("app.lifecycle"), QStringLiteral("Проект не сохранён"),
                             diagnostics::LogData {{"error", QString::fromLocal8Bit(e.what())}});
        return QStringLiteral("Файл проекта не записался из-за непредвиденной ошибки (подробности — в журнале).");
    } catch (...) {
        return QStringLiteral("Файл проекта не записался из-за непредвиденной ошибки.");
    }
    return std::nullopt;
}

} // namespace

void afterOrWithin(QObject* context, QFuture<void> future, std::chrono::milliseconds limit,
                   std::function<void()> timedOut, std::function<void()> next)
{
    auto proceed = std::make_shared<std::function<void()>>(std::move(next));
    auto goOn = [proceed] {
        if (auto step = std::exchange(*proceed, nullptr))
            step();
    };
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, goOn] {
        watcher->deleteLater();
        goOn();
    });
    watcher->setFuture(future);
    QTimer::singleShot(limit, context, [proceed, goOn, timedOut = std::move(timedOut)] {
        if (!*proceed)
            return;
        if (timedOut)
            timedOut();
        goOn();
    });
}

void afterSave(QObject* context, QFuture<void> saving, std::chrono::milliseconds limit,
               std::function<void(SaveOutcome)> then)
{
    // A save that has ended already is answered at once, as a page closed at once would be.
    if (saving.isFinished()) {
        then(SaveOutcome {failureOf(saving), false});
        return;
    }
    afterOrWithin(context, saving, limit, {}, [saving, limit, then = std::move(then)] {
        if (saving.isFinished()) {
            then(SaveOutcome {failureOf(saving), false});
            return;
        }
        then(SaveOutcome {QStringLiteral("Файл проекта не записался за ")
                              + QLocale(QLocale::Russian).toString(double(limit.count()) / 1000.0)
                              + QStringLiteral(" с."),
                          true});
    });
}

QFuture<bool> askLeaveUnsaved(QWidget* window, const QString& failure, Leaving leaving)
{
    const QString text = failure
        + (leaving == Leaving::window
               ? QStringLiteral("\n\nЕсли закрыть окно сейчас, изменения, которые не записались, пропадут.")
               : QStringLiteral("\n\nЕсли закрыть проект сейчас, изменения, которые не записались, пропадут."));
    return askQuestion(window, unsavedTitle(), text, closeUnsavedLabel(), goBackLabel());
}

QString unsavedTitle()
{
    return QStringLiteral("Проект не сохранён");
}

QString closeUnsavedLabel()
{
    return QStringLiteral("Закрыть без сохранения");
}

QString goBackLabel()
{
    return QStringLiteral("Вернуться");
}

} // namespace vantrel::foundation
