#pragma once

#include <cstdint>

// The part of sherpa-onnx's C interface (version 1.13.8) that recognition uses, declared here:
// the npm packages ship the libraries without a header. The layout is a fact of the library's
// ABI, so every member stands in the library's order, including those of model families we
// never set; always zero-fill a config before setting the few members we use.
namespace vantrel::sources::Internal::sherpa {

struct FeatureConfig {
    int32_t sampleRate;
    int32_t featureDim;
};

struct OnePath { const char* path; };

struct TransducerFiles {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct WhisperConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tailPaddings;
    int32_t tokenTimestamps;
    int32_t segmentTimestamps;
};

struct SenseVoiceConfig {
    const char* model;
    const char* language;
    int32_t useItn;
};

struct MoonshineConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncachedDecoder;
    const char* cachedDecoder;
    const char* mergedDecoder;
};

struct TwoPaths { const char* a; const char* b; };

struct CanaryConfig {
    const char* encoder;
    const char* decoder;
    const char* sourceLanguage;
    const char* targetLanguage;
    int32_t punctuation;
};

struct FunAsrNanoConfig {
    const char* encoderAdaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* systemPrompt;
    const char* userPrompt;
    int32_t maxNewTokens;
    float temperature;
    float topP;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

struct Qwen3AsrConfig {
    const char* convFrontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t maxTotalLength;
    int32_t maxNewTokens;
    float temperature;
    float topP;
    int32_t seed;
    const char* hotwords;
};

struct CohereConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t punctuation;
    int32_t itn;
};

struct ModelConfig {
    TransducerFiles transducer;
    OnePath paraformer;
    OnePath nemoCtc;
    WhisperConfig whisper;
    OnePath tdnn;
    const char* tokens;
    int32_t numThreads;
    int32_t debug;
    const char* provider;
    const char* modelType;
    const char* modelingUnit;
    const char* bpeVocab;
    const char* telespeechCtc;
    SenseVoiceConfig senseVoice;
    MoonshineConfig moonshine;
    TwoPaths fireRedAsr;
    OnePath dolphin;
    OnePath zipformerCtc;
    CanaryConfig canary;
    OnePath wenetCtc;
    OnePath omnilingual;
    OnePath medAsr;
    FunAsrNanoConfig funAsrNano;
    OnePath fireRedAsrCtc;
    Qwen3AsrConfig qwen3Asr;
    CohereConfig cohere;
};

struct LanguageModelConfig {
    const char* model;
    float scale;
};

struct HomophoneConfig {
    const char* unused;
    const char* lexicon;
    const char* ruleFsts;
};

struct RecognizerConfig {
    FeatureConfig features;
    ModelConfig model;
    LanguageModelConfig languageModel;
    const char* decodingMethod;
    int32_t maxActivePaths;
    const char* hotwordsFile;
    float hotwordsScore;
    const char* ruleFsts;
    const char* ruleFars;
    float blankPenalty;
    HomophoneConfig homophones;
};

struct Recognizer;
struct Stream;

} // namespace vantrel::sources::Internal::sherpa

// ONNX Runtime's entry point: a table whose second member returns the version text.
namespace vantrel::sources::Internal::ort {

struct ApiBase {
    const void* (*getApi)(uint32_t version);
    const char* (*getVersionString)();
};

} // namespace vantrel::sources::Internal::ort
