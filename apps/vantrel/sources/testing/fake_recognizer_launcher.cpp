#include "sources/testing/fake_recognizer_launcher.h"

#include <stdexcept>

namespace vantrel::sources::testing {

namespace {

class FakeControl final : public RecognizerControl
{
public:
    explicit FakeControl(std::function<void()> onStop) : m_onStop(std::move(onStop)) {}
    void stop() override { m_onStop(); }

private:
    std::function<void()> m_onStop;
};

} // namespace

FakeRecognizerRun::FakeRecognizerRun(RecognizerStartRequest request, std::shared_ptr<WorkerReplies> replies)
    : m_request(std::move(request)), m_replies(std::move(replies)), m_lastEnd(m_request.startAt)
{
}

void FakeRecognizerRun::ready(std::optional<QString> ortVersion)
{
    std::weak_ptr<FakeRecognizerRun> self = weak_from_this();
    auto control = std::make_shared<FakeControl>([self] {
        if (const auto run = self.lock())
            run->onStop();
    });
    post(WorkerReady {std::move(control), std::move(ortVersion)});
}

void FakeRecognizerRun::window(double start, double end, project::RecognizedWords words)
{
    m_lastEnd = end;
    post(WorkerWindow {start, end, std::move(words)});
}

void FakeRecognizerRun::done(QStringList ffmpegTail)
{
    post(WorkerDone {m_lastEnd, std::move(ffmpegTail)});
    exit();
}

void FakeRecognizerRun::stopped(QStringList ffmpegTail)
{
    post(WorkerStopped {m_lastEnd, std::move(ffmpegTail)});
    exit();
}

void FakeRecognizerRun::error(const QString& stage, const QString& message)
{
    post(WorkerError {stage, message, {}});
    exit();
}

void FakeRecognizerRun::exit()
{
    post(WorkerExit {});
}

void FakeRecognizerRun::post(WorkerMessage message)
{
    if (std::holds_alternative<WorkerExit>(message))
        m_exited = true;
    m_replies->post(std::move(message));
}

void FakeRecognizerRun::onStop()
{
    ++m_stopRequests;
    if (answerStop && !m_exited)
        stopped();
}

void FakeRecognizerLauncher::start(const RecognizerStartRequest& request, std::shared_ptr<WorkerReplies> replies)
{
    if (failStart)
        throw std::runtime_error(failStart->toStdString());
    if (failStartWith)
        throw std::system_error(*failStartWith, "thread");
    auto run = std::make_shared<FakeRecognizerRun>(request, std::move(replies));
    run->answerStop = answerStop;
    m_runs.push_back(run);
    if (autoReady)
        run->ready();
    if (onStart)
        onStart(*run);
}

FakeRecognizerRun& FakeRecognizerLauncher::lastRun() const
{
    if (m_runs.empty())
        throw std::logic_error("no recognition run was started");
    return *m_runs.back();
}

} // namespace vantrel::sources::testing
