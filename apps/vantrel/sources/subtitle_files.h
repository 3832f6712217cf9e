#pragma once

#include "sources/cue.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

namespace vantrel::sources {

// Far beyond any real subtitle file (a three-hour film's are under 1 MiB): a larger file is
// refused before it is read.
inline constexpr qint64 kLongestSubtitleFile = qint64(64) << 20;

// The cues of a subtitle file beside the video (or of a track's cache), sorted by start and
// never empty. Fails with SubtitleLoadError. Reads and parses off the UI thread; the future
// finishes on the thread of the calling event loop after its "subtitles.load" record.
QFuture<CueList> readSubtitleFile(const QString& path);

struct SubtitleFileRead {
    CueList cues;
    int damagedLines = 0; // lines whose bad UTF-8 bytes were replaced
};

// readSubtitleFile with what the decoding had to replace.
QFuture<SubtitleFileRead> readSubtitleFileDetailed(const QString& path);

// parseAss for ".ass" and ".ssa" (any case), parseSrt for anything else; sorted by start.
CueList parseSubtitleFile(const QString& text, const QString& extension);

// SRT and WebVTT; cues in file order.
CueList parseSrt(const QString& text);

// ASS and SSA events; cues in file order.
CueList parseAss(const QString& text);

// Styling, markup and drawing removed, white space collapsed, trimmed; may be empty.
QString cleanCueText(const QString& text);

// At most n fields: cut at the first n - 1 commas, the last field keeps the rest.
QStringList splitCommaFields(const QString& text, int n);

// Numbered SRT blocks, LF line ends, times as HH:MM:SS,mmm.
QString writeSrt(const CueList& cues);

namespace Internal {

// parseAss over a text that arrives in pieces: the section and the Format line read so far
// hold for the lines that follow.
class AssEvents
{
public:
    // Appends the cues of the text's lines, in file order.
    void read(const QString& text, CueList& cues);

private:
    QStringList m_names; // the default field list until a Format line
    bool m_inEvents = false;
};

} // namespace Internal

} // namespace vantrel::sources
