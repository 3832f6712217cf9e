/*
 * Locates the speech model's files, remembers a folder chosen for it and holds the check that a
 * chosen model must pass. Look-ups test only that the files exist; the check runs when a folder is
 * being set, not in findSpeechModel().
 */
#include "media/setup/speech_model.h"

#include "media/setup/setup_component.h"

#include "foundation/app_root.h"
#include "foundation/device_prefs.h"
#include "foundation/preferences.h"

#include <QDir>
#include <QFileInfo>

namespace vantrel::media {

namespace {

std::optional<QString> firstFile(const QDir& dir, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile())
            return QDir::toNativeSeparators(path);
    }
    return std::nullopt;
}

// Each part is chosen on its own, so an int8 encoder may be paired with a plain decoder.
std::optional<SpeechModelPaths> modelIn(const QString& folder)
{
    const QDir dir(folder);
    const auto encoder = firstFile(dir, {"encoder.int8.onnx", "encoder.onnx"});
    const auto decoder = firstFile(dir, {"decoder.int8.onnx", "decoder.onnx"});
    const auto joiner = firstFile(dir, {"joiner.int8.onnx", "joiner.onnx"});
    const auto tokens = firstFile(dir, {"tokens.txt"});
    if (!encoder || !decoder || !joiner || !tokens)
        return std::nullopt;
    return SpeechModelPaths{QDir::toNativeSeparators(folder), *encoder, *decoder, *joiner, *tokens};
}

QString key() { return QString::fromLatin1(foundation::kSpeechModelDirKey); }

SpeechModelCheck& registeredCheck()
{
    static SpeechModelCheck check;
    return check;
}

} // namespace

QString modelsDir()
{
    return QDir::toNativeSeparators(QDir(foundation::AppRoot::userDir()).filePath(QStringLiteral("models")));
}

std::optional<SpeechModelPaths> findModelFiles(const QString& folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    if (auto paths = modelIn(folder))
        return paths;
    return modelIn(QDir(folder).filePath(QString::fromLatin1(kSpeechModelSubfolder)));
}

std::optional<SpeechModelPaths> findSpeechModel()
{
    const std::optional<QString> stored = foundation::Preferences::instance().getString(key());
    // A stored folder that no longer holds a model is passed over but stays in the preferences, so
    // it counts again once its files are back.
    if (stored && !stored->isEmpty())
        if (auto paths = findModelFiles(*stored))
            return paths;
    return findModelFiles(modelsDir());
}

void setSpeechModelCheck(SpeechModelCheck check) { registeredCheck() = std::move(check); }

SpeechModelCheck speechModelCheck() { return registeredCheck(); }

void runSpeechModelCheck(const SpeechModelCheck& check, const SpeechModelPaths& model)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (!check)
        return;
    try {
        check(model);
    } catch (const SetupError&) {
        throw;
    } catch (const std::exception& e) {
        throw SetupError(QString::fromUtf8(e.what()));
    }
}

std::optional<SpeechModelPaths> setSpeechModelFolder(const QString& folder)
{
    auto paths = findModelFiles(folder);
    if (!paths)
        return paths;
    runSpeechModelCheck(speechModelCheck(), *paths);
    // Stores the folder as given, even if the model lay in its subfolder; findSpeechModel()
    // repeats the same two-step search from there.
    foundation::Preferences::instance().setString(key(), folder);
    return paths;
}

} // namespace vantrel::media
