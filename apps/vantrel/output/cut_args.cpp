/*
 * Works out how a clip is cut with ffmpeg and how the outcome is judged, without running anything
 * itself. cutSourceOf condenses a probe into the CutSource that the other decisions read. From it
 * cutEncoder chooses between copying the video and an H.264 encoder, cutRefusal and
 * exactInsteadOfFast explain that choice to the user, and ffmpegCutArgs turns it into a command
 * line. After a run, cutFailureReason translates the kept end of stderr into a message. File names
 * and cut records are compared here too, to tell whether an earlier clip is this program's own and
 * still up to date.
 */
#include "output/cut_args.h"

#include "media/tools/ffmpeg_reason.h"
#include "media/tools/media_tools.h"
#include "project/project_paths.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace vantrel::output {

namespace {

// Pads but never shortens: 7 becomes "07" and 123 stays "123", so hours beyond 99 are kept whole.
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString threeDecimals(double value)
{
    return QString::number(value, 'f', 3); // always a point, whatever the locale
}

QString videoOfCodec(const QString& codec)
{
    return codec == QLatin1String("?") ? QStringLiteral("Видео неизвестного формата")
                                       : QStringLiteral("Видео в формате ") + codec;
}

// Also used when the video is copied but the sound does not fit into MP4, hence apart from
// videoEncodeArgs.
const QStringList exactAudioArgs {"-c:a", "aac", "-b:a", "192k", "-ac", "2"};

} // namespace

QString clipFileName(const QString& videoPath, const QString& clipKey, double startSeconds)
{
    // Whole seconds, rounded down, with a negative start taken as 0: 3725.9 gives 01-02-05. Clips
    // that start within the same second are told apart by the key at the end.
    const qint64 s = qint64(std::floor(std::max(0.0, startSeconds)));
    return Internal::windowsSafeBaseName(project::derivedBaseName(videoPath)) + QLatin1Char('_') + twoDigits(s / 3600)
        + QLatin1Char('-') + twoDigits((s / 60) % 60) + QLatin1Char('-') + twoDigits(s % 60) + QLatin1Char('_')
        + project::clipKey6(clipKey) + QStringLiteral(".mp4");
}

bool isOwnClipFileName(const QString& name, const QString& clipKey)
{
    // The pattern is not anchored at the front, where the video's base name may be anything. Hours
    // take two or more digits, as twoDigits writes them, and \z allows nothing after the
    // extension, not even a line break.
    static const QRegularExpression form(QStringLiteral("_[0-9]{2,}-[0-9]{2}-[0-9]{2}_([0-9a-f_-]{0,6})\\.mp4\\z"));
    const QRegularExpressionMatch match = form.match(name);
    return match.hasMatch() && match.captured(1) == project::clipKey6(clipKey) && isPlainClipFileName(name);
}

bool isOwnPartFileName(const QString& name, const QString& videoPath, const QString& clipKey)
{
    if (!name.endsWith(QStringLiteral(".mp4.part")))
        return false;
    // Takes off ".part", five characters, so that the rest can be checked as a clip name.
    const QString clip = name.chopped(5);
    // Stricter than the check for finished clips: the name must also begin with this video's base
    // name, made just as clipFileName makes it.
    return isOwnClipFileName(clip, clipKey)
        && clip.startsWith(Internal::windowsSafeBaseName(project::derivedBaseName(videoPath)) + QLatin1Char('_'));
}

QString formatClipTime(double seconds)
{
    // Rounded to whole milliseconds before it is split up, so that the carry comes out right:
    // 59.9996 gives 00:01:00.000 and not 60 seconds.
    const qint64 ms = std::llround(seconds * 1000);
    return twoDigits(ms / 3600000) + QLatin1Char(':') + twoDigits((ms / 60000) % 60) + QLatin1Char(':')
        + twoDigits((ms / 1000) % 60) + QLatin1Char('.') + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

std::vector<std::pair<QString, QString>> clipMetadata(const QString& videoPath, const QString& title, double from,
                                                     double to)
{
    // The comment holds the planned times, which a fast cut may not start at exactly.
    const QString comment = QStringLiteral("Клип из «") + QFileInfo(videoPath).fileName() + QStringLiteral("», ")
        + formatClipTime(from) + QStringLiteral(" – ") + formatClipTime(to) + QStringLiteral(" (ВЕСК.Вантрел)");
    return {{QStringLiteral("title"), title}, {QStringLiteral("comment"), comment}};
}

QStringList videoEncodeArgs(const CutSource& source, const QString& encoder)
{
    QStringList args;
    if (encoder == QLatin1String("libx264")) {
        args = {"-c:v", "libx264", "-preset", "medium", "-crf", "18"};
    } else {
        // Unknown dimensions and frame rate fall back to 1280x720 at 25; the rate is held between
        // 10 and 60 so that an odd probe value cannot distort the bitrate.
        const double w = source.width.value_or(1280);
        const double h = source.height.value_or(720);
        const double f = std::clamp(source.frameRate.value_or(25.0), 10.0, 60.0);
        // A tenth of a bit per pixel and frame, in kilobits: 1920x1080 at 25 gives 5184k. A small
        // picture such as 320x240 would get 192k and is raised to 1500k; 20000k is the ceiling.
        const qint64 k = std::clamp<qint64>(std::llround(w * h * f * 0.1 / 1000), 1500, 20000);
        args = {"-c:v", encoder, "-b:v", QString::number(k) + QLatin1Char('k')};
    }
    // 4:2:0 has one chroma sample per two pixels: the H.264 encoders refuse an odd width or
    // height. The last column or row goes; the filter sees the picture already turned upright.
    if (source.width.value_or(0) % 2 != 0 || source.height.value_or(0) % 2 != 0)
        args << "-vf" << "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0";
    return args << "-pix_fmt" << "yuv420p";
}

CutSource cutSourceOf(const QString& videoPath, int audioOrdinal, const media::MediaProbe& probe)
{
    CutSource source;
    source.videoPath = videoPath;
    source.audioOrdinal = audioOrdinal;
    if (const auto& video = probe.video) {
        source.width = video->width;
        source.height = video->height;
        source.frameRate = video->fps;
        // A negative index is left out, and ffmpegCutArgs then maps the video by "0:V:0?" instead.
        if (video->streamIndex >= 0)
            source.videoStreamIndex = video->streamIndex;
        source.videoCodec = video->codec;
        source.stillPictureFirst = video->stillBefore;
        source.videoBFrames = video->bFrames;
    }
    // If no stream has this ordinal, audioCodec stays none, which later code treats as unknown and
    // not as unfit for MP4.
    for (const media::AudioStreamInfo& audio : probe.audio)
        if (audio.ordinal == audioOrdinal)
            source.audioCodec = audio.codec;
    // A probe that never ran (its format unknown) tells nothing of the sound.
    if (probe.formatName != QLatin1String("?"))
        source.audioStreams = int(probe.audio.size());
    source.duration = probe.duration;
    source.formatName = probe.formatName;
    source.startTime = probe.startTime;
    return source;
}

bool mp4TakesVideoAsIs(const QString& codec)
{
    // These are codec names as ffprobe spells them; a name outside the set, "?" included, leads to
    // encoding.
    static const QSet<QString> codecs {"h264", "hevc", "mpeg4", "mpeg2video", "mpeg1video", "mjpeg", "vp9", "av1"};
    return codecs.contains(codec);
}

bool mp4TakesAudioAsIs(const QString& codec)
{
    // Not PCM (no MP4 tag), Vorbis (written, but no player reads it there) nor FLAC (experimental).
    static const QSet<QString> codecs {"aac", "mp3", "mp2", "ac3", "eac3", "alac", "opus"};
    return codecs.contains(codec);
}

namespace {

// AVI keeps no presentation times: a copy of video with B-frames gets decoding times out of order.
bool copyBreaksBFrames(const CutSource& source)
{
    // A format that is not known compares unequal, so it does not prevent copying; the same holds
    // for isProgramStream.
    return source.videoBFrames && source.formatName == QLatin1String("avi");
}

// A program stream (DVD, MPG) leaves pictures without presentation times: their copy does not
// decode cleanly either.
bool isProgramStream(const CutSource& source)
{
    return source.formatName == QLatin1String("mpeg");
}

} // namespace

std::optional<QString> cutEncoder(project::CutMode mode, const CutSource& source, const std::optional<QString>& h264)
{
    // Copying needs a fast cut and none of the known obstacles. An unknown video codec is no
    // obstacle, and a program stream without video can be copied. In the other cases the answer is
    // h264, which is none when ffmpeg has no such encoder; cutRefusal builds on that.
    if (mode == project::CutMode::fast && !source.stillPictureFirst && !copyBreaksBFrames(source) && !source.videoCopyErrors
        && !(isProgramStream(source) && source.videoCodec) && (!source.videoCodec || mp4TakesVideoAsIs(*source.videoCodec)))
        return QStringLiteral("copy");
    return h264;
}

namespace {

// Why a fast cut of the source cannot copy its video.
QString whyNotCopied(const CutSource& source)
{
    // Goes through the obstacles of cutEncoder, so it makes sense only for a source that
    // cutEncoder would not copy. The cases for AVI, decoding errors and MPEG-PS also require a
    // codec that MP4 takes: for a codec MP4 cannot hold, such as wmv2 in an AVI, the last message
    // names the real reason.
    if (source.stillPictureFirst)
        return QStringLiteral("Перед видео в файле идёт картинка-обложка, и копия видео начиналась бы с начала файла");
    if (copyBreaksBFrames(source) && source.videoCodec && mp4TakesVideoAsIs(*source.videoCodec))
        return videoOfCodec(*source.videoCodec)
            + QStringLiteral(" с B-кадрами из файла AVI не копируется в MP4 без ошибок");
    if (source.videoCopyErrors && source.videoCodec && mp4TakesVideoAsIs(*source.videoCodec))
        return videoOfCodec(*source.videoCodec)
            + QStringLiteral(" с открытыми группами кадров не копируется в MP4 без ошибок декодирования");
    if (isProgramStream(source) && source.videoCodec && mp4TakesVideoAsIs(*source.videoCodec))
        return videoOfCodec(*source.videoCodec)
            + QStringLiteral(" из файла MPEG-PS (VOB, MPG) не копируется в MP4 без ошибок");
    return videoOfCodec(source.videoCodec.value_or(QStringLiteral("?")))
        + QStringLiteral(" не помещается в MP4 без перекодирования");
}

} // namespace

std::optional<QString> soundlessVideo(const CutSource& source)
{
    // A count that is none, from a probe that never ran, is not 0 and lets the cut go ahead.
    if (source.audioStreams != 0)
        return std::nullopt;
    return QStringLiteral("В видео нет звука, а клипу нужна звуковая дорожка — это видео не нарезать. Для клипов "
                          "откройте видео со звуком.");
}

std::optional<QString> cutRefusal(project::CutMode mode, const CutSource& source, const std::optional<QString>& h264)
{
    // Comes first because no encoder can help here: ffmpegCutArgs maps the audio track as
    // required.
    if (std::optional<QString> soundless = soundlessVideo(source))
        return soundless;
    if (cutEncoder(mode, source, h264))
        return std::nullopt;
    // A fast cut gets here only when the video cannot be copied and there is no encoder to fall
    // back on, so both reasons are given.
    if (mode == project::CutMode::fast)
        return whyNotCopied(source) + QStringLiteral(", а кодировщика H.264 в этой сборке ffmpeg нет.");
    return QStringLiteral("В этой сборке ffmpeg нет кодировщика H.264 — доступна только быстрая нарезка по ключевым "
                          "кадрам.");
}

std::optional<QString> exactInsteadOfFast(project::CutMode mode, const CutSource& source, const QString& encoder)
{
    // encoder is what cutEncoder chose. An exact cut was asked for as such, and a copy is what a
    // fast cut promises, so neither needs a notice.
    if (mode != project::CutMode::fast || encoder == QLatin1String("copy"))
        return std::nullopt;
    return whyNotCopied(source) + QStringLiteral(" — клипы нарезаются точно, с перекодированием.");
}

QString cutFailureReason(const CutSource& source, const QStringList& stderrTail, int exitCode)
{
    // What the probe already knew comes before ffmpeg's own words. After that the checks go from
    // precise causes to general ones, and the first hit is the answer, so their order matters.
    if (source.videoCodec == QStringLiteral("?"))
        return QStringLiteral("ffmpeg не знает формат видео этого файла");
    if (source.audioCodec == QStringLiteral("?"))
        return QStringLiteral("ffmpeg не знает формат звуковой дорожки ") + QString::number(source.audioOrdinal);
    static const QRegularExpression noTag(QStringLiteral(R"(Could not find tag for codec (\S+))"));
    static const QRegularExpression noDecoder(QStringLiteral(R"(Decoder \(codec (\S+)\) not found)"));
    static const QRegularExpression noEncoder(QStringLiteral(R"(Unknown encoder '([^']+)')"));
    // "Error while processing the decoded data for stream #0:1", "Error while decoding stream #0:0".
    static const QRegularExpression streamError(QStringLiteral(R"(Error while \S+.*stream #0:(\d+))"));
    // Read from the oldest line on: the first line that matches one of the three patterns decides.
    for (const QString& line : stderrTail) {
        if (const QRegularExpressionMatch m = noTag.match(line); m.hasMatch())
            return QStringLiteral("формат ") + m.captured(1) + QStringLiteral(" не помещается в MP4");
        if (const QRegularExpressionMatch m = noDecoder.match(line); m.hasMatch())
            return QStringLiteral("в этой сборке ffmpeg нет декодера формата ") + m.captured(1);
        if (const QRegularExpressionMatch m = noEncoder.match(line); m.hasMatch())
            return QStringLiteral("в этой сборке ffmpeg нет кодировщика ") + m.captured(1)
                + QStringLiteral(" — поставьте полную сборку ffmpeg");
    }
    if (const std::optional<QString> noTrack = media::ffmpegMissingAudioReason(stderrTail, source.audioOrdinal))
        return *noTrack;
    // Causes first: what the system said beats the line that ffmpeg gave up with.
    const auto lineWith = [&](const char* text) -> std::optional<QString> {
        for (const QString& line : stderrTail)
            if (line.contains(QLatin1String(text)))
                return line;
        return std::nullopt;
    };
    // ffmpeg names the file before the system's words: the clip's ".part" or the video.
    const auto aboutClip = [](const QString& line) { return line.contains(QStringLiteral(".part")); };
    // A full disk comes before the stream errors, since ffmpeg may report those as a consequence.
    if (lineWith("No space left on device") || lineWith("Disk quota exceeded"))
        return QStringLiteral("на диске нет места — освободите место и нарежьте снова");
    if (lineWith("Read-only file system"))
        return QStringLiteral("диск только для чтения — перенесите проект туда, где можно писать");
    std::optional<QString> denied = lineWith("Permission denied");
    if (!denied)
        denied = lineWith("Operation not permitted");
    // A refusal blames the clips folder only when its line names the ".part" file. One that
    // concerns the video falls through to ffmpegInputReason.
    if (denied && aboutClip(*denied))
        return QStringLiteral("нет доступа к папке клипов — проверьте права на неё");
    // An access error found above rules this out, even when it was not about the clip.
    if (const auto line = lineWith("No such file or directory"); !denied && line && aboutClip(*line))
        return QStringLiteral("папка клипов пропала во время нарезки — нарежьте снова");
    // Before the stream errors: "Error while opening encoder for output stream #0:0" is no damage.
    if (const std::optional<QString> reason = media::ffmpegEncoderReason(stderrTail))
        return *reason;
    if (const std::optional<QString> reason = media::ffmpegInputReason(stderrTail))
        return *reason;
    // Newest line first, so the last stream error counts.
    for (auto it = stderrTail.crbegin(); it != stderrTail.crend(); ++it) {
        if (const QRegularExpressionMatch m = streamError.match(*it); m.hasMatch()) {
            // Only two streams are mapped, so what is not the video is the sound. With a video
            // index of 1, "#0:1" means video and "#0:0" sound; without a known index stream 0 is
            // taken as the video.
            const bool video = source.videoStreamIndex ? m.captured(1).toInt() == *source.videoStreamIndex
                                                       : m.captured(1) == QLatin1String("0");
            return QStringLiteral("ffmpeg не справился %1 на этом отрезке — возможно, файл здесь повреждён; "
                                  "сдвиньте границы клипа или смените режим нарезки")
                .arg(video ? QStringLiteral("с видео") : QStringLiteral("со звуком"));
        }
    }
    // Success by the exit code still ends here when the caller found no clip file.
    if (exitCode == 0)
        return QStringLiteral("ffmpeg закончил работу, но файла клипа нет");
    // With nothing but blank lines there is no message in the log to refer to, hence the separate
    // wording.
    if (lastErrorLine(stderrTail).isEmpty())
        return QStringLiteral("ffmpeg остановился с кодом %1, не сказав почему").arg(exitCode);
    return QStringLiteral("ffmpeg остановился с ошибкой (код %1) — его сообщение в журнале").arg(exitCode);
}

QString commandLineTitle(const QString& title)
{
    if (title.size() <= kCommandLineTitleChars)
        return title;
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, title);
    // One place is kept free for the ellipsis, so the result is no longer than
    // kCommandLineTitleChars.
    letters.setPosition(kCommandLineTitleChars - 1);
    // Steps back to the start of the letter that the cut would fall into, so that a surrogate pair
    // or a letter with combining marks is not split.
    if (!letters.isAtBoundary())
        letters.toPreviousBoundary();
    // The position is -1 if there was no earlier boundary, and left(-1) would return the whole
    // title.
    return title.left(std::max<qsizetype>(letters.position(), 0)) + QChar(0x2026);
}

bool seeksByTimestamps(const CutSource& source)
{
    if (!source.formatName)
        return false;
    // ffprobe may name several formats separated by commas. They are compared whole, as "mpeg" is
    // also the beginning of "mpegts".
    const QStringList names = source.formatName->split(QLatin1Char(','));
    return names.contains(QStringLiteral("mpegts")) || names.contains(QStringLiteral("mpeg"));
}

bool copiesFromKeyPicture(const CutSource& source)
{
    // Limited to H.264 and HEVC with B-frames in a file whose format is known and which is neither
    // AVI nor a transport or program stream. For the rest ffmpegCutArgs aims by the key frame's
    // decoding time.
    return source.videoBFrames && source.formatName && !seeksByTimestamps(source)
        && *source.formatName != QLatin1String("avi")
        && (source.videoCodec == QLatin1String("h264") || source.videoCodec == QLatin1String("hevc"));
}

namespace {

// Milliseconds, rounded down, so that a time written with three decimals never passes the one meant.
double floorToMs(double seconds)
{
    // The small addition makes up for binary fractions: 1.005 * 1000 comes out just below 1005 and
    // would lose a millisecond.
    return std::floor(seconds * 1000 + 1e-6) / 1000;
}

} // namespace

QStringList ffmpegCutArgs(const CutSource& source, const PlannedCut& plan, const QString& encoder,
                          const QString& outputPath, const std::optional<KeyFrame>& keyFrame)
{
    const bool copy = encoder == QLatin1String("copy");
    // -nostdin keeps ffmpeg from waiting for keys, and -loglevel error leaves stderr to the lines
    // that cutFailureReason reads.
    QStringList args {"-y", "-nostdin", "-hide_banner", "-loglevel", "error"};
    // What is decoded before the key frame's picture lies before 0: the MP4's edit list leaves it unseen.
    const bool fromKeyPicture = copy && keyFrame && copiesFromKeyPicture(source);
    if (fromKeyPicture) {
        // Six decimals, because the seek has to hit this very key frame; three could round the
        // time to one before it.
        args << "-ss" << QString::number(std::max(0.0, keyFrame->pts), 'f', 6);
        args << "-i" << media::toolFileArgument(source.videoPath);
        // The length counts from the key frame and not from plan.from: with the key frame at 9.5
        // and an end at 20 it is 10.500.
        args << "-t" << threeDecimals(plan.to - std::max(0.0, keyFrame->pts));
    } else if (keyFrame) {
        // The seek lands at a packet whose decoding time is at or before its target, so a second
        // before the key frame's decoding time reaches that key frame or one before it.
        const double input = std::max(0.0, floorToMs(keyFrame->dts - 1.0));
        // The output side drops what comes before: decoded frames before the start, or, for a copy,
        // the packets decoded before the key frame (ffmpeg compares decoding times there).
        const double output = copy ? std::max(0.0, floorToMs(keyFrame->dts - input - 0.001)) : plan.from - input;
        // A seek to the very beginning may land past the first key frame: read from the start.
        if (input > 0)
            args << "-ss" << threeDecimals(input);
        // With a key frame decoded at 12.0 the input seek goes to 11.000. A copy then drops 0.999
        // seconds on the output side, a millisecond short so that the key frame itself stays; an
        // encode for a start of 12.5 drops 1.500.
        args << "-i" << media::toolFileArgument(source.videoPath);
        // Not "-ss 0": a key frame decoded before the first timestamp would count as before it.
        if (output > 0)
            args << "-ss" << threeDecimals(output);
        // A copy starts at the key frame, so its length is what remains up to plan.to: for an end
        // at 20 in the example above, 20 - 11 - 0.999 = 8.001. An encode starts at plan.from and
        // takes the planned length, 7.500.
        args << "-t" << threeDecimals(copy ? plan.to - input - output : plan.to - plan.from);
    } else {
        // Without a key frame the seek goes straight to the planned start, and a copy begins at
        // whichever key frame ffmpeg finds for it.
        args << "-ss" << threeDecimals(plan.from);
        args << "-i" << media::toolFileArgument(source.videoPath);
        args << "-t" << threeDecimals(plan.to - plan.from);
    }
    // The probed stream by its index: "0:V:0" would also take a still picture muxed before it.
    args << "-map" << (source.videoStreamIndex ? QStringLiteral("0:%1").arg(*source.videoStreamIndex) : "0:V:0?");
    // audioOrdinal counts from 1 and ffmpeg from 0, so track 2 is "0:a:1". There is no "?" at the
    // end: a missing track must fail the run and not yield a silent clip.
    args << "-map" << QStringLiteral("0:a:%1").arg(source.audioOrdinal - 1);
    if (copy) {
        // Copies both streams; the -c:a of exactAudioArgs, when added after it, overrides this for
        // the sound alone. An unknown audio codec is copied.
        args << "-c" << "copy";
        if (source.audioCodec && !mp4TakesAudioAsIs(*source.audioCodec))
            args << exactAudioArgs;
        // make_zero would shift the pictures before the key frame from negative times to 0 and so
        // make them visible.
        if (!fromKeyPicture)
            args << "-avoid_negative_ts" << "make_zero";
    } else {
        args << videoEncodeArgs(source, encoder) << exactAudioArgs;
    }
    // Tags and chapters of the source are dropped, so the clip carries just the title and comment
    // set below.
    args << "-map_metadata" << "-1" << "-map_chapters" << "-1";
    for (const auto& [key, value] : clipMetadata(source.videoPath, plan.title, plan.from, plan.to))
        args << "-metadata" << key + QLatin1Char('=') + (key == QLatin1String("title") ? commandLineTitle(value) : value);
    // The format is named outright because ffmpeg would otherwise guess it from the extension, and
    // ".part" tells it nothing. +faststart moves the index to the front of the file.
    args << "-movflags" << "+faststart" << "-f" << "mp4" << media::toolFileArgument(outputPath);
    return args;
}

void keepStderrTail(QStringList& tail, const QString& line)
{
    tail.append(line);
    // Keeps the ten newest lines; one removal is enough since one line is added per call.
    if (tail.size() > 10)
        tail.removeFirst();
}

QString lastErrorLine(const QStringList& tail)
{
    // From the newest line back, skipping blank ones; an empty result means that ffmpeg said
    // nothing, which cutFailureReason tests for.
    for (auto it = tail.crbegin(); it != tail.crend(); ++it) {
        const QString trimmed = it->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

namespace Internal {

bool isPlainPosixFileName(const QString& name)
{
    // "." and ".." name folders, not files; together with the ban on "/" below this keeps a name
    // inside its folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

namespace {

bool isWindowsForbidden(QChar c)
{
    // Covers control characters, both slashes, the colon of drives and streams, and the wildcards.
    return c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c);
}

// CON, NUL, COM1 … also with an extension ("nul.tar.gz"): Windows opens the device.
bool isWindowsDeviceName(QStringView stem)
{
    static const QStringList devices {"CON", "PRN", "AUX", "NUL"};
    // Trimmed because Windows ignores spaces around a device name, as in "nul .txt".
    const QStringView name = stem.trimmed();
    if (devices.contains(name.toString(), Qt::CaseInsensitive))
        return true;
    // Exactly four characters: COM1 and LPT9 are devices, COM10 and COM0 are not. The superscript
    // digits 1 to 3 count as digits here.
    return name.size() == 4
        && (name.left(3).compare(u"COM", Qt::CaseInsensitive) == 0 || name.left(3).compare(u"LPT", Qt::CaseInsensitive) == 0)
        && QStringView(u"123456789\u00b9\u00b2\u00b3").contains(name[3]);
}

QStringView firstStem(const QString& name)
{
    // Cuts at the first dot, not the last: "nul.tar.gz" gives "nul". The view points into name, so
    // it must not outlive or follow a change of that string.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView(name) : QStringView(name).left(dot);
}

} // namespace

bool isPlainWindowsFileName(const QString& name)
{
    // Windows drops a dot or space at the end, so such a name would refer to a different file.
    if (!isPlainPosixFileName(name) || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    if (std::any_of(name.begin(), name.end(), isWindowsForbidden))
        return false;
    return !isWindowsDeviceName(firstStem(name));
}

QString windowsSafeBaseName(QString base)
{
    std::replace_if(base.begin(), base.end(), isWindowsForbidden, QLatin1Char('_'));
    // The underscore goes behind the stem, before any extension: "nul.v2" becomes "nul_.v2" and is
    // no longer a device. A dot or space at the end may stay, as clipFileName appends more text.
    if (isWindowsDeviceName(firstStem(base)))
        base.insert(firstStem(base).size(), QLatin1Char('_'));
    return base;
}

} // namespace Internal

bool sameCut(const project::CutRecord& stored, const project::CutRecord& expected)
{
    // The times are compared exactly, so both records must have been rounded in the same way. size
    // and file are left to cutStateFromRecord.
    return stored.from == expected.from && stored.to == expected.to && stored.mode == expected.mode
        && stored.encoder == expected.encoder && stored.audioOrdinal == expected.audioOrdinal
        && stored.title == expected.title;
}

CutState cutStateFromRecord(const std::optional<project::CutRecord>& stored, const project::CutRecord& expected,
                            std::optional<qint64> actualSize)
{
    // Either a record without a file or a file without a record counts as not cut.
    if (!stored || !actualSize)
        return CutState::notCut;
    // A size other than the recorded one means that the file was replaced or altered after the
    // cut, whatever its settings say.
    if (stored->size != *actualSize)
        return CutState::changed;
    // The expected name follows from the video, key and start, so another name means that the clip
    // has to be cut anew.
    if (stored->file != expected.file)
        return CutState::changed;
    return sameCut(*stored, expected) ? CutState::done : CutState::changed;
}

} // namespace vantrel::output
