#pragma once

#include "sources/cue.h"

#include <QFuture>
#include <QString>

#include <optional>

namespace vantrel::sources {

class SubtitleExtractJob;

// ".mkv", ".mk3d", ".mka", ".mks" and ".webm" in any case.
bool isMatroskaPath(const QString& path);

// The job's track read straight from the Matroska cue index, its times counted from the
// video's start time, cached and logged; none when the file is not Matroska (no record) or the
// index cannot give the track (its reason logged, ffmpeg takes over). Fails with
// SubtitleLoadCancelled when the job is cancelled. The reads run on worker threads; the future
// and every change of the job's values happen on the job's thread.
QFuture<std::optional<CueList>> readMkvCueSubtitles(SubtitleExtractJob& job);

} // namespace vantrel::sources
