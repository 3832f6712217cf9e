/*
 * Supplies the fixed descriptions of ffmpeg and the speech model and the Russian sentences that
 * tell the user how to get them. Each description is a function-local static, built on first call
 * and shared by const reference. The sentences depend on what the component's own predicates
 * allow, so a text never offers a download that cannot be checked.
 */
#include "media/setup/setup_component.h"

#include "media/tools/tool_platform.h"
#include "setup_build_settings.h"

namespace vantrel::media {

const SetupComponent& ffmpegComponent()
{
    // The values are matched to SetupComponent's fields by position alone. Most neighbours are
    // QStrings, so swapping two of them still compiles and puts the wrong text in a field.
    static const SetupComponent component{
        QStringLiteral("ffmpeg-9.0.2-essentials"),
        QStringLiteral(VANTREL_FFMPEG_TITLE),
        QStringLiteral(VANTREL_FFMPEG_URL),
        QStringLiteral("ffmpeg-9.0.2-essentials_build.zip"),
        std::int64_t{VANTREL_FFMPEG_SIZE},
        QStringLiteral(VANTREL_FFMPEG_SHA256),
        QStringLiteral("GPL v3 (ffmpeg с libx264)"),
        QStringLiteral(VANTREL_FFMPEG_SOURCE_NOTE),
        FetchKind::ffmpegZip,
        QStringLiteral("ffmpeg-9.0.2"),
        platform::ffmpegFromSystemPackages() ? QString::fromUtf8(platform::installHint()) : QString(),
    };
    return component;
}

const SetupComponent& speechModelComponent()
{
    // The folder name here must equal kSpeechModelSubfolder, because findModelFiles looks for an
    // installed model under that name.
    static const SetupComponent component{
        QStringLiteral("gigaam-v2-ru"),
        QStringLiteral("Модель распознавания GigaAM v2 (русский)"),
        QStringLiteral(VANTREL_MODEL_URL),
        QStringLiteral("sherpa-onnx-nemo-transducer-giga-am-v2-russian-2025-04-19.tar.bz2"),
        std::int64_t{VANTREL_MODEL_SIZE},
        QStringLiteral(VANTREL_MODEL_SHA256),
        QStringLiteral("MIT"),
        QStringLiteral(VANTREL_MODEL_SOURCE_NOTE),
        FetchKind::modelTarBz2,
        QStringLiteral("sherpa-onnx-nemo-transducer-giga-am-v2-russian-2025-04-19"),
        QString(),
    };
    return component;
}

QString unverifiableNote()
{
    return QStringLiteral("В этой сборке нет контрольной суммы архива: скачайте его сами и поставьте из файла или "
                          "укажите папку.");
}

QString systemPackagesNote(const SetupComponent& component)
{
    return QStringLiteral("Поставьте ffmpeg из пакетов системы (%1): тогда он найдётся по PATH. Или укажите папку, "
                          "где лежат ffmpeg и ffprobe.")
        .arg(component.systemPackages);
}

QString setupOffer(const SetupComponent& component, const QString& pronoun)
{
    // This test comes first: where the system's packages provide the component, its archive is not
    // offered even if size and digest are known.
    if (!component.offersArchive())
        return QStringLiteral("можно указать ") + pronoun + QStringLiteral(" папку.");
    if (!component.verifiable())
        return pronoun + QStringLiteral(" можно поставить из файла или указать папку.");
    return pronoun + QStringLiteral(" можно скачать, поставить из файла или указать папку.");
}

} // namespace vantrel::media
