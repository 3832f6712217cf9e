#include "output/clip_check.h"

#include "diagnostics/outside_json.h"
#include "media/tools/tool_run.h"
#include "output/cut_args.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vantrel::output {

namespace {

// A fast cut starts at the key frame before the clip and may run longer; an exact one may lose
// a frame or an audio block at either end. Only a file clearly shorter than planned is refused.
double shortfallAllowed(double planned)
{
    return std::max(0.5, planned * 0.1);
}

} // namespace

ClipExpectation ClipExpectation::of(const CutSource& source, const PlannedCut& plan)
{
    return {source.width.has_value(), plan.from, plan.to, source.duration};
}

std::optional<QString> clipFileProblem(const ClipExpectation& expected, const media::MediaProbe& written)
{
    // Past the video's end ffmpeg still writes a file: empty, or the last key frame's stretch.
    if (expected.sourceDuration && expected.from >= *expected.sourceDuration)
        return QStringLiteral("клип начинается за концом видео (%1, а видео длится %2)")
            .arg(formatClipTime(expected.from), formatClipTime(*expected.sourceDuration));
    const bool hasVideo = written.video.has_value();
    const bool hasAudio = !written.audio.empty();
    if (!hasVideo && !hasAudio)
        return QStringLiteral("в записанном файле нет ни видео, ни звука");
    if (!hasAudio)
        return QStringLiteral("в записанном файле нет звука");
    if (expected.video && !hasVideo)
        return QStringLiteral("в записанном файле нет видео");
    const double length = written.duration.value_or(0);
    if (length <= 0)
        return QStringLiteral("записанный файл пуст");
    // Without the video's length a pad past its end cannot be told from a short file.
    if (expected.sourceDuration) {
        const double planned = std::min(expected.to, *expected.sourceDuration) - expected.from;
        if (length < planned - shortfallAllowed(planned))
            return QStringLiteral("записанный файл длится %1 вместо %2")
                .arg(formatClipTime(length), formatClipTime(planned));
    }
    return std::nullopt;
}

void checkClipFile(const media::MediaTools& tools, const QString& path, const ClipExpectation& expected,
                   QObject* context, std::function<void(std::optional<QString>, QString)> done)
{
    const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    media::Internal::runTool(
        tools.ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
         QStringLiteral("-of"), QStringLiteral("json"), absolute},
        media::kProbeLimit, context, [expected, done = std::move(done)](const media::Internal::ToolRunResult& run) {
            const QString detail = lastErrorLine(QString::fromUtf8(run.err).split(QLatin1Char('\n')));
            if (!run.started) {
                done(QStringLiteral("файл не проверен: ffprobe не запустился (") + run.failure + QLatin1Char(')'), detail);
                return;
            }
            if (run.exitCode != 0) {
                done(QStringLiteral("записанный файл не читается как MP4 — возможно, на диске нет места"), detail);
                return;
            }
            std::optional<QString> problem;
            try {
                problem = clipFileProblem(
                    expected, media::parseProbeJson(diagnostics::parseOutsideJson(QString::fromUtf8(run.out).toStdString())));
            } catch (const std::exception& e) {
                done(QStringLiteral("записанный файл не читается как MP4"), QString::fromUtf8(e.what()));
                return;
            }
            done(problem, detail);
        });
}

} // namespace vantrel::output
