#pragma once

#include "sources/sherpa_onnx_abi.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QLibrary;

namespace vantrel::sources {

// The sherpa-onnx release the declarations in sherpa_onnx_abi.h describe.
inline constexpr const char* kSherpaOnnxVersion = "1.13.8";

namespace Internal {

// Every function of sherpa-onnx's C interface that recognition calls.
struct SherpaOnnxApi {
    const char* (*versionText)() = nullptr;
    const sherpa::Recognizer* (*createRecognizer)(const sherpa::RecognizerConfig*) = nullptr;
    void (*destroyRecognizer)(const sherpa::Recognizer*) = nullptr;
    const sherpa::Stream* (*createStream)(const sherpa::Recognizer*) = nullptr;
    void (*destroyStream)(const sherpa::Stream*) = nullptr;
    void (*acceptWaveform)(const sherpa::Stream*, int32_t sampleRate, const float* samples, int32_t count) = nullptr;
    void (*decodeStream)(const sherpa::Recognizer*, const sherpa::Stream*) = nullptr;
    const char* (*resultJson)(const sherpa::Stream*) = nullptr;
    void (*destroyResultJson)(const char*) = nullptr;
};

// Platform file names (speech_library_files_*.cpp).
QString onnxRuntimeFileName();
QString sherpaOnnxFileName();
// Where sherpa-onnx is looked for when no folder is given, in order: the program's own folder
// where the system's search would not look there, then the bare name.
QStringList sherpaOnnxDefaultCandidates(const QString& programFolder);

} // namespace Internal

struct SpeechNativeLibraries {
    Internal::SherpaOnnxApi api;
    std::optional<QString> ortVersion; // only when ONNX Runtime was loaded from the library folder
};

// Loads ONNX Runtime from the folder (the given one, else the program's) when it lies there,
// with its symbols global so sherpa-onnx binds to it, then binds sherpa-onnx from the given
// folder, else by name, and checks its version. Libraries stay loaded for the life of the
// process. Throws SpeechFailure.
SpeechNativeLibraries loadSpeechNativeLibraries(const std::optional<QString>& folder);

// ONNX Runtime's version text through OrtGetApiBase, at most 64 bytes; none on any failure.
std::optional<QString> readOrtVersion(QLibrary& library);

} // namespace vantrel::sources
