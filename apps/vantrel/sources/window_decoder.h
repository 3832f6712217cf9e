#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel::sources {

struct RecognizerStartRequest;

// Recognises one window at a time for the worker. Throws SpeechFailure.
class WindowDecoder
{
public:
    struct Tokens {
        std::vector<QString> tokens;
        std::vector<double> times; // seconds from the window's start
    };
    virtual ~WindowDecoder() = default;
    virtual Tokens decode(const std::vector<float>& samples) = 0;
};

// The decoder of one run together with the ONNX Runtime version text for "ready".
struct WindowDecoderSetup {
    std::unique_ptr<WindowDecoder> decoder;
    std::optional<QString> ortVersion;
};

// Makes the run's decoder: everything of the worker's "init" stage. Throws.
using WindowDecoderFactory = std::function<WindowDecoderSetup(const RecognizerStartRequest&)>;

// The real one: the native libraries of the request's folder, the model checked, one sherpa-onnx
// offline recognizer for the run.
WindowDecoderSetup makeSherpaWindowDecoder(const RecognizerStartRequest& request);

} // namespace vantrel::sources
