#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace vantrel::media::Internal {

// How one run of an outside tool ended.
struct ToolRunResult {
    bool started = false;  // false: it could not be started, did not answer in time or said too much
    bool timedOut = false; // it was killed after the time limit
    bool tooLong = false;  // it was killed when its standard output grew past the limit
    QString failure;       // why it gave no answer, in Russian ("нет ответа за 15 с")
    QString detail;        // the system's own text of a start failure, for the log
    int exitCode = -1;
    QByteArray out;
    QByteArray err; // the end of the error output only
};

// More than any answer of ffprobe about one file.
inline constexpr qint64 kToolOutputLimit = qint64{16} << 20;

// Runs the program with the arguments (stdin closed, both outputs collected, at most maxOutput
// bytes of the standard output) and calls done on the context's thread when it has ended, could
// not start, ran past the time limit or said too much (then it is killed). Whatever the program
// starts is ended with it. done is not called when the context is destroyed first.
void runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
             QObject* context, std::function<void(const ToolRunResult&)> done, qint64 maxOutput = kToolOutputLimit);

// The same, blocking, for a worker thread: the error output goes to the null device.
ToolRunResult runToolAndWait(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
                             qint64 maxOutput);

// "нет ответа за 15 с" for a limit of 15 s (whole seconds, rounded up).
QString noAnswerText(std::chrono::milliseconds limit);

// Why the named tool gave no answer: "ffprobe не ответил за 15 с" when it ran past the limit,
// else "ffprobe не запустился: " and the run's failure.
QString noRunText(const QString& name, const ToolRunResult& run, std::chrono::milliseconds limit);

} // namespace vantrel::media::Internal
