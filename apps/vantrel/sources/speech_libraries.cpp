/*
 * Loads the speech recognition libraries at run time and hands out a table of their functions.
 * ONNX Runtime goes first, if its file is in the folder, because sherpa-onnx has to bind to that
 * copy; then sherpa-onnx is loaded, its functions are resolved and its version is compared with
 * the expected one. A failure on this path becomes a SpeechFailure for the user, while the system
 * loader's own words go to the log. Only the version of ONNX Runtime may stay unknown.
 */
#include "sources/speech_libraries.h"

#include "sources/speech_failure.h"

#include "diagnostics/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>

namespace vantrel::sources {

namespace {

using Internal::SherpaOnnxApi;

// The function type is taken from the slot, so the cast follows the declaration in SherpaOnnxApi.
// Nothing compares that declaration with the library's real signature; the two must be kept equal
// by hand.
template <typename Fn>
void bind(QLibrary& library, Fn*& slot, const char* name)
{
    slot = reinterpret_cast<Fn*>(library.resolve(name));
    if (!slot)
        throw SpeechFailure(QStringLiteral("В библиотеке распознавания речи нет функции %1 (%2)")
                                .arg(QLatin1String(name), library.fileName()));
}

// Any missing function throws, so a table that is returned has every slot filled and callers need
// no null checks.
SherpaOnnxApi bindSherpaOnnx(QLibrary& library)
{
    SherpaOnnxApi api;
    bind(library, api.versionText, "SherpaOnnxGetVersionStr");
    bind(library, api.createRecognizer, "SherpaOnnxCreateOfflineRecognizer");
    bind(library, api.destroyRecognizer, "SherpaOnnxDestroyOfflineRecognizer");
    bind(library, api.createStream, "SherpaOnnxCreateOfflineStream");
    bind(library, api.destroyStream, "SherpaOnnxDestroyOfflineStream");
    bind(library, api.acceptWaveform, "SherpaOnnxAcceptWaveformOffline");
    bind(library, api.decodeStream, "SherpaOnnxDecodeOfflineStream");
    bind(library, api.resultJson, "SherpaOnnxGetOfflineStreamResultAsJson");
    bind(library, api.destroyResultJson, "SherpaOnnxDestroyOfflineStreamResultJson");
    return api;
}

// The system loader's own words (English on Linux) go to the log; the user is told what to do.
QString notLoaded(const QLibrary& library)
{
    // Logged for every failed candidate, because loadFirst passes on only the last error.
    diagnostics::logWarn(QStringLiteral("speech.run"), QStringLiteral("Библиотека не загрузилась"),
                         diagnostics::LogData {{"path", library.fileName()}, {"error", library.errorString()}});
    // Begins in lower case, as both callers put it after a colon.
    return QStringLiteral("файл %1 повреждён, не подходит к этой системе или ему не хватает других библиотек "
                          "программы. Поставьте программу заново.")
        .arg(QFileInfo(library.fileName()).fileName());
}

// The first candidate that loads; an absolute path that does not exist is not tried.
void loadFirst(QLibrary& library, const QStringList& candidates)
{
    QString error;
    for (const QString& candidate : candidates) {
        // A bare name is left to the system loader, which searches its own paths, so its existence
        // cannot be tested here.
        if (QFileInfo(candidate).isAbsolute() && !QFileInfo::exists(candidate))
            continue;
        library.setFileName(candidate);
        if (library.load())
            return;
        error = notLoaded(library);
    }
    // Still empty only when no load was tried: each candidate was an absolute path to a missing
    // file. The message names the first one; value(0) also copes with an empty list.
    if (error.isEmpty())
        error = QStringLiteral("нет файла %1").arg(candidates.value(0));
    throw SpeechFailure(QStringLiteral("Библиотека распознавания речи не загрузилась: %1").arg(error));
}

} // namespace

// The version is for information only, so each failure, including an exception, gives none instead
// of stopping recognition.
std::optional<QString> readOrtVersion(QLibrary& library)
{
    using GetApiBase = const Internal::ort::ApiBase* (*)();
    const auto getApiBase = reinterpret_cast<GetApiBase>(library.resolve("OrtGetApiBase"));
    if (!getApiBase)
        return std::nullopt;
    try {
        const Internal::ort::ApiBase* base = getApiBase();
        if (!base || !base->getVersionString)
            return std::nullopt;
        const char* text = base->getVersionString();
        if (!text)
            return std::nullopt;
        // Reads at most 64 characters, even if the text has no terminator within them.
        const size_t length = strnlen(text, 64);
        return QString::fromLatin1(text, qsizetype(length));
    } catch (...) {
        return std::nullopt;
    }
}

SpeechNativeLibraries loadSpeechNativeLibraries(const std::optional<QString>& folder)
{
    const QString libraryFolder = folder ? *folder : QCoreApplication::applicationDirPath();
    SpeechNativeLibraries result;

    const QString ortPath = QDir(libraryFolder).filePath(Internal::onnxRuntimeFileName());
    // A missing file is no error here: the version stays unknown and sherpa-onnx has to find the
    // engine by itself.
    if (QFileInfo::exists(ortPath)) {
        // QLibrary does not unload in its destructor, so the engine stays in memory after this
        // local ends; the same holds for sherpa below, whose function pointers are returned.
        QLibrary ort(ortPath);
        // Global, so that sherpa-onnx binds to this engine and not to another one on the search path.
        ort.setLoadHints(QLibrary::ExportExternalSymbolsHint);
        if (!ort.load())
            throw SpeechFailure(QStringLiteral("ONNX Runtime не загрузилась: %1").arg(notLoaded(ort)));
        result.ortVersion = readOrtVersion(ort);
    }

    QLibrary sherpa;
    // A given folder is the only place searched, with no fallback to the default candidates, so
    // another copy cannot be picked up unnoticed.
    loadFirst(sherpa, folder ? QStringList {QDir(*folder).filePath(Internal::sherpaOnnxFileName())}
                             : Internal::sherpaOnnxDefaultCandidates(libraryFolder));
    result.api = bindSherpaOnnx(sherpa);

    const char* version = Internal::guardedCall(
        "SherpaOnnxGetVersionStr", QStringLiteral("Библиотека распознавания речи не ответила. Поставьте программу заново."),
        [&] { return result.api.versionText(); });
    const QString versionText = version ? QString::fromUtf8(version) : QString();
    // The match must be exact, because the config structures are declared by hand for one version
    // and another could lay them out differently. It is checked before any of those structures is
    // passed.
    if (versionText != QLatin1String(kSherpaOnnxVersion))
        throw SpeechFailure(QStringLiteral("Библиотека распознавания речи версии «%1», а нужна %2")
                                .arg(versionText, QLatin1String(kSherpaOnnxVersion)));
    return result;
}

} // namespace vantrel::sources
