/*
 * Finds the subtitle cues of a Matroska file through its own index, without walking the clusters.
 * The path runs from the EBML header to the Segment, then through the seek head to Info, Tracks
 * and Cues; the positions stored in the file count from the Segment's data start and become
 * absolute on the way. The subtitle tracks are read before the cues because their numbers decide
 * which references are kept. The lookups in the second half work on the finished index or on codec
 * names alone and read nothing from the file.
 */
#include "sources/mkv_index.h"

#include "sources/ebml.h"
#include "sources/mkv_file.h"
#include "sources/subtitle_decoding.h"

#include <limits>
#include <set>

namespace vantrel::sources {

namespace {

using SeekMap = std::map<quint64, qint64>;

// base + offset, or none when that is no file position.
std::optional<qint64> offsetFrom(qint64 base, quint64 offset)
{
    // Compared before adding, so the sum cannot overflow; base must not be negative, or the
    // subtraction itself would. With base 100 the largest accepted offset is the qint64 maximum
    // less 100.
    if (offset > quint64(std::numeric_limits<qint64>::max() - base))
        return std::nullopt;
    return base + qint64(offset);
}

// The element at the position with its data, when it has the id and its data could be read.
std::optional<QByteArray> readElementData(MkvReadStats& stats, MkvFile& file, qint64 position, quint64 id)
{
    std::optional<EbmlElement> element = readEbmlElement(stats, file, position);
    // A seek entry may point at something else; the id check makes that count as a missing element
    // instead of parsing foreign bytes.
    if (!element || element->header.id != id)
        return std::nullopt;
    return std::move(element->data);
}

// Adds the entries of one SeekHead to the map as element id to absolute position. Offsets count
// from the Segment's data start, not from the SeekHead: with segmentBase 48 an offset of 4096
// becomes 4144. When no SeekHead is at the position, the map stays as it was.
void walkSeekHead(MkvReadStats& stats, MkvFile& file, qint64 position, qint64 segmentBase, SeekMap& map)
{
    const std::optional<QByteArray> data = readElementData(stats, file, position, MkvId::seekHead);
    if (!data)
        return;
    forEachEbmlChild(*data, [&](const EbmlChild& seek) {
        if (seek.id != MkvId::seek)
            return true;
        const std::vector<EbmlChild> fields = listEbmlChildren(seek.data);
        // The id is stored as the bytes of the element's own id, so read as a number it compares
        // directly with the MkvId constants.
        const std::optional<quint64> id = lastEbmlUint(fields, MkvId::seekId);
        const std::optional<quint64> offset = lastEbmlUint(fields, MkvId::seekPosition);
        // An entry without an id, without an offset or with an offset out of range is skipped; the
        // others still count.
        if (id && offset)
            if (const std::optional<qint64> at = offsetFrom(segmentBase, *offset))
                map.try_emplace(*id, *at); // the first entry wins
        return true;
    });
}

quint64 readTimestampScale(MkvReadStats& stats, MkvFile& file, qint64 position)
{
    const std::optional<QByteArray> data = readElementData(stats, file, position, MkvId::info);
    if (data)
        if (const std::optional<quint64> scale = lastEbmlUint(listEbmlChildren(*data), MkvId::timestampScale))
            return *scale;
    // The Matroska default, one tick per millisecond, also stands in when Info cannot be read.
    return 1'000'000;
}

std::optional<MkvTextTrack> readTrackEntry(QByteArrayView entry)
{
    const std::vector<EbmlChild> fields = listEbmlChildren(entry);
    // An entry without a type counts as type 0 and is dropped like a video or audio track.
    if (lastEbmlUint(fields, MkvId::trackType).value_or(0) != kMkvSubtitleTrackType)
        return std::nullopt;
    MkvTextTrack track;
    track.number = lastEbmlUint(fields, MkvId::trackNumber).value_or(0);
    if (const std::optional<QByteArrayView> codec = lastEbmlChild(fields, MkvId::codecId))
        track.codecId = decodeUtf8Lenient(codec->toByteArray());
    // Compression sits two levels down: ContentEncodings, an encoding, then ContentCompression.
    // The middle level is entered whatever its id, as only the compression below it matters.
    for (const EbmlChild& encodings : fields) {
        if (encodings.id != MkvId::contentEncodings)
            continue;
        for (const EbmlChild& encoding : listEbmlChildren(encodings.data)) {
            for (const EbmlChild& compression : listEbmlChildren(encoding.data)) {
                if (compression.id != MkvId::contentCompression)
                    continue;
                const std::vector<EbmlChild> settings = listEbmlChildren(compression.data);
                // Set even when the algorithm is not stored, so that an unset compAlgo keeps
                // meaning that the track has no compression element.
                track.compAlgo = lastEbmlUint(settings, MkvId::contentCompAlgo).value_or(0);
                if (const std::optional<QByteArrayView> bytes = lastEbmlChild(settings, MkvId::contentCompSettings))
                    track.compSettings = bytes->toByteArray();
            }
        }
    }
    return track;
}

// An unreadable Tracks element gives an empty list, not a failure; readCues then keeps no
// references and the index is still returned, with nothing in it to look up.
std::vector<MkvTextTrack> readTracks(MkvReadStats& stats, MkvFile& file, qint64 position)
{
    std::vector<MkvTextTrack> tracks;
    const std::optional<QByteArray> data = readElementData(stats, file, position, MkvId::tracks);
    if (!data)
        return tracks;
    forEachEbmlChild(*data, [&](const EbmlChild& child) {
        if (child.id == MkvId::trackEntry)
            if (std::optional<MkvTextTrack> track = readTrackEntry(child.data))
                tracks.push_back(std::move(*track));
        return true;
    });
    return tracks;
}

// Only the references of subtitle tracks are kept; none when the element cannot be read or
// holds more references than the limit.
std::optional<std::map<quint64, std::vector<MkvCueRef>>> readCues(MkvReadStats& stats, MkvFile& file,
                                                                   qint64 position, qint64 segmentBase,
                                                                   const std::vector<MkvTextTrack>& tracks)
{
    const std::optional<QByteArray> data = readElementData(stats, file, position, MkvId::cues);
    if (!data)
        return std::nullopt;
    // Filtering by track number comes before counting, so the references of video tracks do not
    // use up the limit.
    std::set<quint64> wanted;
    for (const MkvTextTrack& track : tracks)
        wanted.insert(track.number);

    std::map<quint64, std::vector<MkvCueRef>> refs;
    size_t kept = 0;
    bool tooMany = false;
    forEachEbmlChild(*data, [&](const EbmlChild& point) {
        if (point.id != MkvId::cuePoint)
            return true;
        const std::vector<EbmlChild> fields = listEbmlChildren(point.data);
        // The time is required but not kept: MkvCueRef has no field for it.
        if (!lastEbmlChild(fields, MkvId::cueTime))
            return true;
        for (const EbmlChild& positions : fields) {
            if (positions.id != MkvId::cueTrackPositions)
                continue;
            const std::vector<EbmlChild> entry = listEbmlChildren(positions.data);
            const std::optional<quint64> track = lastEbmlUint(entry, MkvId::cueTrack);
            const std::optional<quint64> cluster = lastEbmlUint(entry, MkvId::cueClusterPosition);
            if (!track || !cluster || !wanted.contains(*track))
                continue;
            const std::optional<qint64> clusterPosition = offsetFrom(segmentBase, *cluster);
            if (!clusterPosition)
                continue;
            // The count runs over all subtitle tracks together. Reference 1,000,000 is still kept;
            // the next one stops the walk.
            if (++kept > kMkvCueRefLimit) {
                tooMany = true;
                return false;
            }
            // A missing relative position is stored as none here; cuesForTrack decides what that
            // means for the track.
            refs[*track].push_back(MkvCueRef{*clusterPosition, lastEbmlUint(entry, MkvId::cueRelativePosition),
                                             lastEbmlUint(entry, MkvId::cueDuration)});
        }
        return true;
    });
    // What was gathered so far is thrown away, since a cut-off list would look like a complete
    // one.
    if (tooMany)
        return std::nullopt;
    return refs;
}

std::optional<MkvIndex> readIndex(MkvReadStats& stats, MkvFile& file)
{
    const std::optional<EbmlElement> ebml = readEbmlElement(stats, file, 0, false);
    // The size of the EBML header is needed because the Segment starts right after it: data at 5
    // with size 31 puts the Segment at 36.
    if (!ebml || ebml->header.id != MkvId::ebml || !ebml->header.size)
        return std::nullopt;
    const std::optional<qint64> segmentAt = offsetFrom(ebml->header.dataStart, *ebml->header.size);
    if (!segmentAt)
        return std::nullopt;
    const std::optional<EbmlElement> segment = readEbmlElement(stats, file, *segmentAt, false);
    if (!segment || segment->header.id != MkvId::segment)
        return std::nullopt;
    const qint64 base = segment->header.dataStart;

    SeekMap seeks;
    // The first SeekHead is expected as the first child of the Segment. With another element there
    // the map stays empty and the file counts as having no index.
    walkSeekHead(stats, file, base, base, seeks);
    // A SeekHead may list a second one, often near the end of the file. One such hop is followed,
    // and not when it leads back to the first; entries already found keep their positions.
    if (const auto second = seeks.find(MkvId::seekHead); second != seeks.end() && second->second != base)
        walkSeekHead(stats, file, second->second, base, seeks);
    const auto tracksAt = seeks.find(MkvId::tracks);
    const auto cuesAt = seeks.find(MkvId::cues);
    if (tracksAt == seeks.end() || cuesAt == seeks.end())
        return std::nullopt;

    MkvIndex index;
    // Info is optional: without it the default scale of MkvIndex stays.
    if (const auto infoAt = seeks.find(MkvId::info); infoAt != seeks.end())
        index.timecodeScale = readTimestampScale(stats, file, infoAt->second);
    index.tracks = readTracks(stats, file, tracksAt->second);
    std::optional<std::map<quint64, std::vector<MkvCueRef>>> refs =
        readCues(stats, file, cuesAt->second, base, index.tracks);
    if (!refs)
        return std::nullopt;
    index.cueRefs = std::move(*refs);
    return index;
}

} // namespace

std::optional<std::pair<MkvIndex, int>> readMkvIndex(const QString& path)
{
    // Opened outside the try block, so a failure to open reaches the caller, while a failed read
    // only means that there is no index.
    MkvFile file(path);
    MkvReadStats stats;
    try {
        std::optional<MkvIndex> index = readIndex(stats, file);
        if (!index)
            return std::nullopt;
        return std::make_pair(std::move(*index), stats.requests.load());
    } catch (const MkvReadError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<MkvCueRef>> cuesForTrack(const MkvIndex& index, const MkvTextTrack& track)
{
    // Picture formats such as S_VOBSUB and S_HDMV/PGS stop here.
    if (!track.codecId.startsWith(QLatin1String("S_TEXT/")))
        return std::nullopt;
    const auto it = index.cueRefs.find(track.number);
    if (it == index.cueRefs.end() || it->second.empty())
        return std::nullopt;
    std::vector<MkvCueRef> refs;
    // Keyed by cluster and relative position only, so the first of several equal references wins,
    // with its duration. Positions (1000, 20), (1000, 20), (1000, 90) give two cues, in the order
    // of the index.
    std::set<std::pair<qint64, quint64>> seen;
    for (const MkvCueRef& ref : it->second) {
        // One reference without a block position rejects the whole track; leaving out just that
        // one would silently lose a subtitle.
        if (!ref.relativePosition)
            return std::nullopt;
        // Two references to one block are one cue.
        if (seen.emplace(ref.clusterPosition, *ref.relativePosition).second)
            refs.push_back(ref);
    }
    return refs;
}

namespace {

// The probe's names of one text format (the first is the one given to an unnamed track) and
// the CodecIDs it is stored under.
struct TextFormat {
    QStringList names;
    QStringList codecIds;
};

// Built once on first use and shared by both lookups below, so the two directions cannot disagree.
const std::vector<TextFormat>& textFormats()
{
    static const std::vector<TextFormat> formats = {
        {{QStringLiteral("subrip"), QStringLiteral("srt"), QStringLiteral("text")},
         {QStringLiteral("S_TEXT/UTF8"), QStringLiteral("S_TEXT/ASCII")}},
        {{QStringLiteral("ass"), QStringLiteral("ssa")}, {QStringLiteral("S_TEXT/ASS"), QStringLiteral("S_TEXT/SSA")}},
        {{QStringLiteral("webvtt")}, {QStringLiteral("S_TEXT/WEBVTT")}},
    };
    return formats;
}

} // namespace

// Names within one format are interchangeable: "ssa" matches S_TEXT/ASS as well as S_TEXT/SSA. An
// unknown name matches nothing, and the comparison is case-sensitive.
bool subtitleCodecMatches(const QString& codecName, const QString& codecId)
{
    for (const TextFormat& format : textFormats())
        if (format.names.contains(codecName))
            return format.codecIds.contains(codecId);
    return false;
}

// Gives the first name of the format, so S_TEXT/SSA yields "ass". A CodecID can pass the prefix
// check of cuesForTrack and still have no name here.
std::optional<QString> textSubtitleCodecName(const QString& codecId)
{
    for (const TextFormat& format : textFormats())
        if (format.codecIds.contains(codecId))
            return format.names.front();
    return std::nullopt;
}

} // namespace vantrel::sources
