#include "sources/speech_worker.h"

#include "sources/speech_worker_run.h"

#include <QThread>

namespace vantrel::sources {

namespace Internal {

namespace {

// Each run on a thread of its own that deletes itself when the run has ended. A run still going
// when the program exits is simply cut off; its ffmpeg then ends on a broken pipe.
class ThreadLauncher final : public RecognizerLauncher
{
public:
    explicit ThreadLauncher(WindowDecoderFactory makeDecoder)
        : m_makeDecoder(std::move(makeDecoder))
    {
    }

    void start(const RecognizerStartRequest& request, std::shared_ptr<WorkerReplies> replies) override
    {
        QThread* thread = QThread::create([request, replies, makeDecoder = m_makeDecoder] {
            try {
                speechWorkerMain(request, *replies, makeDecoder);
            } catch (...) {
                // speechWorkerMain reports its failures; nothing may escape the thread.
            }
            replies->post(WorkerExit {});
        });
        thread->setObjectName(QStringLiteral("speech-worker"));
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }

private:
    WindowDecoderFactory m_makeDecoder;
};

} // namespace

std::shared_ptr<RecognizerLauncher> speechRecognizerLauncher(WindowDecoderFactory makeDecoder)
{
    return std::make_shared<ThreadLauncher>(std::move(makeDecoder));
}

} // namespace Internal

std::shared_ptr<RecognizerLauncher> speechRecognizerLauncher()
{
    static const auto launcher = Internal::speechRecognizerLauncher(makeSherpaWindowDecoder);
    return launcher;
}

} // namespace vantrel::sources
