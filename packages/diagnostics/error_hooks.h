#pragma once

#include "diagnostics/log.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace vantrel::diagnostics {

// The fixed source words of the crash records ("crash.<word>").
inline constexpr char kZoneSource[] = "zone";
inline constexpr char kPlatformSource[] = "platform";
inline constexpr char kToolkitSource[] = "qt";
inline constexpr char kWorkerSource[] = "worker";

// An error the UI toolkit caught in its own work (for Qt: a critical or fatal message).
struct ToolkitErrorReport {
    std::optional<ErrorInfo> error;
    QString stack;
    QString library;                // Qt: the message category
    std::optional<QString> context; // Qt: "file:line, function"
    QStringList information;
    bool silent = false;
    std::optional<QString> responsibleWidget; // the control that caused a layout overflow
};

// Toolkit errors of one key are let through once per 30 seconds; the next one that is let
// through tells how many were held back. Measured on a steady clock; safe from any thread.
class ErrorThrottle
{
public:
    using SteadyMillis = std::function<qint64()>;
    explicit ErrorThrottle(SteadyMillis clock = {});

    // The number of earlier repeats when the error is to be reported; none to hold it back.
    std::optional<int> admit(const QString& key);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

QString errorThrottleKey(const ToolkitErrorReport& report);
std::optional<int> throttleToolkitError(const QString& key);

// Installs the terminate handler, the Qt message handler (chained to the previous one) and
// the worker error path; only the first call does anything.
void installErrorHooks();
// Runs the start-up body; whatever it throws is recorded as "crash.zone".
void runGuardedBody(const std::function<void()>& body);

void onZoneError(const ErrorInfo& error, const QString& stack);
// Records "crash.platform"; returns true (handled).
bool onPlatformError(const ErrorInfo& error, const QString& stack);
void onToolkitError(const ToolkitErrorReport& report);
// The message is [error text, stack text].
void onWorkerError(const QVariant& message);
// From a worker thread: hands the error to the UI thread's error listener.
void postWorkerError(const QString& error, const QString& stack);
void logLayoutOverflow(const ToolkitErrorReport& report, int repeats);
// File URLs shortened to their apps/, packages/ or plugins/ part; cut after 400 characters.
QString shortenWidgetText(const QString& text);

// The stack of the calling thread, where the platform gives one.
QString currentStackTrace();

namespace Internal {
using ToolkitHandler = std::function<void(const ToolkitErrorReport&)>;
void setPreviousToolkitHandler(ToolkitHandler handler);
void setThrottleClock(ErrorThrottle::SteadyMillis clock);
} // namespace Internal

} // namespace vantrel::diagnostics
