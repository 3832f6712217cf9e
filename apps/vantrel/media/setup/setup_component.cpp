#include "media/setup/setup_component.h"

#include "media/tools/tool_platform.h"
#include "setup_build_settings.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QStorageInfo>

namespace vantrel::media {

const SetupComponent& ffmpegComponent()
{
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
    if (!component.offersArchive())
        return QStringLiteral("можно указать ") + pronoun + QStringLiteral(" папку.");
    if (!component.verifiable())
        return pronoun + QStringLiteral(" можно поставить из файла или указать папку.");
    return pronoun + QStringLiteral(" можно скачать, поставить из файла или указать папку.");
}

namespace Internal {

QString writeFailureReason(const QFileDevice& file)
{
    const QString folder = QFileInfo(file.fileName()).path();
    const QStorageInfo disk(folder);
    // Less than a block of the unpackers' left: the write failed for want of room.
    if (file.error() == QFileDevice::ResourceError || (disk.isValid() && disk.bytesAvailable() < (qint64{1} << 20)))
        return QStringLiteral("на диске нет места");
    if (disk.isValid() && disk.isReadOnly())
        return QStringLiteral("диск только для чтения");
    if (!QFileInfo(folder).isWritable())
        return QStringLiteral("нет доступа к папке");
    return QStringLiteral("система не даёт записать файл");
}

QString readFailureReason(const QFileDevice& file)
{
    const QFileInfo info(file.fileName());
    if (!info.exists())
        return QStringLiteral("файла нет");
    if (info.isDir())
        return QStringLiteral("это папка");
    if (!info.isReadable())
        return QStringLiteral("нет доступа");
    return QStringLiteral("система не даёт его прочитать");
}

} // namespace Internal

} // namespace vantrel::media
