/*
 * Finds key frames near given times by running ffprobe and reading its listing, and checks whether
 * decoding from a later key frame gives errors. findKeyFramesBefore puts the whole search into one
 * shared Scan, and scanStep runs ffprobe for a batch of times, matches the answers and calls
 * itself until nothing is left to look for. keyFrameScanArgs and keyFramesOf are the two ends of
 * that exchange: the first moves times onto the container's clock, the second moves them back.
 * checkGops is a separate single run whose verdict comes from ffprobe's error output.
 */
#include "output/key_frame_scan.h"

#include "diagnostics/log.h"
#include "media/tools/tool_run.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace vantrel::output {

namespace {

// Fixed notation down to the microsecond, so a small value never turns into an exponent.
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

// A run that never started has no exit status or error output of its own to show, so its failure
// text is logged instead.
void logFailedRun(const QString& message, const media::Internal::ToolRunResult& run)
{
    diagnostics::logWarn(QStringLiteral("output.cut"), message,
                         diagnostics::LogData {{"code", run.exitCode},
                                               {"error", run.started ? lastErrorLine(QString::fromUtf8(run.err).split(QLatin1Char('\n')))
                                                                     : run.failure}});
}

// ffprobe's arguments listing the entries of the probed video stream over the intervals.
QStringList videoListingArgs(const CutSource& source, const QString& entries, const QString& intervals)
{
    // Without a known index, V:0 takes the first video stream that is not an attached picture such
    // as cover art.
    const QString stream = source.videoStreamIndex ? QString::number(*source.videoStreamIndex) : QStringLiteral("V:0");
    // compact=p=0 prints one line per entry as name=value fields parted by "|", without the
    // section name; keyFramesOf relies on that shape. The error level keeps warnings out of what
    // gopFindingOf reads.
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
            QStringLiteral("-show_entries"), entries, QStringLiteral("-of"), QStringLiteral("compact=p=0"),
            QStringLiteral("-read_intervals"), intervals, media::toolFileArgument(source.videoPath)};
}

// The key frame shown at or before a time comes, in decoding order, before any picture shown a
// second later: reordering never spans that much.
constexpr double kReadPast = 1.0;

} // namespace

QStringList keyFrameScanArgs(const CutSource& source, std::vector<double> ats, double window)
{
    // Once sorted, a stretch can only overlap the last one kept, so a single comparison per time
    // is enough. The list is this function's own copy, and the caller's order stays as it was.
    std::sort(ats.begin(), ats.end());
    // Stretches on the container's clock; one that overlaps the one before is joined to it.
    std::vector<std::pair<std::optional<double>, double>> stretches;
    for (const double at : ats) {
        // No begin means reading from the start of the file. scanStep tests the same bound the
        // other way round, so the two have to change together.
        const std::optional<double> begin = at - window > 0 ? std::optional<double>(source.startTime + at - window) : std::nullopt;
        const double end = source.startTime + at + kReadPast;
        // With a window of 2.5 and a start time of 0, the times 10 and 12 give 7.5 to 11 and 9.5
        // to 13, which join into "7.500000%13.000000".
        if (!stretches.empty() && (!begin || *begin <= stretches.back().second)) {
            stretches.back().second = std::max(stretches.back().second, end);
            continue;
        }
        stretches.emplace_back(begin, end);
    }
    QStringList intervals;
    for (const auto& [begin, end] : stretches)
        intervals << (begin ? sixDecimals(*begin) : QString()) + QLatin1Char('%') + sixDecimals(end);
    return videoListingArgs(source, QStringLiteral("packet=pts_time,dts_time,flags"), intervals.join(QLatin1Char(',')));
}

std::vector<KeyFrame> keyFramesOf(const QByteArray& listing, double startTime)
{
    std::vector<KeyFrame> keys;
    for (const QByteArray& line : listing.split('\n')) {
        std::optional<double> pts;
        std::optional<double> dts;
        bool key = false;
        // With a start time of 1.4, "pts_time=12.480000|dts_time=12.400000|flags=K__" gives a key
        // frame at 11.08, decoded at 11.0. Lines without a K flag or without any time are passed
        // over.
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
        // The decoding time is held at or below the presentation time, and takes its value when
        // the listing has none.
        if (key && pts)
            keys.push_back({*pts - startTime, std::min(dts.value_or(*pts), *pts) - startTime});
    }
    return keys;
}

std::optional<KeyFrame> lastKeyFrameBetween(const std::vector<KeyFrame>& keys, std::optional<double> since, double at)
{
    // Half a millisecond of slack: the plan's times are rounded to milliseconds.
    const double slack = 0.0005 + 1e-9;
    std::optional<KeyFrame> found;
    // Compares times instead of taking the last entry, because the listing need not be in
    // presentation order. For at = 12.0 a frame at 12.0004 still counts, one at 12.001 does not.
    for (const KeyFrame& frame : keys)
        if (frame.pts <= at + slack && (!since || frame.pts >= *since - slack) && (!found || frame.pts > found->pts))
            found = frame;
    return found;
}

std::optional<KeyFrame> lastKeyFrameAtOrBefore(const QByteArray& listing, double startTime, double at)
{
    return lastKeyFrameBetween(keyFramesOf(listing, startTime), std::nullopt, at);
}

namespace {

// State of one search, kept alive by the callback of the running ffprobe. ats and found share
// their indexes; looking and wider hold indexes into both.
struct Scan {
    media::MediaTools tools;
    CutSource source;
    std::vector<double> ats;
    std::vector<std::optional<KeyFrame>> found;
    std::vector<size_t> looking; // indexes of ats still looked for in this window
    std::vector<size_t> wider;   // those whose window held none
    double window = kKeyFrameWindow;
    QPointer<QObject> context;
    std::function<void(std::vector<std::optional<KeyFrame>>)> done;
};

void scanStep(const std::shared_ptr<Scan>& scan)
{
    // The window grows only when each time has been tried at the present one: 2.5, 10, 40 seconds
    // and so on. A time of 30 reaches the beginning at 40, and after that is not put into wider
    // again, which ends the search.
    if (scan->looking.empty()) {
        if (scan->wider.empty()) {
            scan->done(std::move(scan->found));
            return;
        }
        scan->looking = std::exchange(scan->wider, {});
        scan->window *= 4;
    }
    // At most 64 times go into one run: 150 times take three runs, of 64, 64 and 22.
    const size_t count = std::min(scan->looking.size(), kKeyFrameScanTimes);
    const std::vector<size_t> taken(scan->looking.begin(), scan->looking.begin() + qsizetype(count));
    scan->looking.erase(scan->looking.begin(), scan->looking.begin() + qsizetype(count));
    std::vector<double> ats;
    for (const size_t i : taken)
        ats.push_back(scan->ats[i]);
    media::Internal::runTool(
        scan->tools.ffprobe, keyFrameScanArgs(scan->source, ats, scan->window), kKeyFrameScanLimit, scan->context,
        [scan, taken](const media::Internal::ToolRunResult& run) {
            if (!run.started || run.exitCode != 0) {
                logFailedRun(QStringLiteral("Ключевой кадр не найден"), run);
                // One failed run ends the whole search. Frames found so far are handed over, and
                // the remaining times stay none.
                scan->done(std::move(scan->found));
                return;
            }
            const std::vector<KeyFrame> keys = keyFramesOf(run.out, scan->source.startTime);
            for (const size_t i : taken) {
                const double at = scan->ats[i];
                const bool fromBeginning = at - scan->window <= 0;
                // A key frame listed for another time's window may not be the last one before this time.
                const std::optional<double> since = fromBeginning ? std::nullopt : std::optional<double>(at - scan->window);
                scan->found[i] = lastKeyFrameBetween(keys, since, at);
                // When the stretch already began at the start of the file, a wider one would show
                // nothing new, so the answer stays none.
                if (!scan->found[i] && !fromBeginning)
                    scan->wider.push_back(i);
            }
            scanStep(scan);
        });
}

} // namespace

void findKeyFramesBefore(const media::MediaTools& tools, const CutSource& source, std::vector<double> ats,
                         QObject* context, std::function<void(std::vector<std::optional<KeyFrame>>)> done)
{
    auto scan = std::make_shared<Scan>();
    scan->tools = tools;
    scan->source = source;
    // ats has to be measured and indexed before it is moved into the scan below.
    scan->found.assign(ats.size(), std::nullopt);
    for (size_t i = 0; i < ats.size(); ++i)
        scan->looking.push_back(i);
    scan->ats = std::move(ats);
    scan->context = context;
    scan->done = std::move(done);
    // With no times at all, done is called from here at once with an empty list and ffprobe is not
    // started.
    scanStep(scan);
}

bool mayHaveOpenGops(const CutSource& source)
{
    return copiesFromKeyPicture(source) && source.videoCodec == QLatin1String("h264");
}

namespace {

// Enough for the decoder to miss a picture the key frame's successors refer to.
constexpr int kGopCheckPackets = 30;

} // namespace

QStringList gopCheckArgs(const CutSource& source)
{
    // Past the first key frame, which opens the file cleanly in any case.
    const double at = source.duration ? std::min(*source.duration / 2, 60.0) : 10.0;
    // Asking for frames instead of packets makes ffprobe decode, and only decoding brings the
    // errors out. A 90-second video starting at 1.4 gives "46.400000%+#30"; a three-hour one is
    // read from 60 seconds in, one of unknown length from 10.
    return videoListingArgs(source, QStringLiteral("frame=pts_time"),
                            sixDecimals(source.startTime + at) + QStringLiteral("%+#") + QString::number(kGopCheckPackets));
}

// Any text but white space counts as a decoding error, which holds only while gopCheckArgs keeps
// ffprobe at the error level.
GopFinding gopFindingOf(const QByteArray& errors)
{
    return {!errors.trimmed().isEmpty()};
}

void checkGops(const media::MediaTools& tools, const CutSource& source, QObject* context,
               std::function<void(std::optional<GopFinding>)> done)
{
    media::Internal::runTool(tools.ffprobe, gopCheckArgs(source), kKeyFrameScanLimit, context,
                             [done = std::move(done)](const media::Internal::ToolRunResult& run) {
                                 if (!run.started || run.exitCode != 0) {
                                     logFailedRun(QStringLiteral("Группы кадров не проверены"), run);
                                     // A failed run gives none, not a finding without errors, so
                                     // the caller can tell "not checked" from "nothing found".
                                     done(std::nullopt);
                                     return;
                                 }
                                 done(gopFindingOf(run.err));
                             });
}

} // namespace vantrel::output
