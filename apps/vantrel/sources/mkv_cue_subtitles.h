#pragma once

#include "media/probe/media_probe.h"
#include "sources/cue.h"

#include <QFuture>
#include <QString>

#include <optional>

namespace vantrel::sources {

class SubtitleExtractJob;

// ".mkv", ".mk3d", ".mka", ".mks" and ".webm" in any case.
bool isMatroskaPath(const QString& path);

// ffprobe names no codec ("?") for some text tracks of Matroska, as mkvmerge's S_TEXT/WEBVTT
// under ffmpeg 5.1: each such subtitle stream whose track the cue index can read is named after
// its CodecID, so it is listed and read as text. The probe as given when the file is not
// Matroska, holds no such stream or its index cannot be read. Reads on a worker thread.
QFuture<media::MediaProbe> nameMatroskaTextTracks(const QString& videoPath, media::MediaProbe probe);

// The job's track read straight from the Matroska cue index, its times counted from the
// video's start time, cached and logged; none when the file is not Matroska (no record) or the
// index cannot give the track (its reason logged, ffmpeg takes over). Fails with
// SubtitleLoadCancelled when the job is cancelled. The reads run on worker threads; the future
// and every change of the job's values happen on the job's thread.
QFuture<std::optional<CueList>> readMkvCueSubtitles(SubtitleExtractJob& job);

} // namespace vantrel::sources
