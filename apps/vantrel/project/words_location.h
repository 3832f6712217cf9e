#pragma once

#include <QString>

namespace vantrel::project {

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
