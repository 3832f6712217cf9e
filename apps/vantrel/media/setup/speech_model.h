#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vantrel::media {

// A located speech model; all full paths.
struct SpeechModelPaths {
    QString dir;
    QString encoder;
    QString decoder;
    QString joiner;
    QString tokens;

    friend bool operator==(const SpeechModelPaths&, const SpeechModelPaths&) = default;
};

// The folder an installed model lies in, below the models folder.
inline constexpr const char* kSpeechModelSubfolder = "sherpa-onnx-nemo-transducer-giga-am-v2-russian-2025-04-19";

// <root>/user/models.
QString modelsDir();

// The model in the folder itself or else in its kSpeechModelSubfolder: encoder, decoder and joiner
// (".int8.onnx" before ".onnx") and tokens.txt. None when neither has all four.
std::optional<SpeechModelPaths> findModelFiles(const QString& folder);

// The model of the stored folder (vantrel.speech_model_dir) when it still holds one, else the
// installed one under modelsDir().
std::optional<SpeechModelPaths> findSpeechModel();

// The recogniser's own check of a model's files, made from the files alone; throws an exception
// whose text is the Russian reason when they would not load. The recogniser lies above this
// folder, so the application hands its check in at start; none until then.
using SpeechModelCheck = std::function<void(const SpeechModelPaths&)>;
void setSpeechModelCheck(SpeechModelCheck check);
SpeechModelCheck speechModelCheck();

// Runs the check (none passes everything); a refusal is thrown as SetupError with its reason.
void runSpeechModelCheck(const SpeechModelCheck& check, const SpeechModelPaths& model);

// Stores the folder itself when findModelFiles finds a model there that passes speechModelCheck.
// None, and nothing stored, when the folder holds no model; a model the check refuses throws its
// SetupError and the stored folder stays as it was.
std::optional<SpeechModelPaths> setSpeechModelFolder(const QString& folder);

} // namespace vantrel::media
