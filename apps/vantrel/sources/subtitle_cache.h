#pragma once

#include "sources/cue.h"

#include "diagnostics/atomic_file.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

namespace vantrel::sources {

// The cache of an extracted track is written whole (through ".tmp" and a rename), so a cache cut
// short or emptied was changed from outside. Its check "<cache>.check", written after it, holds
// its length and SHA-256: a cache that does not match it, or has none, is not trusted.
QString subtitleCacheCheckPath(const QString& cachePath);

// The cache through "<cache>.tmp", then its check; blocking. The old check goes first, so a
// failure between the two leaves a cache without one, which is extracted again.
diagnostics::AtomicWriteResult writeSubtitleCacheFiles(const QString& cachePath, const QByteArray& bytes);

// The cues of the track's cache when it is there, matches its check and yields a cue; none
// otherwise (a WARN "subtitles.load" tells why when a cache was there), and the caller extracts
// the track again. Reads off the UI thread; finishes on the application's thread.
QFuture<std::optional<CueList>> readSubtitleCache(const QString& cacheFolder, const QString& videoPath, int ordinal);

} // namespace vantrel::sources
