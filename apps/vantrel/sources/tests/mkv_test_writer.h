/*
 * Composes Matroska bytes from the inside out: children are joined first, then wrapped by
 * element(), which can therefore write an exact size. A test fills a TestMkv with tracks, clusters
 * and blocks and passes it to buildMkv, which returns the whole file as one byte array. Positions
 * in the seek heads and cue points count from the start of the Segment's data, so buildMkv
 * measures the parts in file order before it writes the head that points at them. Nothing checks
 * the layout for sense, which lets a test describe a damaged file.
 */
#pragma once

// Builds small Matroska files for tests: the elements the cue-index reader looks at, laid out
// as muxers lay them out, with switches for the damage a test needs.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <set>
#include <vector>

namespace vantrel::sources::testing {

// The IDs passed in already carry their length marker, so this only drops leading zero bytes:
// 0x53AB gives 53 AB. IDs longer than four bytes do not fit the loop.
inline QByteArray idBytes(quint64 id)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift || !out.isEmpty() || shift == 0)
            out.append(char(id >> shift & 0xFF));
    return out;
}

// A size field of the given width (1 to 8 bytes), or the shortest one.
inline QByteArray sizeBytes(quint64 size, int width = 0)
{
    // A width of w bytes leaves 7 * w bits for the value, and the pattern of all ones is reserved
    // for an unknown size. So 126 takes one byte but 127 already takes two.
    if (width == 0)
        for (width = 1; width < 8 && size >= (quint64(1) << (7 * width)) - 1; ++width) {
        }
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, size >>= 8)
        out[i] = char(size & 0xFF);
    // The marker bit tells a reader the width. For 300 the width is 2, the bytes are 01 2C, and
    // the marker 0x40 makes them 41 2C. A width given by the caller must be large enough, since
    // higher bits of the size are lost.
    out[0] = char(quint8(out[0]) | (0x80 >> (width - 1)));
    return out;
}

// All value bits are ones behind the 8-byte marker. It is as wide as the Segment size buildMkv
// writes otherwise, so switching between them moves nothing.
inline const QByteArray kUnknownSize("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);

inline QByteArray element(quint64 id, const QByteArray& data)
{
    return idBytes(id) + sizeBytes(quint64(data.size())) + data;
}

// Big-endian without leading zeros, except that 0 still gives one byte. The width only pads on the
// left and never cuts: 1000 is 03 E8, or six zero bytes and 03 E8 at width 8.
inline QByteArray uintBytes(quint64 value, int width = 0)
{
    QByteArray out;
    for (int shift = 56; shift >= 0; shift -= 8)
        if (value >> shift || !out.isEmpty() || shift == 0)
            out.append(char(value >> shift & 0xFF));
    while (out.size() < width)
        out.prepend('\0');
    return out;
}

inline QByteArray uintElement(quint64 id, quint64 value, int width = 0)
{
    return element(id, uintBytes(value, width));
}

// A zlib stream with its header, as ContentCompAlgo 0 stores frames.
inline QByteArray zlibBytes(const QByteArray& data)
{
    // qCompress puts a four-byte length before the zlib stream; Matroska frames do not have it.
    return qCompress(data).mid(4);
}

// The default track matches TestTrack's default number. The timestamp is relative to the cluster
// and may be negative. An empty raw counts as not set, and a raw block still gets its cue point
// from the other fields.
struct TestBlock {
    quint64 track = 3;
    qint16 timestamp = 0;
    QByteArray frame;
    bool group = false;                  // a BlockGroup instead of a SimpleBlock
    std::optional<quint64> duration;     // BlockDuration (groups only)
    std::optional<quint64> cueDuration;  // CueDuration of its cue point
    QByteArray raw;                      // when set, written instead of the block element
};

struct TestCluster {
    quint64 timestamp = 0;
    QByteArray lead;          // children written before the Timestamp
    bool timestampFirst = true; // false: the Timestamp comes after the blocks
    std::vector<TestBlock> blocks;
};

// Setting either compression field writes the encoding elements. They only declare the
// compression: the test must put frames into the blocks already compressed or stripped.
struct TestTrack {
    quint64 number = 3;
    quint64 type = 17;
    QByteArray codecId = "S_TEXT/UTF8";
    std::optional<quint64> compAlgo;
    std::optional<QByteArray> compSettings;
};

// An empty set in cueTracks gives no cue points at all, unlike an unset one. cuesSize replaces
// only the size field's bytes, so later positions still follow the real length of the data.
struct TestMkv {
    std::optional<quint64> timestampScale;
    std::vector<TestTrack> tracks {TestTrack {}};
    std::vector<TestCluster> clusters;
    std::optional<std::set<quint64>> cueTracks; // tracks whose blocks get cue points; all by default
    bool relativePositions = true;
    bool unknownSegmentSize = false;
    bool cuesInSecondSeekHead = false;
    QByteArray cuesTail;                  // bytes appended inside the Cues data
    std::optional<QByteArray> cuesSize;   // a size field for Cues instead of the true one
};

inline QByteArray blockElement(const TestBlock& b)
{
    if (!b.raw.isEmpty())
        return b.raw;
    // The track number uses the same variable-length coding as sizes. The timestamp follows as two
    // big-endian bytes in two's complement: 1500 is 05 DC and -2 is FF FE.
    QByteArray body = sizeBytes(b.track);
    body.append(char(quint16(b.timestamp) >> 8)).append(char(quint16(b.timestamp) & 0xFF));
    if (!b.group)
        return element(0xA3, body + char(0x80) + b.frame);
    // Only a group has room for a duration; one set on a simple block is silently left out.
    QByteArray group = element(0xA1, body + char(0) + b.frame);
    if (b.duration)
        group += uintElement(0x9B, *b.duration);
    return element(0xA0, group);
}

inline QByteArray buildMkv(const TestMkv& layout)
{
    const QByteArray ebml = element(0x1A45DFA3, element(0x4282, "matroska") + uintElement(0x4287, 4));
    QByteArray info = layout.timestampScale ? uintElement(0x2AD7B1, *layout.timestampScale) : QByteArray();
    info = element(0x1549A966, info + element(0x4489, uintBytes(0x40C3880000000000ull)));
    QByteArray tracks;
    for (const TestTrack& t : layout.tracks) {
        QByteArray entry = uintElement(0xD7, t.number) + uintElement(0x83, t.type) + element(0x86, t.codecId);
        if (t.compAlgo || t.compSettings) {
            QByteArray compression;
            if (t.compAlgo)
                compression += uintElement(0x4254, *t.compAlgo);
            if (t.compSettings)
                compression += element(0x4255, *t.compSettings);
            entry += element(0x6D80, element(0x6240, element(0x5034, compression)));
        }
        tracks += element(0xAE, entry);
    }
    tracks = element(0x1654AE6B, tracks);

    // Seek entries with 8-byte positions, so that the head's size does not depend on them.
    const auto seekHead = [](const std::vector<std::pair<quint64, quint64>>& entries) {
        QByteArray data;
        for (const auto& [id, position] : entries)
            data += element(0x4DBB, element(0x53AB, idBytes(id)) + uintElement(0x53AC, position, 8));
        return element(0x114D9B74, data);
    };
    // Both choices give two fixed entries and a third with a four-byte ID, so the head has one
    // size whatever it points at.
    const auto headEntries = [&](quint64 info, quint64 tracks, quint64 cues, quint64 second) {
        std::vector<std::pair<quint64, quint64>> e {{0x1549A966, info}, {0x1654AE6B, tracks}};
        if (layout.cuesInSecondSeekHead)
            e.push_back({0x114D9B74, second});
        else
            e.push_back({0x1C53BB6B, cues});
        return e;
    };
    // Built with zero positions just to be measured, because the real ones depend on this size.
    const qint64 headSize = seekHead(headEntries(0, 0, 0, 0)).size();

    QByteArray clusters;
    QByteArray cues;
    // Offset of the next cluster from the start of the Segment's data. The EBML header and the
    // Segment's own ID and size are not counted.
    qint64 at = headSize + info.size() + tracks.size();
    for (const TestCluster& c : layout.clusters) {
        QByteArray data = c.lead;
        const QByteArray timestamp = uintElement(0xE7, c.timestamp);
        if (c.timestampFirst)
            data += timestamp;
        // Offsets are taken within the cluster's data, so they include the lead bytes and a
        // Timestamp written first. The pointers stay valid because the layout is not changed here.
        std::vector<std::pair<const TestBlock*, qint64>> placed;
        for (const TestBlock& b : c.blocks) {
            placed.push_back({&b, data.size()});
            data += blockElement(b);
        }
        if (!c.timestampFirst)
            data += timestamp;
        for (const auto& [b, relative] : placed) {
            if (layout.cueTracks && !layout.cueTracks->contains(b->track))
                continue;
            QByteArray positions = uintElement(0xF7, b->track) + uintElement(0xF1, quint64(at));
            if (layout.relativePositions)
                positions += uintElement(0xF0, quint64(relative));
            if (b->cueDuration)
                positions += uintElement(0xB2, *b->cueDuration);
            // A negative block time is clamped: in a cluster at 1000, a block at -5 gets a cue
            // time of 1000, not 995.
            cues += element(0xBB, uintElement(0xB3, c.timestamp + quint64(qMax<qint16>(0, b->timestamp)))
                                      + element(0xB7, positions));
        }
        const QByteArray cluster = element(0x1F43B675, data);
        clusters += cluster;
        at += cluster.size();
    }
    // The tail is added before the size is taken, so the Cues element covers it unless cuesSize
    // says otherwise.
    cues += layout.cuesTail;
    cues = idBytes(0x1C53BB6B) + layout.cuesSize.value_or(sizeBytes(quint64(cues.size()))) + cues;
    const qint64 cuesAt = at;
    QByteArray second;
    // This head stands after the Cues and points back at them; the first head then names this one
    // instead of the Cues.
    if (layout.cuesInSecondSeekHead)
        second = seekHead({{0x1C53BB6B, quint64(cuesAt)}});

    const qint64 infoAt = headSize;
    const qint64 tracksAt = infoAt + info.size();
    // The same head as measured above, now with real positions. The parts must be joined in the
    // order in which their offsets were added up.
    QByteArray segment = seekHead(headEntries(quint64(infoAt), quint64(tracksAt), quint64(cuesAt),
                                              quint64(cuesAt + cues.size())))
        + info + tracks + clusters + cues + second;
    const QByteArray segmentSize = layout.unknownSegmentSize ? kUnknownSize : sizeBytes(quint64(segment.size()), 8);
    return ebml + idBytes(0x18538067) + segmentSize + segment;
}

} // namespace vantrel::sources::testing
