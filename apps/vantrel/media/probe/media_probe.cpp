/*
 * Runs ffprobe on a media file and turns its JSON answer into a MediaProbe: the picture to show,
 * the audio and subtitle tracks, the content's start and its length. probeMedia starts the tool,
 * probeFromRun sorts out failed runs, and parseProbeJson reads the answer through small helpers
 * that give none for a missing or malformed value. When the file has video or audio but no length,
 * a second run lists its packets and the latest packet end supplies it. Failed runs and unreadable
 * answers reach the caller as an exception in the future, while a length that can't be found is
 * only logged.
 */
#include "media/probe/media_probe.h"

#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"
#include "foundation/path_kind_qt.h"
#include "media/tools/tool_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantrel::media {

namespace {

using Json = nlohmann::ordered_json;
using diagnostics::LogData;

// Treats a missing key, a null value and a parent that is not an object alike, so callers test one
// pointer. The result points into the object passed in and lasts only as long as that object does.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A value as ffprobe meant it to be read: strings as they are, anything else in its JSON form.
std::optional<QString> textOf(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump());
}

// ffprobe writes some numbers as texts ("1", "48000"); both forms count.
std::optional<long long> integerOf(const Json* value)
{
    // A fraction, a boolean or a text that is not wholly a number gives none. Callers compare the
    // result with 1 directly, so an absent flag counts as not set.
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<long long>();
    if (value->is_string()) {
        bool ok = false;
        const long long number = QString::fromStdString(value->get<std::string>()).toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// A number that does not fit an int gives the fallback too, instead of being cut to a wrong value.
int intOr(const Json* value, int fallback)
{
    const auto number = integerOf(value);
    if (!number || *number < INT_MIN || *number > INT_MAX)
        return fallback;
    return int(*number);
}

std::optional<double> parseDouble(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> parseSecondsValue(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    // The value is known to be present here, so textOf has a text to give. Something like "N/A"
    // then fails in parseDouble and gives none.
    return parseDouble(*textOf(value));
}

// Reads a fraction such as "30000/1001", which gives about 29.97. The form "0/0" gives none, as
// does anything with a part of zero or below, which also keeps the division from a zero
// denominator and lets the caller try another field.
std::optional<double> parseFrameRate(const Json* value)
{
    const auto text = textOf(value);
    if (!text)
        return std::nullopt;
    const QStringList pieces = text->split(QLatin1Char('/'));
    if (pieces.size() != 2)
        return std::nullopt;
    const auto numerator = parseDouble(pieces[0]);
    const auto denominator = parseDouble(pieces[1]);
    if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0)
        return std::nullopt;
    return *numerator / *denominator;
}

// Looks for the key as written and then in capitals, since containers differ in the case of their
// tag names. The second spelling is tried only when the first is missing or null, not when it is
// blank. Blank values give none, and so does the language "und", which stands for undetermined.
std::optional<QString> probeTagValue(const Json& tags, const char* key)
{
    const Json* value = member(tags, key);
    if (!value)
        value = member(tags, QByteArray(key).toUpper().constData());
    auto text = textOf(value);
    if (!text)
        return std::nullopt;
    *text = text->trimmed();
    if (text->isEmpty())
        return std::nullopt;
    if (qstrcmp(key, "language") == 0 && *text == QLatin1String("und"))
        return std::nullopt;
    return text;
}

// Gives a copy, with an empty object in place of anything else, so lookups in tags or dispositions
// need no check of their own.
Json objectOr(const Json* value) { return value && value->is_object() ? *value : Json::object(); }

// Matroska's DURATION tag: "HH:MM:SS.nnnnnnnnn".
std::optional<double> parseClockDuration(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char(':'));
    if (pieces.size() != 3)
        return std::nullopt;
    bool hoursOk = false;
    bool minutesOk = false;
    const int hours = pieces[0].toInt(&hoursOk);
    const int minutes = pieces[1].toInt(&minutesOk);
    const std::optional<double> seconds = parseDouble(pieces[2]);
    if (!hoursOk || !minutesOk || !seconds)
        return std::nullopt;
    // "00:01:02.500000000" gives 0 + 60 + 2.5 = 62.5 s.
    return hours * 3600.0 + minutes * 60.0 + *seconds;
}

// A picture muxed as a video stream of its own, as a cover without the attached-picture flag:
// an image codec with one frame, or, where the container counts no frames, lasting under half a
// second (one frame, however the muxer rounded its duration).
bool isStillPicture(const Json& stream, const QString& codec, const Json& tags)
{
    static const QSet<QString> imageCodecs{QStringLiteral("mjpeg"), QStringLiteral("png"),  QStringLiteral("bmp"),
                                           QStringLiteral("gif"),   QStringLiteral("webp"), QStringLiteral("tiff"),
                                           QStringLiteral("jpeg2000")};
    if (!imageCodecs.contains(codec))
        return false;
    // The frame count decides when it is known and above zero: a png stream with 1 frame is a
    // still, an mjpeg stream with 250 is a video. A count of 0 says nothing and falls through to
    // the duration.
    std::optional<long long> frames = integerOf(member(stream, "nb_frames"));
    if (!frames)
        if (const std::optional<QString> counted = probeTagValue(tags, "NUMBER_OF_FRAMES")) {
            bool ok = false;
            if (const long long n = counted->toLongLong(&ok); ok)
                frames = n;
        }
    if (frames && *frames > 0)
        return *frames == 1;
    std::optional<double> duration = parseSecondsValue(member(stream, "duration"));
    if (!duration)
        if (const std::optional<QString> tagged = probeTagValue(tags, "DURATION"))
            duration = parseClockDuration(*tagged);
    // Without a usable duration the stream counts as a real video, so a camera's mjpeg with sparse
    // headers is not passed over as a cover.
    return duration && *duration >= 0 && *duration < 0.5;
}

// Where a stream ends on the container's clock: its start and duration, or Matroska's DURATION
// tag, which ffmpeg writes as the end of its last packet.
std::optional<double> streamEnd(const Json& stream, const Json& tags)
{
    const std::optional<double> start = parseSecondsValue(member(stream, "start_time"));
    // Both values are needed: a start of 10 and a duration of 5 end at 15. With either missing,
    // the tag is taken as the end as it stands, without adding the start.
    if (const std::optional<double> duration = parseSecondsValue(member(stream, "duration")); start && duration)
        return *start + *duration;
    if (const std::optional<QString> tagged = probeTagValue(tags, "DURATION"))
        return parseClockDuration(*tagged);
    return std::nullopt;
}

// The content's length. A header length that reaches the streams' end on the container's clock
// counts the time before the file's start too (MOV and Matroska whose time starts at a
// timecode): that time is not content. Where it matches their span, it is the length as it is.
std::optional<double> contentLength(std::optional<double> header, double start, std::optional<double> end)
{
    // With no start offset there is nothing to take away. A missing header length stays missing
    // even when the streams' end is known, which later makes probeMedia list the packets.
    if (!header || !end || start <= 0 || *end <= start)
        return header;
    // Picks whichever reading the header is closer to. With a start of 3600 and an end of 3660, a
    // header of 3660 matches the end and becomes 60, while a header of 60 matches the span and
    // stays 60. A tie keeps the header.
    return std::abs(*header - *end) < std::abs(*header - (*end - start)) ? std::optional<double>(*header - start) : header;
}

// Gives the extension with its dot, ".mkv" for "Clip.MKV", or an empty text. Log records carry
// this in place of the file's path.
QString lowerExtension(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

// Trimming first matters: a closing line break would otherwise make the last line empty. For a
// single line lastIndexOf gives -1, so mid starts at 0 and takes it whole.
QString lastLine(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes).trimmed();
    return text.mid(text.lastIndexOf(QLatin1Char('\n')) + 1).trimmed();
}

// Writes a missing number as null, so the log does not confuse it with zero.
LogData optionalNumber(const std::optional<double>& value) { return value ? LogData(*value) : LogData(nullptr); }

// Writes the summary record of a probe that succeeded; ms is the time since probeMedia started its
// first run, a packet listing included.
void logProbed(const QString& path, const MediaProbe& probe, qint64 ms)
{
    const QFileInfo info(path);
    int textSubtitles = 0;
    for (const auto& subtitle : probe.subtitles)
        textSubtitles += isTextSubtitleCodec(subtitle) ? 1 : 0;
    LogData data;
    data["ext"] = lowerExtension(path);
    // QFileInfo gives size 0 for a file that is gone, so existence is asked first: null means
    // gone, 0 means empty.
    data["bytes"] = info.exists() ? LogData(info.size()) : LogData(nullptr);
    data["format"] = probe.formatName;
    data["duration_s"] = probe.duration ? LogData(std::llround(*probe.duration)) : LogData(nullptr);
    data["start_time"] = probe.startTime;
    data["video_codec"] = probe.video ? LogData(probe.video->codec) : LogData(nullptr);
    // Rounded to three decimals: 30000/1001 is logged as 29.97.
    data["fps"] = probe.video && probe.video->fps
        ? optionalNumber(double(std::llround(*probe.video->fps * 1000)) / 1000)
        : LogData(nullptr);
    data["audio_tracks"] = probe.audio.size();
    data["subtitle_tracks"] = probe.subtitles.size();
    data["text_subtitles"] = textSubtitles;
    data["ms"] = ms;
    diagnostics::logInfo(QStringLiteral("media.probe"), QStringLiteral("Файл разобран"), data);
}

// The end of the last packet, from "ffprobe -show_entries packet=pts_time,duration_time -of csv=p=0".
std::optional<double> lastPacketEnd(const QByteArray& lines)
{
    // The greatest end is kept, not the last line's, because packets come in storage order:
    // streams are interleaved and B-frames are stored out of display order.
    std::optional<double> end;
    for (const QByteArray& line : lines.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        // value(0) gives an empty field where a plain index would run past the end, so a blank
        // line fails the conversion and is skipped.
        const double pts = fields.value(0).toDouble(&ok);
        if (!ok || !std::isfinite(pts))
            continue; // N/A
        const double duration = fields.value(1).toDouble(&ok);
        // A packet without a usable duration ends at its own timestamp: "12.5,0.04" ends at 12.54,
        // "12.5,N/A" at 12.5.
        const double packetEnd = pts + (ok && std::isfinite(duration) && duration > 0 ? duration : 0);
        // The first packet seeds the maximum rather than 0, so a list with only negative times
        // keeps its true end.
        end = std::max(end.value_or(packetEnd), packetEnd);
    }
    return end;
}

// Up to a few hours of packets, a line of some 20 bytes each.
constexpr qint64 kPacketListLimit = qint64{64} << 20;

// Checks in order that the tool ran, that it exited with 0 and that its answer parses. Failures of
// the run, and standard exceptions from parsing, leave as a ProbeError with a text for the user;
// the technical detail goes to the log where there is one.
MediaProbe probeFromRun(const QString& path, const Internal::ToolRunResult& run, std::chrono::milliseconds limit)
{
    // A run that gave no result may have timed out or failed to launch; timedOut picks the log's
    // wording, and noRunText builds the user's text from the same run.
    if (!run.started) {
        diagnostics::logError(QStringLiteral("tools.run"),
                              run.timedOut ? QStringLiteral("ffprobe не ответил") : QStringLiteral("ffprobe не запустился"),
                              LogData{{"error", run.failure}});
        throw ProbeError(Internal::noRunText(QStringLiteral("ffprobe"), run, limit));
    }
    if (run.exitCode != 0) {
        // ffprobe's own line is English: the log keeps it, the user gets what to do.
        diagnostics::logWarn(QStringLiteral("media.probe"), QStringLiteral("ffprobe не прочитал файл"),
                             LogData{{"code", run.exitCode}, {"ext", lowerExtension(path)}, {"error", lastLine(run.err)}});
        throw ProbeError(QStringLiteral("Файл не читается как видео: ffprobe не разобрал его (код %1). Похоже, файл "
                                        "повреждён или это не видео; подробности — в журнале.")
                             .arg(run.exitCode));
    }
    try {
        // Read as UTF-8 text first: a stray byte in a tag must not make the whole answer unreadable.
        return parseProbeJson(diagnostics::parseOutsideJson(QString::fromUtf8(run.out).toStdString()));
    } catch (const Json::exception& e) {
        // The JSON reader's own words are English: the log has them.
        diagnostics::logWarn(QStringLiteral("media.probe"), QStringLiteral("Ответ ffprobe не разобран"),
                             LogData{{"error", e.what()}, {"ext", lowerExtension(path)}});
        throw ProbeError(QStringLiteral("Ответ ffprobe не разобран: это не JSON. Проверьте, что в папке программ "
                                        "лежит настоящий ffprobe."));
    } catch (const std::exception& e) {
        // Json::exception also derives from std::exception, so its handler has to stand before
        // this one. What lands here is mainly the ProbeFormatError of parseProbeJson, whose own
        // words are fit to show.
        throw ProbeError(QStringLiteral("Ответ ffprobe не разобран: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

// Walks the streams once, in the container's order, since the ordinals depend on it, then reads
// the format block. The length comes last because contentLength needs both the file's start and
// the end gathered from all the streams.
MediaProbe parseProbeJson(const Json& answer)
{
    // Values are copied and dumped below; nothing nested that deep is an answer of ffprobe.
    if (diagnostics::jsonDeeperThan(answer))
        throw ProbeFormatError("Ответ ffprobe вложен слишком глубоко");
    const Json* streams = member(answer, "streams");
    const Json* format = member(answer, "format");
    // member has already turned a null into a missing value, so "format": null is refused here as
    // well. An empty streams array passes and gives a probe without tracks.
    if (!streams || !streams->is_array() || !format || !format->is_object())
        throw ProbeFormatError("Ответ ffprobe без streams или format");

    MediaProbe probe;
    int videoStreams = 0;
    std::optional<VideoStreamInfo> firstStill;
    std::optional<double> streamsEnd;
    for (const Json& stream : *streams) {
        if (!stream.is_object())
            continue;
        const int index = intOr(member(stream, "index"), -1);
        const QString codec = textOf(member(stream, "codec_name")).value_or(QStringLiteral("?"));
        const Json tags = objectOr(member(stream, "tags"));
        const Json disposition = objectOr(member(stream, "disposition"));
        const Json* type = member(stream, "codec_type");
        const std::string codecType = type && type->is_string() ? type->get<std::string>() : std::string();

        // The end is gathered before the branches below, so video streams passed over later still
        // count. Attached pictures are left out, and subtitles too, as they don't mark where
        // picture or sound ends.
        if (codecType == "video" || codecType == "audio")
            if (const std::optional<double> end = streamEnd(stream, tags);
                end && integerOf(member(disposition, "attached_pic")) != 1)
                streamsEnd = std::max(streamsEnd.value_or(*end), *end);

        if (codecType == "video") {
            // Counted before any skip, because the player numbers attached pictures and stills as
            // well. With a cover first and the film second, the film gets ordinal 2.
            const int ordinal = ++videoStreams;
            // Once a real video is found, later video streams are only counted.
            if (probe.video || integerOf(member(disposition, "attached_pic")) == 1)
                continue;
            VideoStreamInfo video;
            video.codec = codec;
            video.width = intOr(member(stream, "width"), 0);
            video.height = intOr(member(stream, "height"), 0);
            // The average rate comes first; r_frame_rate fills in when the average is missing or
            // "0/0".
            video.fps = parseFrameRate(member(stream, "avg_frame_rate"));
            if (!video.fps)
                video.fps = parseFrameRate(member(stream, "r_frame_rate"));
            video.streamIndex = index;
            video.ordinal = ordinal;
            // True when a still was met earlier: for a png still followed by h264, the h264 stream
            // gets ordinal 2 and stillBefore set.
            video.stillBefore = firstStill.has_value();
            video.bFrames = intOr(member(stream, "has_b_frames"), 0) > 0;
            if (isStillPicture(stream, codec, tags)) {
                // Only the first still is remembered as the fallback, and the search for a moving
                // picture goes on.
                if (!firstStill)
                    firstStill = video;
            } else {
                probe.video = video;
            }
        } else if (codecType == "audio") {
            AudioStreamInfo audio;
            audio.streamIndex = index;
            // The size before push_back plus one, so the first audio stream gets 1 whatever its
            // index in the container.
            audio.ordinal = int(probe.audio.size()) + 1;
            audio.codec = codec;
            audio.channels = intOr(member(stream, "channels"), 0);
            audio.language = probeTagValue(tags, "language");
            audio.title = probeTagValue(tags, "title");
            audio.isDefault = integerOf(member(disposition, "default")) == 1;
            probe.audio.push_back(audio);
        } else if (codecType == "subtitle") {
            SubtitleStreamInfo subtitle;
            subtitle.ordinal = int(probe.subtitles.size()) + 1;
            subtitle.codec = codec;
            subtitle.language = probeTagValue(tags, "language");
            subtitle.title = probeTagValue(tags, "title");
            probe.subtitles.push_back(subtitle);
        }
    }
    // A still picture is the video only when there is nothing else.
    if (!probe.video)
        probe.video = firstStill;
    probe.formatName = textOf(member(*format, "format_name")).value_or(QStringLiteral("?"));
    // A missing start counts as 0, and contentLength then leaves the header's length as it is.
    probe.startTime = parseSecondsValue(member(*format, "start_time")).value_or(0.0);
    probe.duration = contentLength(parseSecondsValue(member(*format, "duration")), probe.startTime, streamsEnd);
    return probe;
}

// Answers through a future. One run of ffprobe is enough for most files; a file that has video or
// audio but no length gets a second one, and the future finishes only after it. Each run has the
// whole limit to itself, so such a file can take longer than one limit.
QFuture<MediaProbe> probeMedia(const MediaTools& tools, const QString& path, std::chrono::milliseconds limit)
{
    // ffprobe would wait on a pipe until its time limit, and read a device without end.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(path))
        return QtFuture::makeExceptionalFuture<MediaProbe>(std::make_exception_ptr(
            ProbeError(QStringLiteral("Файл не читается как видео: %1. Укажите сам видеофайл.").arg(*notAFile))));
    // QPromise can't be copied, and both the first run's callback and finish need it, so they
    // share one.
    auto promise = std::make_shared<QPromise<MediaProbe>>();
    promise->start();
    // An absolute path can never be read by ffprobe as an option or a protocol.
    const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Started before the first run and captured by value: the copies keep the same starting
    // moment, so the logged time spans both runs.
    QElapsedTimer stopwatch;
    stopwatch.start();
    Internal::runTool(tools.ffprobe,
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                       QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), absolute},
                      limit, QCoreApplication::instance(),
                      [promise, absolute, stopwatch, ffprobe = tools.ffprobe, limit](const Internal::ToolRunResult& run) {
                          // An exception has to travel through the future, not out of the
                          // callback. Each way out of here must finish the promise or start the
                          // second run, or the caller would wait forever.
                          MediaProbe probe;
                          try {
                              probe = probeFromRun(absolute, run, limit);
                          } catch (...) {
                              promise->setException(std::current_exception());
                              promise->finish();
                              return;
                          }
                          // The one way to success, used straight away or after the packet
                          // listing. It holds its own shares of the promise, so it can be copied
                          // into the second callback and outlive this one.
                          const auto finish = [promise, absolute, stopwatch](const MediaProbe& probe) {
                              logProbed(absolute, probe, stopwatch.elapsed());
                              promise->addResult(probe);
                              promise->finish();
                          };
                          // A file with neither picture nor sound is done even without a length,
                          // as there is nothing to play for that long.
                          if (probe.duration || (!probe.video && probe.audio.empty())) {
                              finish(probe);
                              return;
                          }
                          // A recorder's file that was never finished has no length in its header
                          // (nor an index to seek to its end): its packets tell it.
                          Internal::runTool(ffprobe,
                                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                             QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                             QStringLiteral("csv=p=0"), absolute},
                                            limit, QCoreApplication::instance(),
                                            [probe, finish](const Internal::ToolRunResult& packets) mutable {
                                                // A run that failed or returned an error gives no
                                                // end, even if it printed some packets: a partial
                                                // list would pass for a shorter file.
                                                const std::optional<double> end =
                                                    packets.started && packets.exitCode == 0 ? lastPacketEnd(packets.out)
                                                                                             : std::nullopt;
                                                // Packet times are on the container's clock, so the
                                                // start is taken off: a start of 10 and a last end
                                                // of 70.5 give 60.5 s. Without an end past the
                                                // start, the probe still succeeds and its duration
                                                // stays none.
                                                if (end && *end > probe.startTime)
                                                    probe.duration = *end - probe.startTime;
                                                else
                                                    diagnostics::logWarn(QStringLiteral("media.probe"),
                                                                         QStringLiteral("Длина файла не найдена"),
                                                                         LogData{{"code", packets.exitCode},
                                                                                 {"error", packets.failure}});
                                                finish(probe);
                                            },
                                            kPacketListLimit);
                      });
    return promise->future();
}

// Matches ffprobe's lowercase codec names exactly. A name outside the list gives false, which
// covers picture subtitles such as dvd_subtitle as well as the "?" of a stream without a codec
// name.
bool isTextSubtitleCodec(const QString& codec)
{
    static const QSet<QString> codecs{
        QStringLiteral("subrip"),   QStringLiteral("srt"),        QStringLiteral("ass"),
        QStringLiteral("ssa"),      QStringLiteral("webvtt"),     QStringLiteral("mov_text"),
        QStringLiteral("text"),     QStringLiteral("microdvd"),   QStringLiteral("subviewer"),
        QStringLiteral("subviewer1"), QStringLiteral("sami"),     QStringLiteral("realtext"),
        QStringLiteral("jacosub"),  QStringLiteral("mpl2"),       QStringLiteral("pjs"),
        QStringLiteral("vplayer"),  QStringLiteral("stl")};
    return codecs.contains(codec);
}

bool isTextSubtitleCodec(const SubtitleStreamInfo& stream) { return isTextSubtitleCodec(stream.codec); }

} // namespace vantrel::media
