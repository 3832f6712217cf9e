#pragma once

#include "sources/speech_worker.h"

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace vantrel::sources::testing {

// One run started by the fake launcher; the test plays its worker. Messages go through the
// real WorkerReplies, so they reach the runner on later turns of the event loop.
class FakeRecognizerRun : public std::enable_shared_from_this<FakeRecognizerRun>
{
public:
    FakeRecognizerRun(RecognizerStartRequest request, std::shared_ptr<WorkerReplies> replies);

    const RecognizerStartRequest& request() const { return m_request; }
    const std::shared_ptr<WorkerReplies>& replies() const { return m_replies; }
    // Stops asked through the control handed over by ready().
    int stopRequests() const { return m_stopRequests; }
    // Whether exit() (or a final message) has been posted.
    bool exited() const { return m_exited; }
    // When set, a stop request is answered as a worker does: WorkerStopped, then the exit.
    bool answerStop = false;

    void ready(std::optional<QString> ortVersion = QStringLiteral("1.23.2"));
    void window(double start, double end, project::RecognizedWords words = {});
    // The final messages; each is followed by the exit, as the worker does.
    void done(QStringList ffmpegTail = {});
    void stopped(QStringList ffmpegTail = {});
    void error(const QString& stage, const QString& message);
    // The exit alone (a worker that ended without a final message).
    void exit();
    // Any message, as it is.
    void post(WorkerMessage message);

private:
    void onStop();

    RecognizerStartRequest m_request;
    std::shared_ptr<WorkerReplies> m_replies;
    double m_lastEnd = 0;
    int m_stopRequests = 0;
    bool m_exited = false;
};

// A launcher that starts no worker; each start becomes a FakeRecognizerRun.
class FakeRecognizerLauncher : public RecognizerLauncher
{
public:
    void start(const RecognizerStartRequest& request, std::shared_ptr<WorkerReplies> replies) override;

    // When set, start throws this text and records no run.
    std::optional<QString> failStart;
    // When set, start throws a system error of this code and records no run.
    std::optional<std::error_code> failStartWith;
    // When set, every run posts ready() at once.
    bool autoReady = false;
    // When set, every run answers a stop (see FakeRecognizerRun::answerStop).
    bool answerStop = false;
    // Called with each new run, after autoReady.
    std::function<void(FakeRecognizerRun&)> onStart;

    const std::vector<std::shared_ptr<FakeRecognizerRun>>& runs() const { return m_runs; }
    // The latest run; the test fails (throws) when there is none.
    FakeRecognizerRun& lastRun() const;

private:
    std::vector<std::shared_ptr<FakeRecognizerRun>> m_runs;
};

} // namespace vantrel::sources::testing
