/*
 * Builds the argument list AudioReader starts ffmpeg with; ffmpeg's standard error carries errors
 * only, and those lines end up in failure messages.
 */
#include "sources/speech_pcm_args.h"

#include "media/tools/media_tools.h"

namespace vantrel::sources {

QStringList ffmpegPcmArgs16k(const QString& video, int audioOrdinal, double startAt)
{
    QStringList args {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error")};
    if (startAt > 0)
        args << QStringLiteral("-ss") << QString::number(startAt, 'f', 3);
    // The stream index counts from 0, so ordinal 1 becomes 0:a:0. first_pts=0 fills a late start
    // with silence, which keeps sample positions in step with track time.
    args << QStringLiteral("-i") << media::toolFileArgument(video) << QStringLiteral("-map")
         << QStringLiteral("0:a:%1").arg(audioOrdinal - 1) << QStringLiteral("-vn") << QStringLiteral("-af")
         << QStringLiteral("aresample=async=1:first_pts=0") << QStringLiteral("-ac") << QStringLiteral("1")
         << QStringLiteral("-ar") << QStringLiteral("16000") << QStringLiteral("-f") << QStringLiteral("f32le")
         << QStringLiteral("pipe:1");
    return args;
}

} // namespace vantrel::sources
