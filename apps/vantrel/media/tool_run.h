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
    bool started = false;  // false: it could not be started, or it did not answer in time
    bool timedOut = false; // it was killed after the time limit
    QString failure;       // the start failure's message, or "нет ответа за N с"
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program with the arguments (stdin closed, both outputs collected) and calls done on
// the context's thread when it has ended, could not start, or ran past the limit (then it is killed).
// done is not called when the context is destroyed first.
void runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
             QObject* context, std::function<void(const ToolRunResult&)> done);

// "нет ответа за 15 с" for a limit of 15 s (whole seconds, rounded up).
QString noAnswerText(std::chrono::milliseconds limit);

} // namespace vantrel::media::Internal
