/*
 * Walks the box tree of an MP4 file, reading headers only, and reports how many video and audio
 * tracks hold samples and how long the movie lasts. One BoxReader carries the device, the box
 * count and the first error through nested children() calls. The callbacks handle the box types
 * they know and return true for the rest; a false from one unwinds every level above it. Tracks
 * are judged only once the whole movie box is read, because their durations need the time scale of
 * mvhd, which may come after them.
 */
#include "output/mp4_contents.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace vantrel::output {

namespace {

// Far more boxes than a movie box of a clip holds; a damaged file full of tiny boxes ends here.
constexpr int kMostBoxes = 100000;

using Type = std::array<char, 4>;

// The parameter is a reference to five chars, so only a literal of four letters and its closing
// zero compiles.
constexpr Type type(const char (&name)[5])
{
    return {name[0], name[1], name[2], name[3]};
}

// The first byte is the most significant: 00 00 01 2C gives 300. At most 8 bytes fit; with more,
// the first ones would be shifted out.
quint64 bigEndian(const uchar* bytes, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The offsets count from the start of the file, and end is one past the last byte, so a
// neighbour's at equals this end.
struct Box {
    Type type {};
    qint64 at = 0;   // where its header starts
    qint64 body = 0; // where its contents start
    qint64 end = 0;
};

// A track as its boxes give it.
struct Track {
    Type handler {};
    // Stays 0 both for an empty sample table and for none at all; such a track is not counted.
    quint64 samples = 0;
    std::optional<quint64> presented; // in the movie's time scale (track header)
    // Already in seconds, because a track's media has a time scale of its own.
    std::optional<double> mediaSeconds;
};

class BoxReader
{
public:
    explicit BoxReader(QIODevice& device) : m_device(device), m_size(device.size()) {}

    qint64 size() const { return m_size; }
    const QString& why() const { return m_why; }

    // Keeps the first reason: an outer level may fail again with a vaguer one, as children() does
    // after a failed read of the 64-bit size. Returns false so that a caller can return the call
    // itself.
    bool fail(const QString& why)
    {
        if (m_why.isEmpty())
            m_why = why;
        return false;
    }

    bool read(qint64 at, uchar* to, qint64 count)
    {
        // Compares with m_size - count, since at + count could overflow on a damaged offset. A
        // short read counts as a failure.
        if (at < 0 || count < 0 || at > m_size - count || !m_device.seek(at) || m_device.read(reinterpret_cast<char*>(to), count) != count)
            return fail(QStringLiteral("файл не читается с байта %1").arg(at));
        return true;
    }

    // Calls each(box) for every box that fills [from, end) one after another; false when a box
    // is damaged or each says so.
    template <typename Each>
    bool children(qint64 from, qint64 end, Each&& each)
    {
        // Ends because a box is at least as long as its header, so at grows by 8 or more each
        // round. An empty range is valid and calls nothing.
        for (qint64 at = from; at < end;) {
            // Counted over the reader's whole life, across nested levels, not per call.
            if (++m_boxes > kMostBoxes)
                return fail(QStringLiteral("слишком много блоков"));
            uchar head[16];
            if (end - at < 8)
                return fail(QStringLiteral("обрывок блока на байте %1").arg(at));
            if (!read(at, head, 8))
                return false;
            Box box;
            std::memcpy(box.type.data(), head + 4, 4);
            quint64 size = bigEndian(head, 4);
            qint64 header = 8;
            if (size == 1) { // the 64-bit size follows the type
                if (end - at < 16 || !read(at + 8, head + 8, 8))
                    return fail(QStringLiteral("обрывок блока на байте %1").arg(at));
                size = bigEndian(head + 8, 8);
                header = 16;
            } else if (size == 0) { // to the end of what holds it
                size = quint64(end - at);
            }
            // Compared unsigned, before the cast to qint64: a 64-bit size with its top bit set is
            // refused here and never turns negative. With an 8-byte header, size 8 is an empty box
            // and size 7 is damaged.
            if (size < quint64(header) || size > quint64(end - at))
                return fail(QStringLiteral("блок %1 на байте %2 выходит за свои границы")
                                .arg(QString::fromLatin1(box.type.data(), 4))
                                .arg(at));
            box.at = at;
            box.body = at + header;
            box.end = at + qint64(size);
            if (!each(box))
                return false;
            // Goes by the box's size and not by the device's position, so a callback may read as
            // much or as little of the box as it likes.
            at = box.end;
        }
        return true;
    }

    // A full box's fields after its version and flags: count bytes for version 0, wide for 1.
    std::optional<int> fields(const Box& box, uchar* to, qint64 narrow, qint64 wide)
    {
        uchar version = 0;
        if (!read(box.body, &version, 1))
            return std::nullopt;
        const qint64 count = version == 1 ? wide : narrow;
        // The 4 bytes are the version and three bytes of flags. The buffer must hold the larger of
        // narrow and wide, as the file picks the version.
        if (version > 1 || box.end - box.body < 4 + count) {
            fail(QStringLiteral("блок %1 повреждён").arg(QString::fromLatin1(box.type.data(), 4)));
            return std::nullopt;
        }
        if (!read(box.body + 4, to, count))
            return std::nullopt;
        return version;
    }

private:
    QIODevice& m_device;
    qint64 m_size;
    int m_boxes = 0;
    QString m_why;
};

// The 32- or 64-bit time of a header, none when all its bits are set (unknown).
std::optional<quint64> timeField(const uchar* bytes, bool wide)
{
    const quint64 value = bigEndian(bytes, wide ? 8 : 4);
    if (value == (wide ? std::numeric_limits<quint64>::max() : quint64(0xFFFFFFFFu)))
        return std::nullopt;
    return value;
}

// The time scale and duration of a movie or media header (mvhd, mdhd: the same fields up to there).
struct Timing {
    quint64 scale = 0;
    std::optional<quint64> duration;
};

std::optional<Timing> readTiming(BoxReader& reader, const Box& box)
{
    uchar f[28];
    // Version 0 has two 4-byte times, the scale and a 4-byte duration: 16 bytes, with the scale at
    // 8 and the duration at 12. Version 1 widens the times and the duration to 8 bytes: 28 bytes,
    // at 16 and 20.
    const std::optional<int> version = reader.fields(box, f, 16, 28);
    if (!version)
        return std::nullopt;
    const bool wide = *version == 1;
    return Timing {bigEndian(f + (wide ? 16 : 8), 4), timeField(f + (wide ? 20 : 12), wide)};
}

bool readSampleTable(BoxReader& reader, const Box& stbl, Track& track)
{
    return reader.children(stbl.body, stbl.end, [&](const Box& box) {
        // Both kinds of size table keep the sample count in the second 4-byte word, so one read of
        // 8 bytes serves either.
        if (box.type != type("stsz") && box.type != type("stz2"))
            return true;
        uchar f[8];
        if (!reader.fields(box, f, 8, 8))
            return false;
        track.samples = bigEndian(f + 4, 4);
        return true;
    });
}

bool readMedia(BoxReader& reader, const Box& mdia, Track& track)
{
    return reader.children(mdia.body, mdia.end, [&](const Box& box) {
        if (box.type == type("mdhd")) {
            const std::optional<Timing> timing = readTiming(reader, box);
            if (!timing)
                return false;
            // A zero scale or an unknown duration leaves mediaSeconds empty, which also avoids a
            // division by zero.
            if (timing->scale > 0 && timing->duration)
                track.mediaSeconds = double(*timing->duration) / double(timing->scale);
        } else if (box.type == type("hdlr")) {
            uchar f[8];
            if (!reader.fields(box, f, 8, 8))
                return false;
            // The handler type follows a 4-byte field that is not used here.
            std::memcpy(track.handler.data(), f + 4, 4);
        } else if (box.type == type("minf")) {
            return reader.children(box.body, box.end, [&](const Box& inner) {
                return inner.type != type("stbl") || readSampleTable(reader, inner, track);
            });
        }
        return true;
    });
}

bool readTrack(BoxReader& reader, const Box& trak, Track& track)
{
    return reader.children(trak.body, trak.end, [&](const Box& box) {
        if (box.type == type("tkhd")) {
            uchar f[32];
            // Before the duration come two times, the track number and a reserved word: 4+4+4+4 =
            // 16 bytes in version 0, 8+8+4+4 = 24 in version 1.
            const std::optional<int> version = reader.fields(box, f, 20, 32);
            if (!version)
                return false;
            const bool wide = *version == 1;
            track.presented = timeField(f + (wide ? 24 : 16), wide);
        } else if (box.type == type("mdia")) {
            return readMedia(reader, box, track);
        }
        return true;
    });
}

} // namespace

std::optional<Mp4Contents> readMp4Contents(QIODevice& file, QString* why)
{
    BoxReader reader(file);
    std::optional<Mp4Contents> contents;
    const auto refuse = [&](const QString& reason) -> std::optional<Mp4Contents> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    bool ftyp = false;
    bool data = false;
    const bool whole = reader.children(0, reader.size(), [&](const Box& box) {
        // Only a ftyp at byte 0 counts; one further on leaves the flag unset and the file is
        // refused after the walk.
        if (box.at == 0 && box.type == type("ftyp"))
            ftyp = true;
        if (box.type == type("mdat"))
            data = true;
        // The first movie box decides; a later one is stepped over without being read.
        if (box.type != type("moov") || contents)
            return true;
        quint64 movieScale = 0;
        std::optional<quint64> movieDuration;
        bool header = false;
        std::vector<Track> tracks;
        const bool read = reader.children(box.body, box.end, [&](const Box& inner) {
            if (inner.type == type("mvhd")) {
                const std::optional<Timing> timing = readTiming(reader, inner);
                if (!timing)
                    return false;
                movieScale = timing->scale;
                movieDuration = timing->duration;
                header = true;
            } else if (inner.type == type("trak")) {
                tracks.emplace_back();
                return readTrack(reader, inner, tracks.back());
            }
            return true;
        });
        if (!read)
            return false;
        if (!header)
            return reader.fail(QStringLiteral("в блоке moov нет заголовка mvhd"));
        Mp4Contents found;
        double longest = 0;
        for (const Track& track : tracks) {
            if (track.samples == 0)
                continue;
            if (track.handler == type("vide"))
                ++found.videoTracks;
            else if (track.handler == type("soun"))
                ++found.audioTracks;
            else
                continue;
            // The track header's duration wins over the media's, even when it is 0. For example,
            // 5000 at a movie scale of 1000 gives 5 seconds.
            if (track.presented && movieScale > 0)
                longest = std::max(longest, double(*track.presented) / double(movieScale));
            else if (track.mediaSeconds)
                longest = std::max(longest, *track.mediaSeconds);
        }
        // A movie duration of 0 or unknown falls back to the longest counted track; if that gives
        // nothing either, duration stays empty.
        if (movieDuration && *movieDuration > 0 && movieScale > 0)
            found.duration = double(*movieDuration) / double(movieScale);
        else if (longest > 0)
            found.duration = longest;
        contents = found;
        return true;
    });
    // Checked first: after a broken walk the flags below may be unset only because the walk never
    // got that far.
    if (!whole)
        return refuse(reader.why());
    if (!ftyp)
        return refuse(QStringLiteral("файл не начинается с блока ftyp"));
    if (!contents)
        return refuse(QStringLiteral("в файле нет блока moov"));
    // The samples' bytes follow the movie box; a file cut just after it has none.
    if (!data && (contents->videoTracks > 0 || contents->audioTracks > 0))
        return refuse(QStringLiteral("в файле нет блока mdat"));
    return contents;
}

std::optional<Mp4Contents> readMp4Contents(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("файл не открывается: ") + file.errorString();
        return std::nullopt;
    }
    return readMp4Contents(file, why);
}

} // namespace vantrel::output
