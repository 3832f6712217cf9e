#include "sources/speech_libraries.h"

namespace vantrel::sources::Internal {

QString onnxRuntimeFileName()
{
    return QStringLiteral("onnxruntime.dll");
}

QString sherpaOnnxFileName()
{
    return QStringLiteral("sherpa-onnx-c-api.dll");
}

// LoadLibrary with a bare name searches the program's folder first.
QStringList sherpaOnnxDefaultCandidates(const QString&)
{
    return {sherpaOnnxFileName()};
}

} // namespace vantrel::sources::Internal
