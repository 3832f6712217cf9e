#include "sources/speech_worker.h"

#include <stdexcept>

namespace vantrel::sources {

namespace {

// Stands in until the sherpa-onnx worker is built in: every start fails at once.
class UnavailableLauncher final : public RecognizerLauncher
{
public:
    void start(const RecognizerStartRequest&, std::shared_ptr<WorkerReplies>) override
    {
        throw std::runtime_error("распознавание речи в этой сборке недоступно");
    }
};

} // namespace

std::shared_ptr<RecognizerLauncher> speechRecognizerLauncher()
{
    static const auto launcher = std::make_shared<UnavailableLauncher>();
    return launcher;
}

} // namespace vantrel::sources
