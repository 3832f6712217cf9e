#include "media/peaks/pcm_args.h"

#include "media/peaks/bucket_peaks.h"
#include "media/tools/media_tools.h"

namespace vantrel::media {

QStringList ffmpegPcmArgs8k(const QString& videoPath, int audioOrdinal, int bucket)
{
    QStringList args {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error")};
    if (bucket > 0)
        args << QStringLiteral("-ss") << QString::number(double(bucket) * kBucketSeconds, 'f', 3);
    args << QStringLiteral("-t") << QString::number(double(kBucketSeconds), 'f', 3)
         << QStringLiteral("-i") << toolFileArgument(videoPath)
         << QStringLiteral("-map") << QStringLiteral("0:a:%1").arg(audioOrdinal - 1)
         << QStringLiteral("-vn") << QStringLiteral("-af") << QStringLiteral("aresample=async=1:first_pts=0")
         << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar") << QString::number(kPcmSampleRate)
         << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("pipe:1");
    return args;
}

} // namespace vantrel::media
