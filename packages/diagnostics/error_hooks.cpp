#include "diagnostics/error_hooks.h"

#include "diagnostics/stack_trace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QRegularExpression>

#include <atomic>
#include <exception>
#include <mutex>

namespace vantrel::diagnostics {

namespace {

constexpr qint64 kThrottleWindowMs = 30000;
constexpr int kThrottleMaxKeys = 32;

std::mutex g_hooksMutex;
Internal::ToolkitHandler g_previousToolkit;
QtMessageHandler g_previousQt = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<bool> g_installed{false};

ErrorThrottle& throttle()
{
    static ErrorThrottle* t = new ErrorThrottle;
    return *t;
}

LogData textOrNull(const std::optional<QString>& v)
{
    return v ? LogData(*v) : LogData(nullptr);
}

bool isLayoutOverflow(const ToolkitErrorReport& r)
{
    // Qt has no error type of its own for these: the library and the text tell them apart.
    return r.library == QLatin1String("rendering library") && r.error
        && r.error->text().contains(QLatin1String("overflowed by"));
}

// Critical and fatal messages are the errors Qt reports of its own work; everything goes on
// to the handler that was there before.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    thread_local bool inside = false;
    if ((type == QtCriticalMsg || type == QtFatalMsg) && !inside) {
        inside = true;
        try {
            ToolkitErrorReport report;
            report.error = ErrorInfo::of(message, type == QtFatalMsg ? QStringLiteral("QtFatalMsg")
                                                                     : QStringLiteral("QtCriticalMsg"));
            report.stack = currentStackTrace();
            report.library = QString::fromUtf8(context.category ? context.category : "default");
            if (context.file) {
                report.context = QStringLiteral("%1:%2, %3")
                                     .arg(QString::fromUtf8(context.file))
                                     .arg(context.line)
                                     .arg(QString::fromUtf8(context.function ? context.function : "?"));
            }
            onToolkitError(report);
        } catch (...) {
        }
        inside = false;
    }
    if (g_previousQt)
        g_previousQt(type, context, message);
}

// C++ cannot go on after std::terminate: the record is written, then the previous handler
// (by default abort) ends the process.
[[noreturn]] void terminateHandler()
{
    // A second thread that terminates meanwhile waits here, so it cannot end the process while
    // the first one is still writing its record; the lock is never released, the process ends.
    // Recursive, so that a terminate during the record itself goes straight on to the end.
    static std::recursive_mutex* gate = new std::recursive_mutex;
    gate->lock();
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) {
        try {
            ErrorInfo error;
            if (const std::exception_ptr current = std::current_exception()) {
                try {
                    std::rethrow_exception(current);
                } catch (...) {
                    error = ErrorInfo::fromCurrentException();
                }
            } else {
                error = ErrorInfo::of(QStringLiteral("std::terminate called without an exception"),
                                      QStringLiteral("terminate"));
            }
            onPlatformError(error, currentStackTrace());
        } catch (...) {
        }
    }
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

} // namespace

struct ErrorThrottle::State {
    std::mutex mutex;
    SteadyMillis clock;
    QElapsedTimer steady;
    QHash<QString, qint64> lastReport;
    QHash<QString, int> suppressed;
};

ErrorThrottle::ErrorThrottle(SteadyMillis clock) : m_state(std::make_shared<State>())
{
    m_state->clock = std::move(clock);
    m_state->steady.start();
}

std::optional<int> ErrorThrottle::admit(const QString& key)
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    const qint64 now = s.clock ? s.clock() : s.steady.elapsed();
    for (auto it = s.lastReport.begin(); it != s.lastReport.end();) {
        if (now - it.value() >= kThrottleWindowMs)
            it = s.lastReport.erase(it);
        else
            ++it;
    }
    for (auto it = s.suppressed.begin(); it != s.suppressed.end();) {
        if (!s.lastReport.contains(it.key()) && it.key() != key)
            it = s.suppressed.erase(it);
        else
            ++it;
    }
    if (s.lastReport.size() > kThrottleMaxKeys) {
        s.lastReport.clear();
        s.suppressed.clear();
    }
    if (!s.lastReport.contains(key)) {
        const int repeats = s.suppressed.take(key);
        s.lastReport.insert(key, now);
        return repeats;
    }
    ++s.suppressed[key];
    return std::nullopt;
}

QString errorThrottleKey(const ToolkitErrorReport& report)
{
    const QString text = report.error ? report.error->text() : QStringLiteral("null");
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return report.library + QLatin1Char('|') + (nl < 0 ? text : text.left(nl));
}

std::optional<int> throttleToolkitError(const QString& key)
{
    return throttle().admit(key);
}

QString currentStackTrace()
{
    return QString::fromStdString(Internal::platformStackTrace());
}

void onZoneError(const ErrorInfo& error, const QString& stack)
{
    logCrash(error, stack, QString::fromLatin1(kZoneSource));
    flushLog();
}

bool onPlatformError(const ErrorInfo& error, const QString& stack)
{
    logCrash(error, stack, QString::fromLatin1(kPlatformSource));
    flushLog();
    return true;
}

void onToolkitError(const ToolkitErrorReport& report)
{
    const std::optional<int> repeats = throttleToolkitError(errorThrottleKey(report));
    if (repeats) {
        if (isLayoutOverflow(report)) {
            logLayoutOverflow(report, *repeats);
        } else {
            LogData data{{"library", report.library}, {"context", textOrNull(report.context)}, {"silent", report.silent}};
            if (*repeats > 0)
                data["repeats"] = *repeats;
            logCrash(report.error, report.stack, QString::fromLatin1(kToolkitSource), data);
        }
    }
    Internal::ToolkitHandler previous;
    {
        std::lock_guard lock(g_hooksMutex);
        previous = g_previousToolkit;
    }
    if (previous)
        previous(report);
}

void onWorkerError(const QVariant& message)
{
    try {
        if (message.typeId() != QMetaType::QVariantList && message.typeId() != QMetaType::QStringList)
            return;
        const QVariantList list = message.toList();
        const QString error = list.isEmpty() || list.first().isNull() ? QStringLiteral("unknown") : list.first().toString();
        const QString stack = list.size() >= 2 && !list.at(1).isNull() ? list.at(1).toString() : QString();
        logCrash(ErrorInfo::of(error, QStringLiteral("WorkerError")), stack, QString::fromLatin1(kWorkerSource));
        flushLog();
    } catch (...) {
    }
}

void postWorkerError(const QString& error, const QString& stack)
{
    QCoreApplication* app = QCoreApplication::instance();
    const QVariantList message{error, stack};
    if (!app) {
        onWorkerError(message);
        return;
    }
    QMetaObject::invokeMethod(app, [message] { onWorkerError(message); }, Qt::QueuedConnection);
}

QString shortenWidgetText(const QString& text)
{
    static const QRegularExpression fileUrl(QStringLiteral("file:///\\S*?/(apps|packages|plugins)/"));
    QString out = text;
    out.replace(fileUrl, QStringLiteral("\\1/"));
    if (out.size() > 400)
        out = out.left(400) + QChar(0x2026);
    return out;
}

void logLayoutOverflow(const ToolkitErrorReport& report, int repeats)
{
    LogData data{{"error", report.error ? report.error->text() : QStringLiteral("null")},
                 {"library", report.library},
                 {"context", textOrNull(report.context)}};
    if (report.responsibleWidget)
        data["widget"] = shortenWidgetText(report.responsibleWidget->trimmed());
    if (repeats > 0)
        data["repeats"] = repeats;
    logWarn(QStringLiteral("ui.layout"), QStringLiteral("Содержимое не поместилось в отведённое место"), data);
}

void installErrorHooks()
{
    if (g_installed.exchange(true))
        return;
    g_previousQt = qInstallMessageHandler(qtMessageHandler);
    g_previousTerminate = std::set_terminate(terminateHandler);
}

void runGuardedBody(const std::function<void()>& body)
{
    installErrorHooks();
    try {
        body();
    } catch (...) {
        onZoneError(ErrorInfo::fromCurrentException(), currentStackTrace());
    }
}

void Internal::setPreviousToolkitHandler(ToolkitHandler handler)
{
    std::lock_guard lock(g_hooksMutex);
    g_previousToolkit = std::move(handler);
}

void Internal::setThrottleClock(ErrorThrottle::SteadyMillis clock)
{
    throttle() = ErrorThrottle(std::move(clock));
}

} // namespace vantrel::diagnostics
