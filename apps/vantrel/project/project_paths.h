#pragma once

#include <QString>

namespace vantrel::project {

// The file name without its last extension ("a.b.mp4" gives "a.b"; ".hidden" stays whole).
QString videoBaseName(const QString& videoPath);

// The bytes a file name holds, on Linux and (as UTF-16 units, never more) on Windows.
inline constexpr qsizetype kFileNameBytes = 255;
// What the longest name made from a base name adds to it: "_100-00-00_a1b2c3.mp4.part" of a clip
// being cut (".words.partial.jsonl.tmp" of the words comes next).
inline constexpr qsizetype kLongestDerivedSuffixBytes = 26;

// The base name that the names of a video's project, words, clips and package are made from:
// videoBaseName, shortened at a character boundary so that the longest of them fits.
QString derivedBaseName(const QString& videoPath);

// The six characters of a clip key that its clip file's name carries: 0-9, a-f and "-" as they
// are, anything else (never in a key the program made) as "_".
QString clipKey6(const QString& clipKey);

// <folder>/<derived base name>.vantrel
QString projectFilePath(const QString& videoPath, const QString& folder);

// The file the saves of the project file replace, beside which they keep "<it>.bak": the file its
// links lead to, or the project file itself.
QString savedFileOf(const QString& projectFile);
// That file as a message names it to someone who opened the project file: its name when it lies
// in the project file's folder, else its full path.
QString savedFileShownName(const QString& projectFile);

} // namespace vantrel::project
