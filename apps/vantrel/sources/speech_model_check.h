#pragma once

#include "media/setup/speech_model.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sources {

// Checks, from the files alone and without running them, everything sherpa-onnx's NeMo
// transducer loader reads and ends the whole process over when it is missing: the encoder's
// metadata, the tokens file with <blk> last, and a joiner output of fixed length vocab_size + 1;
// and that each of the three ONNX files reads as a model (a file cut short does not).
// Throws SpeechFailure "Модель распознавания не подходит: <что не так>".
void checkSpeechModel(const media::SpeechModelPaths& model);

namespace Internal {

// The metadata_props of an ONNX model file, read by walking the top-level protobuf fields and
// seeking past the graph; the first value of a repeated key wins. Throws SpeechFailure when the
// file is not readable as a model.
std::map<std::string, std::string> onnxMetadata(const QString& path);

// The dimensions of the graph's first output: a number for a fixed dimension, none for a
// symbolic or missing one. Empty when the output has no shape. Throws like onnxMetadata.
std::vector<std::optional<long long>> onnxFirstOutputShape(const QString& path);

} // namespace Internal

} // namespace vantrel::sources
