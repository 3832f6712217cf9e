#include "sources/speech_libraries.h"

namespace vantrel::sources::Internal {

QString onnxRuntimeFileName()
{
    return QStringLiteral("libonnxruntime.so");
}

QString sherpaOnnxFileName()
{
    return QStringLiteral("libsherpa-onnx-c-api.so");
}

// dlopen with a bare name never searches the program's folder.
QStringList sherpaOnnxDefaultCandidates(const QString& programFolder)
{
    return {programFolder + QLatin1Char('/') + sherpaOnnxFileName(), sherpaOnnxFileName()};
}

} // namespace vantrel::sources::Internal
