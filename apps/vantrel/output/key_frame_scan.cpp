#include "output/key_frame_scan.h"

#include "diagnostics/log.h"
#include "media/tools/tool_run.h"

#include <QPointer>

#include <cmath>
#include <memory>

namespace vantrel::output {

namespace {

QString sixDecimals(double value)
{
    return QString::number(value, 'f', 6);
}

// A time of the listing: "N/A" and anything else not a finite number gives none.
std::optional<double> timeOf(const QByteArray& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Packets past the target in the file still follow: the streams of a transport stream are
// interleaved with a delay, so the listing reads on for a while.
constexpr double kReadPast = 5.0;

} // namespace

QStringList keyFrameScanArgs(const CutSource& source, double at, double window)
{
    const double end = source.startTime + at + kReadPast;
    const QString interval = at - window > 0 ? sixDecimals(source.startTime + at - window) + QLatin1Char('%') + sixDecimals(end)
                                             : QLatin1Char('%') + sixDecimals(end);
    const QString stream = source.videoStreamIndex ? QString::number(*source.videoStreamIndex) : QStringLiteral("V:0");
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
            QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,dts_time,flags"), QStringLiteral("-of"),
            QStringLiteral("compact=p=0"), QStringLiteral("-read_intervals"), interval,
            media::toolFileArgument(source.videoPath)};
}

std::optional<KeyFrame> lastKeyFrameAtOrBefore(const QByteArray& listing, double startTime, double at)
{
    // Half a millisecond of slack: the plan's times are rounded to milliseconds.
    const double limit = at + 0.0005 + 1e-9;
    std::optional<KeyFrame> found;
    for (const QByteArray& line : listing.split('\n')) {
        std::optional<double> pts;
        std::optional<double> dts;
        bool key = false;
        for (const QByteArray& field : line.trimmed().split('|')) {
            const qsizetype equals = field.indexOf('=');
            if (equals < 0)
                continue;
            const QByteArray name = field.left(equals);
            const QByteArray value = field.mid(equals + 1);
            if (name == "pts_time")
                pts = timeOf(value);
            else if (name == "dts_time")
                dts = timeOf(value);
            else if (name == "flags")
                key = value.startsWith('K');
        }
        // A program stream may give a key frame its decoding time only; it is shown no sooner.
        if (!pts)
            pts = dts;
        if (!key || !pts)
            continue;
        const KeyFrame frame {*pts - startTime, std::min(dts.value_or(*pts), *pts) - startTime};
        if (frame.pts <= limit && (!found || frame.pts > found->pts))
            found = frame;
    }
    return found;
}

namespace {

struct Scan {
    media::MediaTools tools;
    CutSource source;
    double at = 0;
    double window = kKeyFrameWindow;
    QPointer<QObject> context;
    std::function<void(std::optional<KeyFrame>)> done;
};

void scanStep(const std::shared_ptr<Scan>& scan)
{
    const bool fromBeginning = scan->at - scan->window <= 0;
    media::Internal::runTool(
        scan->tools.ffprobe, keyFrameScanArgs(scan->source, scan->at, scan->window), kKeyFrameScanLimit,
        scan->context, [scan, fromBeginning](const media::Internal::ToolRunResult& run) {
            if (!run.started || run.exitCode != 0) {
                diagnostics::logWarn(QStringLiteral("output.cut"), QStringLiteral("Ключевой кадр не найден"),
                                     diagnostics::LogData {{"code", run.exitCode},
                                                           {"error", run.started ? lastErrorLine(QString::fromUtf8(run.err).split(QLatin1Char('\n')))
                                                                                 : run.failure}});
                scan->done(std::nullopt);
                return;
            }
            if (const auto found = lastKeyFrameAtOrBefore(run.out, scan->source.startTime, scan->at);
                found || fromBeginning) {
                scan->done(found);
                return;
            }
            scan->window *= 4;
            scanStep(scan);
        });
}

} // namespace

void findKeyFrameBefore(const media::MediaTools& tools, const CutSource& source, double at, QObject* context,
                        std::function<void(std::optional<KeyFrame>)> done)
{
    auto scan = std::make_shared<Scan>();
    scan->tools = tools;
    scan->source = source;
    scan->at = at;
    scan->context = context;
    scan->done = std::move(done);
    scanStep(scan);
}

} // namespace vantrel::output
