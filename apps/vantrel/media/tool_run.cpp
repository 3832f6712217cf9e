/*
 * Runs an outside program without blocking and turns its end into one ToolRunResult. Three events
 * can end a run: the finished signal, a failed start and the timer. Each fills a result and hands
 * it to a shared finish, which lets just the first through. The process object has no parent and
 * is deleted once it has finished or failed to start, taking the timer with it.
 */
#include "media/tool_run.h"

#include "foundation/child_processes.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace vantrel::media::Internal {

QString noAnswerText(std::chrono::milliseconds limit)
{
    // Adding 999 before dividing rounds up: 1500 ms gives 2499 / 1000 = 2 s, while 15000 ms stays
    // 15 s.
    const long long seconds = (limit.count() + 999) / 1000;
    return QStringLiteral("нет ответа за %1 с").arg(seconds);
}

void runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
             QObject* context, std::function<void(const ToolRunResult&)> done)
{
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);

    // Exactly one report per run, and none once the caller's context is gone.
    auto report = std::make_shared<std::function<void(const ToolRunResult&)>>(
        [guard = QPointer<QObject>(context), done = std::move(done)](const ToolRunResult& result) {
            if (guard)
                done(result);
        });
    auto finish = [report](const ToolRunResult& result) {
        if (!*report)
            return;
        // Emptied before the call, so the finished signal that follows a timeout kill reports
        // nothing more.
        auto call = std::move(*report);
        *report = nullptr;
        call(result);
    };

    QObject::connect(process, &QProcess::finished, process, [process, timer, finish](int code, QProcess::ExitStatus status) {
        timer->stop();
        ToolRunResult result;
        result.started = true;
        // A crash with code 0 would look like success, so it becomes -1.
        result.exitCode = (status == QProcess::CrashExit && code == 0) ? -1 : code;
        result.out = process->readAllStandardOutput();
        result.err = process->readAllStandardError();
        process->deleteLater();
        finish(result);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, timer, finish](QProcess::ProcessError error) {
        // Other errors, such as a crash, are left to finished or the timer; a failed start emits
        // no finished, so cleanup happens here.
        if (error != QProcess::FailedToStart)
            return;
        timer->stop();
        ToolRunResult result;
        result.failure = process->errorString();
        process->deleteLater();
        finish(result);
    });
    QObject::connect(timer, &QTimer::timeout, process, [process, limit, finish]() {
        ToolRunResult result;
        result.timedOut = true;
        result.failure = noAnswerText(limit);
        // The process object goes away once the killed child has been reaped (finished).
        process->kill();
        finish(result);
    });

    foundation::childProcesses().track(process);
    timer->start(limit);
    process->start();
}

} // namespace vantrel::media::Internal
