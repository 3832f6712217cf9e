/*
 * Recognizes speech in one window of samples at a time through sherpa-onnx's C interface and
 * returns the tokens with their times. The constructor checks the model files and creates one
 * recognizer, which every decode reuses with a new stream of its own. Creation and decoding call
 * the library through guardedCall, so an exception from it ends as a SpeechFailure carrying the
 * advice to install the model again. The libraries are loaded before the decoder is built, because
 * its constructor already calls into them.
 */
#include "sources/window_decoder.h"

#include "sources/sample_chunker.h"
#include "sources/speech_failure.h"
#include "sources/speech_libraries.h"
#include "sources/speech_model_check.h"
#include "sources/speech_worker.h"

#include "diagnostics/outside_json.h"

#include <QDir>
#include <QScopeGuard>

#include <nlohmann/json.hpp>

#include <cstring>

namespace vantrel::sources {

namespace {

using Internal::guardedCall;
using Internal::SherpaOnnxApi;

// What the user can do about a model whose files fail: the folder it was taken from, and where to
// put it in again.
QString reinstallAdvice(const media::SpeechModelPaths& model)
{
    return QStringLiteral("Папка модели: «%1». Поставьте модель заново в окне «Подготовка».")
        .arg(QDir::toNativeSeparators(model.dir));
}

// ONNX Runtime's and sherpa-onnx's own words are English and name their internals: the log
// keeps them.
QString modelFailure(const media::SpeechModelPaths& model)
{
    return QStringLiteral("Файлы модели распознавания не загружаются. ") + reinstallAdvice(model);
}

// A run's model is the stored folder's, checked when it was chosen or installed; files that fail
// the check now were changed since.
void checkRunModel(const media::SpeechModelPaths& model)
{
    try {
        checkSpeechModel(model);
    } catch (const SpeechFailure& refused) {
        // The advice is joined after a full stop, so the check's message is expected to end
        // without one; its detail is passed on unchanged for the log.
        throw SpeechFailure(refused.message() + QStringLiteral(". ") + reinstallAdvice(model), refused.detail());
    }
}

// Owns the recognizer from the constructor to the destructor; a stream and its result live only
// within one decode.
class SherpaWindowDecoder final : public WindowDecoder
{
public:
    SherpaWindowDecoder(const SherpaOnnxApi& api, const RecognizerStartRequest& request)
        : m_api(api)
        , m_failure(modelFailure(request.model))
    {
        // Comes before the first native call, so a bad file is reported by the check and not by
        // the library's general failure.
        checkRunModel(request.model);

        // The config holds bare pointers into these byte arrays, so they must live until
        // createRecognizer returns. Taking constData() of a temporary would leave the pointers
        // dangling.
        const QByteArray encoder = request.model.encoder.toUtf8();
        const QByteArray decoder = request.model.decoder.toUtf8();
        const QByteArray joiner = request.model.joiner.toUtf8();
        const QByteArray tokens = request.model.tokens.toUtf8();
        const QByteArray modelType = request.modelType.toUtf8();

        Internal::sherpa::RecognizerConfig config;
        std::memset(&config, 0, sizeof config);
        // The same constant sets the chunker's window length and goes to acceptWaveform; all three
        // must agree.
        config.features.sampleRate = kSpeechSampleRate;
        config.features.featureDim = 80;
        config.model.transducer.encoder = encoder.constData();
        config.model.transducer.decoder = decoder.constData();
        config.model.transducer.joiner = joiner.constData();
        config.model.tokens = tokens.constData();
        config.model.numThreads = request.threads;
        config.model.debug = 0;
        config.model.provider = "cpu";
        config.model.modelType = modelType.constData();
        config.languageModel.scale = 1.0f;
        config.decodingMethod = "greedy_search";
        config.maxActivePaths = 4;
        config.hotwordsScore = 1.5f;
        config.blankPenalty = 0.0f;

        m_recognizer = guardedCall("SherpaOnnxCreateOfflineRecognizer", m_failure,
                                   [&] { return m_api.createRecognizer(&config); });
        // The library can also refuse by returning null without an exception, which guardedCall
        // lets through.
        if (!m_recognizer)
            throw SpeechFailure(QStringLiteral("Распознаватель речи не создан: sherpa-onnx отверг настройки модели"));
    }

    // Runs only when the constructor finished, so the recognizer is not null here. An exception
    // leaving a destructor would end the program, hence the catch.
    ~SherpaWindowDecoder() override
    {
        try {
            m_api.destroyRecognizer(m_recognizer);
        } catch (...) {
            // Nothing more can be done about a recognizer that fails to go away.
        }
    }

    // The order is fixed: create a stream, hand it all samples, decode, then fetch the result.
    // Nothing carries over to the next window except the recognizer.
    Tokens decode(const std::vector<float>& samples) override
    {
        const Internal::sherpa::Stream* stream =
            guardedCall("SherpaOnnxCreateOfflineStream", m_failure, [&] { return m_api.createStream(m_recognizer); });
        if (!stream)
            throw SpeechFailure(QStringLiteral("sherpa-onnx не создал поток распознавания"));
        // Set up after the null check, so there is always a stream to release, also when a later
        // step throws.
        const auto release = qScopeGuard([&] {
            try {
                m_api.destroyStream(stream);
            } catch (...) {
            }
        });

        guardedCall("SherpaOnnxAcceptWaveformOffline", m_failure, [&] {
            // The length is narrowed to 32 bits; a full SampleChunker window has 20 * 16000 =
            // 320,000 samples, far below that limit.
            m_api.acceptWaveform(stream, kSpeechSampleRate, samples.data(), int32_t(samples.size()));
        });
        guardedCall("SherpaOnnxDecodeOfflineStream", m_failure, [&] { m_api.decodeStream(m_recognizer, stream); });
        const char* json = guardedCall("SherpaOnnxGetOfflineStreamResultAsJson", m_failure,
                                       [&] { return m_api.resultJson(stream); });
        if (!json)
            throw SpeechFailure(QStringLiteral("sherpa-onnx не выдал результат окна"));
        // Declared after the stream's guard and therefore run before it: the text is freed first,
        // then the stream. Both run after parse has copied what it needs.
        const auto freeJson = qScopeGuard([&] {
            try {
                m_api.destroyResultJson(json);
            } catch (...) {
            }
        });
        return parse(json);
    }

private:
    // Requires a "tokens" array but not "timestamps"; without the latter the times stay empty, so
    // a caller cannot count on one time per token.
    static Tokens parse(const char* text)
    {
        const auto json = diagnostics::parseOutsideJsonOrDiscarded(text ? std::string_view(text) : std::string_view());
        Tokens result;
        const auto tokens = json.is_object() ? json.find("tokens") : json.end();
        const auto times = json.is_object() ? json.find("timestamps") : json.end();
        // Only the first 200 characters of the answer go into the detail, to keep the log entry
        // short.
        if (json.is_discarded() || tokens == json.end() || !tokens->is_array())
            throw SpeechFailure(QStringLiteral("Результат sherpa-onnx не разобран"), QString::fromUtf8(text).left(200));
        // A token that is not a string becomes an empty entry instead of being skipped, so later
        // tokens keep their index: three elements with a number in the middle still give three
        // tokens, and the third still pairs with the third time.
        for (const auto& token : *tokens)
            result.tokens.push_back(token.is_string() ? QString::fromStdString(token.get<std::string>()) : QString());
        if (times != json.end() && times->is_array())
            for (const auto& time : *times)
                result.times.push_back(time.is_number() ? time.get<double>() : 0.0);
        return result;
    }

    // A copy, because the table comes from a local variable of makeSherpaWindowDecoder that is
    // gone once the decoder is in use.
    SherpaOnnxApi m_api;
    QString m_failure;
    const Internal::sherpa::Recognizer* m_recognizer = nullptr;
};

} // namespace

WindowDecoderSetup makeSherpaWindowDecoder(const RecognizerStartRequest& request)
{
    const SpeechNativeLibraries libraries = loadSpeechNativeLibraries(request.libraryFolder);
    WindowDecoderSetup setup;
    setup.decoder = std::make_unique<SherpaWindowDecoder>(libraries.api, request);
    setup.ortVersion = libraries.ortVersion;
    return setup;
}

} // namespace vantrel::sources
