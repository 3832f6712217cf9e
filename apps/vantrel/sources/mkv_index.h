#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::sources {

namespace MkvId {
inline constexpr quint64 ebml = 0x1A45DFA3;
inline constexpr quint64 segment = 0x18538067;
inline constexpr quint64 seekHead = 0x114D9B74;
inline constexpr quint64 seek = 0x4DBB;
inline constexpr quint64 seekId = 0x53AB;
inline constexpr quint64 seekPosition = 0x53AC;
inline constexpr quint64 info = 0x1549A966;
inline constexpr quint64 timestampScale = 0x2AD7B1;
inline constexpr quint64 tracks = 0x1654AE6B;
inline constexpr quint64 trackEntry = 0xAE;
inline constexpr quint64 trackNumber = 0xD7;
inline constexpr quint64 trackType = 0x83;
inline constexpr quint64 codecId = 0x86;
inline constexpr quint64 contentEncodings = 0x6D80;
inline constexpr quint64 contentCompression = 0x5034;
inline constexpr quint64 contentCompAlgo = 0x4254;
inline constexpr quint64 contentCompSettings = 0x4255;
inline constexpr quint64 cues = 0x1C53BB6B;
inline constexpr quint64 cuePoint = 0xBB;
inline constexpr quint64 cueTime = 0xB3;
inline constexpr quint64 cueTrackPositions = 0xB7;
inline constexpr quint64 cueTrack = 0xF7;
inline constexpr quint64 cueClusterPosition = 0xF1;
inline constexpr quint64 cueRelativePosition = 0xF0;
inline constexpr quint64 cueDuration = 0xB2;
inline constexpr quint64 cluster = 0x1F43B675;
inline constexpr quint64 timestamp = 0xE7;
inline constexpr quint64 crc32 = 0xBF;
inline constexpr quint64 voidElement = 0xEC;
inline constexpr quint64 simpleBlock = 0xA3;
inline constexpr quint64 blockGroup = 0xA0;
inline constexpr quint64 block = 0xA1;
inline constexpr quint64 blockDuration = 0x9B;
} // namespace MkvId

inline constexpr quint64 kMkvSubtitleTrackType = 17;
// More references than any real subtitle track has; a Cues element beyond it counts as too large.
inline constexpr size_t kMkvCueRefLimit = 1'000'000;

// One subtitle track of the Tracks element.
struct MkvTextTrack {
    quint64 number = 0;
    QString codecId;
    std::optional<quint64> compAlgo;     // none: no ContentCompression
    std::optional<QByteArray> compSettings;
};

// One position of the cue index for one track.
struct MkvCueRef {
    qint64 clusterPosition = 0;            // absolute
    std::optional<quint64> relativePosition; // from the cluster's data start
    std::optional<quint64> duration;        // in timestamp ticks

    friend bool operator==(const MkvCueRef&, const MkvCueRef&) = default;
};

struct MkvIndex {
    quint64 timecodeScale = 1'000'000; // nanoseconds per tick
    std::vector<MkvTextTrack> tracks;  // TrackType 17, in Tracks order
    // Track number to its references in Cues order; only subtitle tracks are kept.
    std::map<quint64, std::vector<MkvCueRef>> cueRefs;
};

// The header elements and the cue index of a Matroska file with the number of reads made, or
// none when the file has no usable index or a read fails. Throws MkvOpenError when the file
// cannot be opened. Blocking; any thread.
std::optional<std::pair<MkvIndex, int>> readMkvIndex(const QString& path);

// The track's references when it is a text track listed in the cues with block positions for
// every reference; else none.
std::optional<std::vector<MkvCueRef>> cuesForTrack(const MkvIndex& index, const MkvTextTrack& track);

// Whether the probe's codec name and the track's CodecID are the same format.
bool subtitleCodecMatches(const QString& codecName, const QString& codecId);
// ffprobe's name of the text format of a subtitle CodecID the cue reader takes; none for others.
std::optional<QString> textSubtitleCodecName(const QString& codecId);

} // namespace vantrel::sources
