/*
 * Builds small MP4 files in memory for tests that read them. Boxes are put together from the
 * inside out, because each one starts with its own length and so needs its finished body first:
 * sample tables go into tracks, tracks into the movie box, and that box goes between the file type
 * and the data.
 */
#pragma once

#include <QByteArray>

#include <vector>

namespace vantrel::output::testing {

// Writes the lowest byte last: 1000 in 4 bytes is 00 00 03 E8. Higher bits that do not fit into
// the given bytes are dropped.
inline QByteArray bigEndian(quint64 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

// The size counts the header as well: a body of 3 bytes gives 11. In the wide form the 32-bit size
// is 1, a sign that the real size follows the type in 8 bytes, so the header takes 16 and the same
// body gives 19.
inline QByteArray box(const char* type, const QByteArray& body, bool wideSize = false)
{
    if (wideSize)
        return bigEndian(1, 4) + type + bigEndian(quint64(body.size()) + 16, 8) + body;
    return bigEndian(quint64(body.size()) + 8, 4) + type + body;
}

// The version takes the top byte of the first four; the other three, the flags, stay zero.
inline QByteArray fullBox(const char* type, int version, const QByteArray& fields)
{
    return box(type, bigEndian(quint64(version) << 24, 4) + fields);
}

struct Mp4Track {
    const char* handler = "vide";
    quint32 samples = 1;
    quint64 duration = 0; // in the movie's time scale
};

// A movie box as ffmpeg writes it, cut down to what tells streams and lengths; times in 1/1000 s.
inline QByteArray mp4Movie(const std::vector<Mp4Track>& tracks, quint64 duration, int version = 0)
{
    // Version 1 widens the time and duration fields from 4 to 8 bytes; all the headers below have
    // to follow the same choice.
    const int t = version == 1 ? 8 : 4;
    QByteArray moov = fullBox("mvhd", version,
                              bigEndian(0, t) + bigEndian(0, t) + bigEndian(1000, 4) + bigEndian(duration, t)
                                  + QByteArray(80, '\0'));
    for (const Mp4Track& track : tracks) {
        const QByteArray tkhd = fullBox("tkhd", version,
                                        bigEndian(0, t) + bigEndian(0, t) + bigEndian(1, 4) + bigEndian(0, 4)
                                            + bigEndian(track.duration, t) + QByteArray(60, '\0'));
        // The media has its own scale of 90000 a second against 1000 for the movie, hence the
        // factor 90: 2000 becomes 180000.
        const QByteArray mdhd = fullBox("mdhd", version,
                                        bigEndian(0, t) + bigEndian(0, t) + bigEndian(90000, 4)
                                            + bigEndian(track.duration * 90, t) + bigEndian(0, 4));
        const QByteArray hdlr = fullBox("hdlr", 0, bigEndian(0, 4) + track.handler + QByteArray(13, '\0'));
        const QByteArray stbl = box("stbl", fullBox("stsz", 0, bigEndian(0, 4) + bigEndian(track.samples, 4)));
        moov += box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", stbl)));
    }
    return box("moov", moov);
}

inline QByteArray mp4Type()
{
    return box("ftyp", QByteArray("isom") + bigEndian(512, 4) + "isomiso2avc1mp41");
}

// An MP4 with a video and a sound track of the length, the movie box first, then the data.
inline QByteArray mp4File(quint64 durationMs, const QByteArray& data = QByteArray(64, 'x'))
{
    return mp4Type() + mp4Movie({{"vide", 25, durationMs}, {"soun", 40, durationMs}}, durationMs) + box("mdat", data);
}

} // namespace vantrel::output::testing
