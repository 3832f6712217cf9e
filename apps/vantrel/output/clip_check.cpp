/*
 * Decides whether a freshly written clip can be taken as whole. checkClipFile reads the tracks and
 * length from the MP4 itself and first lets clipFileProblem judge them without demanding
 * particular streams. If that passes but an expected stream is absent, ffprobe lists the source's
 * packets in the clip's stretch, and streamsInRange tells which of the cut streams have any there.
 * The expectation is then narrowed to those streams and clipFileProblem gives the final verdict.
 * The first argument of done is for the user, the second for the log.
 */
#include "output/clip_check.h"

#include "diagnostics/outside_json.h"
#include "media/probe/media_probe.h"
#include "media/tools/tool_run.h"
#include "output/cut_args.h"
#include "output/mp4_contents.h"


#include <algorithm>

namespace vantrel::output {

namespace {

using Json = nlohmann::ordered_json;

// A fast cut starts at the key frame before the clip and may run longer; an exact one may lose
// a frame or an audio block at either end. Only a file clearly shorter than planned is refused.
double shortfallAllowed(double planned)
{
    // The half second rules up to 5 seconds, the tenth beyond that: 3 seconds planned may lose
    // 0.5, 20 seconds may lose 2.
    return std::max(0.5, planned * 0.1);
}

// ffprobe writes packet times as JSON strings. A key that is missing, holds another type or does
// not parse as a number gives none, so the caller can try another key.
std::optional<double> secondsOf(const Json& packet, const char* key)
{
    const auto it = packet.find(key);
    if (it == packet.end() || !it->is_string())
        return std::nullopt;
    bool ok = false;
    const double value = QString::fromStdString(it->get<std::string>()).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// A missing or non-integer value gives none rather than 0, since 0 is a valid stream index.
std::optional<int> indexOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? std::optional<int>(it->get<int>()) : std::nullopt;
}

// ffprobe's packets of the clip's stretch of the source, with the list of its streams.
QStringList rangeProbeArgs(const CutSource& source, double from, double to)
{
    // Its intervals are on the file's own clock; ffmpeg's -ss counts from the file's start.
    const QString interval = QString::number(source.startTime + from, 'f', 6) + QLatin1Char('%')
        + QString::number(source.startTime + to, 'f', 6);
    // With startTime 1.4, from 10 and to 12.5 the interval reads 11.400000%13.900000. The entries
    // match what streamsInRange reads: dts_time backs up a missing pts_time, and attached_pic
    // tells a cover from real video.
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-read_intervals"), interval,
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=index,codec_type:stream_disposition=attached_pic:packet=stream_index,pts_time,dts_time"),
            QStringLiteral("-of"), QStringLiteral("json=c=1"), // a packet a line: long clips stay short
            media::toolFileArgument(source.videoPath)};
}

} // namespace

ClipExpectation ClipExpectation::of(const CutSource& source, const PlannedCut& plan)
{
    // A known width stands for "the source has video". audio is not listed and so keeps its
    // default of true.
    return {source.width.has_value(), plan.from, plan.to, source.duration};
}

std::optional<QString> clipFileProblem(const ClipExpectation& expected, const WrittenClip& written)
{
    // Past the video's end ffmpeg still writes a file: empty, or the last key frame's stretch.
    if (expected.sourceDuration && expected.from >= *expected.sourceDuration)
        return QStringLiteral("клип начинается за концом видео (%1, а видео длится %2)")
            .arg(formatClipTime(expected.from), formatClipTime(*expected.sourceDuration));
    // Stands before the two checks for a single stream, and still holds when the caller has
    // cleared both expected.video and expected.audio.
    if (!written.video && !written.audio)
        return QStringLiteral("в записанном файле нет ни видео, ни звука");
    if (expected.audio && !written.audio)
        return QStringLiteral("в записанном файле нет звука");
    if (expected.video && !written.video)
        return QStringLiteral("в записанном файле нет видео");
    // An unknown length counts as 0, so a file that does not tell its duration is refused as
    // empty.
    const double length = written.duration.value_or(0);
    if (length <= 0)
        return QStringLiteral("записанный файл пуст");
    // Without the video's length a pad past its end cannot be told from a short file.
    if (expected.sourceDuration) {
        // The pad after a clip may reach past the video's end, so the plan is cut off there. From
        // 95 to 110 in a video of 100 seconds plans 5 seconds, and anything from 4.5 up passes.
        const double planned = std::min(expected.to, *expected.sourceDuration) - expected.from;
        if (length < planned - shortfallAllowed(planned))
            return QStringLiteral("записанный файл длится %1 вместо %2")
                .arg(formatClipTime(length), formatClipTime(planned));
    }
    return std::nullopt;
}

StreamsInRange streamsInRange(const Json& answer, const CutSource& source, double from, double to)
{
    // An index known from the probe wins; the loop below looks for a video stream only when there
    // is none.
    std::optional<int> video = source.videoStreamIndex;
    std::optional<int> audio;
    int audios = 0;
    if (const auto streams = answer.find("streams"); streams != answer.end() && streams->is_array()) {
        for (const Json& stream : *streams) {
            if (!stream.is_object())
                continue;
            const std::optional<int> index = indexOf(stream, "index");
            const auto kind = stream.find("codec_type");
            if (!index || kind == stream.end() || !kind->is_string())
                continue;
            // audioOrdinal counts audio streams from 1, hence the increment before the comparison:
            // ordinal 2 takes the second audio stream. The counter moves only for audio, as &&
            // stops at other kinds.
            if (*kind == "audio" && ++audios == source.audioOrdinal)
                audio = index;
            bool still = false;
            if (const auto d = stream.find("disposition"); d != stream.end() && d->is_object())
                still = indexOf(*d, "attached_pic").value_or(0) != 0;
            // The first video stream that is not an attached picture is taken; later ones do not
            // replace it.
            if (*kind == "video" && !still && !video)
                video = index;
        }
    }
    StreamsInRange found;
    // Packet times are on the file's own clock, so the clip's times are shifted by startTime, as
    // in rangeProbeArgs.
    const double begin = source.startTime + from;
    const double end = source.startTime + to;
    if (const auto packets = answer.find("packets"); packets != answer.end() && packets->is_array()) {
        for (const Json& packet : *packets) {
            if (!packet.is_object())
                continue;
            const std::optional<int> index = indexOf(packet, "stream_index");
            std::optional<double> at = secondsOf(packet, "pts_time");
            if (!at)
                at = secondsOf(packet, "dts_time");
            // ffprobe's seek can land before the interval, so the packets are filtered again. The
            // microsecond of slack keeps a packet that lies exactly at the start but was rounded
            // down to six decimals; the end itself is excluded.
            if (!index || !at || *at < begin - 1e-6 || *at >= end)
                continue;
            // index holds a value here, so a stream that was not found (none) never compares
            // equal.
            found.video = found.video || index == video;
            found.audio = found.audio || index == audio;
        }
    }
    return found;
}

void checkClipFile(const media::MediaTools& tools, const CutSource& source, const QString& path,
                   const ClipExpectation& expected, QObject* context,
                   std::function<void(std::optional<QString>, QString)> done)
{
    QString why;
    const std::optional<Mp4Contents> contents = readMp4Contents(path, &why);
    if (!contents) {
        done(QStringLiteral("записанный файл не читается как MP4 — возможно, на диске нет места"), why);
        return;
    }
    const WrittenClip written {contents->videoTracks > 0, contents->audioTracks > 0, contents->duration};
    // The same times without the demand for streams: a wrong length or an empty file is then
    // reported without running ffprobe.
    ClipExpectation anyStreams = expected;
    anyStreams.video = false;
    anyStreams.audio = false;
    // When this is true and the check below finds no problem, clipFileProblem with the full
    // expectation is sure to return a message, so its result can be dereferenced further down.
    const bool lacks = (expected.video && !written.video) || (expected.audio && !written.audio);
    if (std::optional<QString> problem = clipFileProblem(anyStreams, written); problem || !lacks) {
        done(problem, {});
        return;
    }
    // ffmpeg writes no stream where the stretch holds none of its packets: a picture that stops
    // before the sound, a still cover stored as a stream, sound that starts after the picture.
    const QString missing = *clipFileProblem(expected, written);
    const std::chrono::milliseconds limit = media::kProbeLimit;
    media::Internal::runTool(
        tools.ffprobe, rangeProbeArgs(source, expected.from, expected.to), limit, context,
        [source, expected, written, missing, limit, done = std::move(done)](const media::Internal::ToolRunResult& run) {
            const QString detail = lastErrorLine(QString::fromUtf8(run.err).split(QLatin1Char('\n')));
            // A probe that fails leaves the question open, and the clip is then refused: the
            // message names the absent stream and why the source could not be checked.
            const auto unchecked = [&](const QString& reason, const QString& logged) {
                done(missing + QStringLiteral("; проверить, что в исходном файле на этом месте его тоже нет, не "
                                              "получилось: ")
                         + reason,
                     logged);
            };
            if (!run.started)
                return unchecked(media::Internal::noRunText(QStringLiteral("ffprobe"), run, limit), detail);
            if (run.exitCode != 0)
                return unchecked(QStringLiteral("ffprobe не прочитал исходный файл"), detail);
            StreamsInRange present;
            // Covers both the parsing and the reading of the answer, so that a malformed one ends
            // in done and not in an exception out of the callback.
            try {
                present = streamsInRange(diagnostics::parseOutsideJson(QString::fromUtf8(run.out).toStdString()),
                                         source, expected.from, expected.to);
            } catch (const std::exception& e) {
                return unchecked(QStringLiteral("ответ ffprobe не разобран"), QString::fromUtf8(e.what()));
            }
            // If the source has no sound packets in the stretch, audio is no longer expected and a
            // silent clip passes. If it has some, the same check returns the refusal about missing
            // sound.
            ClipExpectation inRange = expected;
            inRange.video = expected.video && present.video;
            inRange.audio = expected.audio && present.audio;
            done(clipFileProblem(inRange, written), detail);
        });
}

} // namespace vantrel::output
