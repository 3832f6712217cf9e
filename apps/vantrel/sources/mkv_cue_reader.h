#pragma once

#include "sources/cue.h"
#include "sources/mkv_file.h"
#include "sources/mkv_index.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantrel::sources {

inline constexpr qint64 kMkvClusterHeaderRead = 64;
inline constexpr qint64 kMkvBlockRead = 4096;
// A text block is a few hundred bytes; a larger element is not read at all.
inline constexpr qint64 kMkvBlockLimit = 4 * 1024 * 1024;
// A frame that decompresses past this is skipped like one that does not decompress.
inline constexpr qint64 kMkvFrameLimit = 1024 * 1024;
// All frames of one track together; past it the read fails.
inline constexpr qint64 kMkvTrackTextLimit = 64 * 1024 * 1024;

// The text of a track is larger than any subtitle track.
class MkvTextLimitError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct MkvClusterHead {
    quint64 timestamp = 0;
    qint64 dataStart = 0;
};

// Reads the blocks that the cue index lists for one text track, with eight handles on eight
// threads; every cluster header is read once however many blocks lie in it.
class MkvCueReader
{
public:
    static constexpr int kReadHandles = 8;
    // Runs on the reading threads with the running count of cues found.
    using OnCue = std::function<void(int count, const Cue& cue)>;

    MkvCueReader(QString path, MkvIndex index, MkvTextTrack track, std::vector<MkvCueRef> refs,
                 std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false));

    // Any thread; the readers stop at their next turn.
    void cancel() { *m_cancelled = true; }
    bool isCancelled() const { return *m_cancelled; }
    const MkvReadStats& stats() const { return m_stats; }
    const MkvTextTrack& track() const { return m_track; }

    // The cues of all references sorted by start, ends filled; none when cancelled. Blocking.
    // Throws MkvOpenError, MkvReadError or MkvTextLimitError once every handle is closed.
    std::optional<CueList> readCueBlocks(const OnCue& onCue = {});

    // The cluster's timestamp and data start; none when no cluster lies there.
    std::optional<MkvClusterHead> readClusterTimecode(MkvFile& handle, qint64 clusterPosition);
    // The cue of the block at the position; none for a block that cannot be used. Without a
    // duration the end equals the start.
    std::optional<Cue> readCueBlock(MkvFile& handle, quint64 clusterTimestamp, qint64 position,
                                    std::optional<quint64> refDuration);

private:
    std::optional<QByteArray> decompress(QByteArray frame) const;

    QString m_path;
    MkvIndex m_index;
    MkvTextTrack m_track;
    std::vector<MkvCueRef> m_refs;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    MkvReadStats m_stats;
    std::atomic<qint64> m_textBytes {0};
};

// Cues sorted by start whose end is not after their start end at the next cue's start, at
// most 5 s later; at 2 s when the next starts at the same time; 5 s for the last.
void fillMissingEnds(CueList& cues);

// Zlib data with its header, inflated; none when it does not inflate or grows past the limit.
std::optional<QByteArray> inflateZlib(QByteArrayView data, qint64 limit);

} // namespace vantrel::sources
