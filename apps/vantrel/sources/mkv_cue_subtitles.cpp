/*
 * Loads a subtitle track through the Matroska cue index, and uses the same index to name text
 * tracks that the probe left unnamed. For a load, readMkvCueSubtitles copies what it needs out of
 * the job, readTrack works from that copy on a worker thread, and finishRead, back on the job's
 * thread, turns the outcome into cached cues, an empty value or a cancellation. The reading
 * threads never touch the job directly: progress reaches it as queued calls through JobLink. One
 * cancel flag is shared by the job, the reader and the handler of the job's destruction.
 */
#include "sources/mkv_cue_subtitles.h"

#include "sources/cue_shift.h"
#include "sources/mkv_cue_reader.h"
#include "sources/mkv_index.h"
#include "sources/subtitle_extract_job.h"
#include "sources/subtitle_files.h"
#include "sources/subtitle_load_error.h"

#include "diagnostics/log.h"
#include "foundation/formatters.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <mutex>

namespace vantrel::sources {

namespace {

const QString kOp = QStringLiteral("subtitles.load");

// What the reading thread hands back to the job's thread.
struct CueIndexRead {
    std::optional<CueList> cues; // the blocks were read
    bool cancelled = false;
    // Set when there are no cues and the read was not cancelled; finishRead logs it.
    QString reason;
    // Index reads and block reads together, also when the block reads end in an exception.
    int requests = 0;
    std::optional<diagnostics::ErrorInfo> error;
};

// Lets the reading threads post to the job for as long as it exists.
class JobLink
{
public:
    explicit JobLink(SubtitleExtractJob* job) : m_job(job) {}

    void post(std::function<void(SubtitleExtractJob&)> change)
    {
        // Held over both the check and the posting, so the job cannot be detached between them. A
        // call still queued when the job is destroyed is discarded by Qt, so the pointer captured
        // in it is not used afterwards.
        const std::lock_guard lock(m_mutex);
        if (m_job)
            QMetaObject::invokeMethod(
                m_job, [job = m_job, change = std::move(change)] { change(*job); }, Qt::QueuedConnection);
    }

    void detach()
    {
        const std::lock_guard lock(m_mutex);
        m_job = nullptr;
    }

private:
    std::mutex m_mutex;
    SubtitleExtractJob* m_job;
};

// A copy of the job's values, so that the worker thread can run on after the job is gone; only the
// cancel flag stays shared.
struct TrackRequest {
    QString path;
    int ordinal = 0;
    std::optional<QString> codecName;
    double startTime = 0;
    std::shared_ptr<std::atomic_bool> cancelled;
};

// Times in whole milliseconds, as the cache gives them back; a cue that rounds to no length is
// dropped, as it would be on the next load.
CueList roundedToMs(const CueList& cues)
{
    CueList rounded;
    rounded.reserve(cues.size());
    for (const Cue& cue : cues) {
        // Start and end are rounded separately and compared afterwards: 1.0002 to 1.0004 becomes
        // 1.000 to 1.000 and is dropped.
        const Cue r{foundation::roundToMs(cue.start), foundation::roundToMs(cue.end), cue.text};
        if (r.end > r.start)
            rounded.append(r);
    }
    return rounded;
}

// Exceptions are caught here and stored in the result, so finishRead can log them and still let
// the load go on by the other way.
CueIndexRead readTrack(const TrackRequest& request, const MkvCueReader::OnCue& onCue)
{
    CueIndexRead read;
    try {
        std::optional<std::pair<MkvIndex, int>> index = readMkvIndex(request.path);
        if (!index) {
            read.reason = QStringLiteral("no_cues");
            return read;
        }
        read.requests = index->second;
        const std::vector<MkvTextTrack>& tracks = index->first.tracks;
        // Ordinals count from 1. The range tests must come first, as the codec test already
        // indexes with ordinal - 1. Without a codec name the ordinal alone decides.
        if (request.ordinal < 1 || size_t(request.ordinal) > tracks.size()
            || (request.codecName && !subtitleCodecMatches(*request.codecName, tracks[request.ordinal - 1].codecId))) {
            read.reason = QStringLiteral("track_mismatch");
            return read;
        }
        // Copied because the index that holds it is moved into the reader below.
        const MkvTextTrack track = tracks[request.ordinal - 1];
        std::optional<std::vector<MkvCueRef>> refs = cuesForTrack(index->first, track);
        if (!refs) {
            read.reason = QStringLiteral("track_not_in_cues");
            return read;
        }
        MkvCueReader reader(request.path, std::move(index->first), track, std::move(*refs), request.cancelled);
        std::optional<CueList> cues;
        try {
            // The requests made before the failure are added here, as the reader no longer exists
            // in the outer handler.
            cues = reader.readCueBlocks(onCue);
        } catch (...) {
            read.requests += reader.stats().requests;
            throw;
        }
        read.requests += reader.stats().requests;
        if (!cues) {
            read.cancelled = true;
            return read;
        }
        // Shifted before rounding, so the final times are the ones in whole milliseconds. With a
        // start time of 2.5 s, a cue at 12.5 s moves to 10 s.
        read.cues = roundedToMs(shiftCues(*cues, -request.startTime));
    } catch (...) {
        read.error = diagnostics::ErrorInfo::fromCurrentException();
        read.reason = QStringLiteral("error");
    }
    return read;
}

QFuture<std::optional<CueList>> finishRead(SubtitleExtractJob& job, const CueIndexRead& read)
{
    // Thrown inside the continuation, this makes the returned future fail instead of yielding an
    // empty value that would start ffmpeg.
    if (read.cancelled) {
        logExtractProgress(job, QStringLiteral("Выгрузка субтитров отменена"));
        throw SubtitleLoadCancelled();
    }
    QString reason = read.reason;
    if (read.cues) {
        diagnostics::logInfo(kOp, QStringLiteral("Субтитры из видео прочитаны по оглавлению"),
                             {{"kind", "track"},
                              {"method", "cues"},
                              {"ordinal", job.ordinal()},
                              {"cues", read.cues->size()},
                              {"requests", read.requests},
                              {"ms", job.stopwatchMs()}});
        if (!read.cues->isEmpty()) {
            // The continuation runs after this call has returned, so it holds its own copy. The
            // cues are delivered only once the future of the cache write has finished.
            const CueList cues = *read.cues;
            return writeSubtitleCache(job, writeSrt(cues).toUtf8()).then([cues] {
                return std::optional<CueList>(cues);
            });
        }
        // A track read without error but with no usable cue also goes to ffmpeg.
        reason = QStringLiteral("empty");
    }
    if (read.error)
        diagnostics::logWarn(kOp, QStringLiteral("Оглавление MKV не прочитано"), read.error);
    diagnostics::logInfo(kOp, QStringLiteral("По оглавлению не прочитать — выгружает ffmpeg"),
                         {{"ordinal", job.ordinal()}, {"reason", reason}});
    return QtFuture::makeReadyFuture(std::optional<CueList>());
}

} // namespace

bool isMatroskaPath(const QString& path)
{
    // Only the name is looked at, and only the part after the last dot: "film.ru.MKV" counts as
    // mkv.
    static const QStringList extensions = {QStringLiteral("mkv"), QStringLiteral("mk3d"), QStringLiteral("mka"),
                                           QStringLiteral("mks"), QStringLiteral("webm")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

namespace {

media::MediaProbe withTextTracksNamed(const QString& path, media::MediaProbe probe)
{
    std::optional<std::pair<MkvIndex, int>> index;
    try {
        index = readMkvIndex(path);
    } catch (const std::exception&) {
        return probe; // unreadable: the tracks stay as ffprobe gave them
    }
    // The subtitle tracks are the probe's subtitle streams in the same order.
    if (!index || index->first.tracks.size() != probe.subtitles.size())
        return probe;
    // The equal counts checked above let ordinal 2 stand for tracks[1]. A codec the probe did name
    // is left alone, and a "?" is replaced only when the CodecID has a text name and the index has
    // references for the track.
    for (media::SubtitleStreamInfo& stream : probe.subtitles) {
        if (stream.codec != QLatin1String("?") || stream.ordinal < 1 || size_t(stream.ordinal) > probe.subtitles.size())
            continue;
        const MkvTextTrack& track = index->first.tracks[size_t(stream.ordinal) - 1];
        if (const std::optional<QString> name = textSubtitleCodecName(track.codecId);
            name && cuesForTrack(index->first, track))
            stream.codec = *name;
    }
    return probe;
}

} // namespace

QFuture<media::MediaProbe> nameMatroskaTextTracks(const QString& videoPath, media::MediaProbe probe)
{
    // Both tests are cheap and run on the caller's thread, so a probe with nothing to name costs
    // no file read.
    const bool unnamed = std::any_of(probe.subtitles.begin(), probe.subtitles.end(),
                                     [](const media::SubtitleStreamInfo& s) { return s.codec == QLatin1String("?"); });
    if (!unnamed || !isMatroskaPath(videoPath))
        return QtFuture::makeReadyFuture(std::move(probe));
    return QtConcurrent::run([videoPath, probe = std::move(probe)] { return withTextTracksNamed(videoPath, probe); });
}

QFuture<std::optional<CueList>> readMkvCueSubtitles(SubtitleExtractJob& job)
{
    if (!isMatroskaPath(job.videoPath()))
        return QtFuture::makeReadyFuture(std::optional<CueList>());

    const TrackRequest request{job.videoPath(), job.ordinal(), job.codecName(), job.startTime(),
                               job.cueReaderCancel()};
    // Shared by the cue callback and the destruction handler, so it outlives the job while threads
    // may still post.
    auto link = std::make_shared<JobLink>(&job);
    // A job dropped while its blocks are read stops the readers and takes no more posts.
    QObject::connect(&job, &QObject::destroyed, [link, cancelled = request.cancelled] {
        link->detach();
        *cancelled = true;
    });
    const MkvCueReader::OnCue onCue = [link, startTime = request.startTime](int count, const Cue& cue) {
        // Runs on a reading thread. The text is copied because the cue is only lent for the call;
        // the start is moved like the final cues but held at 0, so a cue at 1.0 s with a start
        // time of 1.4 s reports 0.
        link->post([count, start = std::max(0.0, cue.start - startTime), text = cue.text](SubtitleExtractJob& j) {
            j.advanceProgress(start);
            // Posts of several threads may arrive out of order; the count only grows.
            if (count > j.live().count)
                j.setLive(LiveCues{count, text});
            j.updateElapsed();
        });
    };
    // The job as context puts finishRead on its thread and keeps it from running once the job is
    // destroyed. finishRead returns a future itself, so unwrap flattens the two into one.
    return QtConcurrent::run([request, onCue] { return readTrack(request, onCue); })
        .then(&job, [&job](const CueIndexRead& read) { return finishRead(job, read); })
        .unwrap();
}

} // namespace vantrel::sources
