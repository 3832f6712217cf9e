#pragma once

#include <QString>
#include <QtGlobal>

namespace vantrel::project {

// The words of a many-hour video take a few MiB; a file far above that is no words file.
inline constexpr qint64 kWordsFileLimit = qint64(64) << 20;

// Where the words files of a project lie: the project folder and the video's current file name
// without its extension (after a relink to another name the files go by the new name).
struct WordsLocation {
    QString folder {};
    QString base {};

    static WordsLocation of(const QString& projectFolder, const QString& videoPath);

    QString wordsFile() const;        // <folder>/<base>.words.json
    QString partialWordsFile() const; // <folder>/<base>.words.partial.jsonl

    friend bool operator==(const WordsLocation&, const WordsLocation&) = default;
};

} // namespace vantrel::project
