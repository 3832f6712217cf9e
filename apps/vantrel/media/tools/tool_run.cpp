#include "media/tools/tool_run.h"

#include "foundation/child_processes.h"
#include "media/tools/tool_group.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace vantrel::media::Internal {

namespace {

// What is kept of the error output: its last lines are all any caller shows.
constexpr qint64 kErrorTail = 64 * 1024;

QString tooLongText(qint64 maxOutput)
{
    return maxOutput >= (qint64{1} << 20) ? QStringLiteral("ответ длиннее %1 МБ").arg(maxOutput >> 20)
                                           : QStringLiteral("ответ длиннее %1 КБ").arg((maxOutput + 1023) / 1024);
}

// The system says why in English; the user is told what can be seen of the file.
QString startFailureText(const QString& program)
{
    const QFileInfo file(program);
    if (!file.exists())
        return QStringLiteral("файла нет");
    if (file.isDir())
        return QStringLiteral("это папка, а не программа");
    if (!file.isExecutable())
        return QStringLiteral("файл не помечен как программа");
    return QStringLiteral("система не запускает этот файл: он повреждён или сделан не для этой системы");
}

// The two outputs of a run, the standard one up to its limit, the error one by its end.
class Capture
{
public:
    explicit Capture(qint64 maxOutput) : m_maxOutput(maxOutput) {}

    // False once the standard output has grown past its limit.
    bool takeOut(const QByteArray& data)
    {
        m_out.append(data);
        return m_out.size() <= m_maxOutput;
    }
    void takeErr(const QByteArray& data)
    {
        m_err.append(data);
        if (m_err.size() > 2 * kErrorTail)
            m_err = m_err.right(kErrorTail);
    }

    ToolRunResult finished(int code, QProcess::ExitStatus status) const
    {
        ToolRunResult result;
        result.started = true;
        result.exitCode = (status == QProcess::CrashExit && code == 0) ? -1 : code;
        result.out = m_out;
        result.err = m_err.right(kErrorTail);
        return result;
    }
    ToolRunResult tooLong() const
    {
        ToolRunResult result;
        result.tooLong = true;
        result.failure = tooLongText(m_maxOutput);
        return result;
    }

private:
    qint64 m_maxOutput;
    QByteArray m_out;
    QByteArray m_err;
};

ToolRunResult timedOut(std::chrono::milliseconds limit)
{
    ToolRunResult result;
    result.timedOut = true;
    result.failure = noAnswerText(limit);
    return result;
}

ToolRunResult notStarted(const QString& program, const QString& systemText)
{
    ToolRunResult result;
    result.failure = startFailureText(program);
    result.detail = systemText;
    return result;
}

// What lives as long as one asynchronous run.
struct Run {
    explicit Run(qint64 maxOutput) : capture(maxOutput) {}
    platform::ProcessGroup group;
    Capture capture;
    std::function<void(const ToolRunResult&)> report; // empty once reported
};

// Whole seconds, rounded up: a limit of 1.5 s is told as 2 s.
long long limitSeconds(std::chrono::milliseconds limit) { return (limit.count() + 999) / 1000; }

} // namespace

QString noAnswerText(std::chrono::milliseconds limit)
{
    return QStringLiteral("нет ответа за %1 с").arg(limitSeconds(limit));
}

QString noRunText(const QString& name, const ToolRunResult& run, std::chrono::milliseconds limit)
{
    if (run.timedOut)
        return name + QStringLiteral(" не ответил за %1 с").arg(limitSeconds(limit));
    return name + QStringLiteral(" не запустился: ") + run.failure;
}

void runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
             QObject* context, std::function<void(const ToolRunResult&)> done, qint64 maxOutput)
{
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);

    // The group ends, and with it whatever the program left running, when the process object goes.
    auto run = std::make_shared<Run>(maxOutput);
    startInGroup(*process, run->group);
    // Exactly one report per run, and none once the caller's context is gone.
    run->report = [guard = QPointer<QObject>(context), done = std::move(done)](const ToolRunResult& result) {
        if (guard)
            done(result);
    };
    auto finish = [run](const ToolRunResult& result) {
        run->group.end();
        if (!run->report)
            return;
        auto call = std::move(run->report);
        run->report = nullptr;
        call(result);
    };
    // The process object goes away once the killed child has been reaped (finished).
    auto stopWith = [process, timer, run, finish](const ToolRunResult& result) {
        timer->stop();
        process->kill();
        finish(result);
    };

    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, run, stopWith] {
        if (run->report && !run->capture.takeOut(process->readAllStandardOutput()))
            stopWith(run->capture.tooLong());
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, run] { run->capture.takeErr(process->readAllStandardError()); });
    QObject::connect(process, &QProcess::started, process, [process, run] { run->group.setLeader(process->processId()); });
    QObject::connect(process, &QProcess::finished, process,
                     [process, timer, run, finish, stopWith](int code, QProcess::ExitStatus status) {
                         timer->stop();
                         process->deleteLater();
                         if (!run->report)
                             return finish({});
                         run->capture.takeErr(process->readAllStandardError());
                         if (!run->capture.takeOut(process->readAllStandardOutput()))
                             return finish(run->capture.tooLong());
                         finish(run->capture.finished(code, status));
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, program, timer, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        timer->stop();
        process->deleteLater();
        finish(notStarted(program, process->errorString()));
    });
    QObject::connect(timer, &QTimer::timeout, process, [limit, stopWith] { stopWith(timedOut(limit)); });

    foundation::childProcesses().track(process);
    timer->start(limit);
    process->start();
}

ToolRunResult runToolAndWait(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
                             qint64 maxOutput)
{
    platform::ProcessGroup group; // declared first: ends after the process object is gone
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    startInGroup(process, group);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return notStarted(program, process.errorString());
    group.setLeader(process.processId());

    const QDeadlineTimer deadline(limit);
    Capture capture(maxOutput);
    const auto stop = [&](const ToolRunResult& result) {
        group.end();
        process.kill();
        process.waitForFinished();
        return result;
    };
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            return stop(timedOut(limit));
        // Returns when output arrives, the process ends or the time is up.
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (!capture.takeOut(process.readAllStandardOutput()))
            return stop(capture.tooLong());
    }
    if (!capture.takeOut(process.readAllStandardOutput()))
        return stop(capture.tooLong());
    group.end();
    return capture.finished(process.exitCode(), process.exitStatus());
}

} // namespace vantrel::media::Internal
