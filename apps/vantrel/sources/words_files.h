#pragma once

#include "project/recognized_word.h"
#include "project/words_location.h"

#include "foundation/user_facing_error.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace vantrel::project {
class Project;
}

namespace vantrel::sources {

// What the words of a partial words file were made with.
struct WordsHeader {
    QString model = QStringLiteral("gigaam-v2-ru");
    int audioOrdinal = 1;
    double window = 20.0; // seconds, the worker's longest window

    // {"format", "version", "audio_read", "audio_ordinal", "model", "window"}.
    nlohmann::ordered_json toJson() const;
    // Whether a stored header object was written for this header. Numbers compare by value;
    // a "window" that is there but is no number throws WordsFileError.
    bool matches(const nlohmann::ordered_json& stored) const;

    friend bool operator==(const WordsHeader&, const WordsHeader&) = default;
};

// The header a run of this project writes: its audio track, else the first.
WordsHeader expectedWordsHeader(const project::Project& project);

// A words file that cannot be read; the text is final.
class WordsFileError : public foundation::UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

// What a partial words file holds.
struct PartialWords {
    std::optional<nlohmann::ordered_json> header; // the last header line's object
    double resumePoint = 0;                       // "end" of the last window line read
    project::RecognizedWords words;
    // Bytes from the start up to and including the last line accepted (header or window) and
    // its line break; whether that line had one.
    qsizetype acceptedBytes = 0;
    bool acceptedEndsWithBreak = true;
    // Bytes in the file.
    qsizetype fileBytes = 0;

    // Whether something that was not read (a line cut short or not UTF-8) follows the accepted lines, or the
    // last accepted line lacks its line feed, so that an append would follow an unreadable line.
    bool needsRepair() const { return acceptedBytes < fileBytes || !acceptedEndsWithBreak; }
};

// The texts of the files.
QByteArray encodeWordsJson(const project::RecognizedWords& words);
QByteArray encodeWindowLine(const project::RecognizedWords& words, double start, double end);
// Throw WordsFileError.
project::RecognizedWords parseWordsJson(const QByteArray& text);
PartialWords parsePartialWords(const QByteArray& text);

// File operations; writes flush to disk and throw WordsFileError with the file system's error.
// Call them from one thread at a time.
std::optional<PartialWords> readPartialWords(const project::WordsLocation& location);
std::optional<project::RecognizedWords> readFinalWords(const project::WordsLocation& location);
void writePartialHeader(const project::WordsLocation& location, const WordsHeader& header);
void appendPartialWindow(const project::WordsLocation& location, const project::RecognizedWords& words, double start,
                         double end);
// Cuts the partial file back to the lines that were read (adding the last one's line feed when
// it had none), so that appended windows can be read again.
void repairPartialWords(const project::WordsLocation& location, const PartialWords& read);
// The final file through ".tmp" and a rename; then the partial file is removed.
void writeFinalWords(const project::WordsLocation& location, const project::RecognizedWords& words);
// The partial file alone; a missing one is skipped.
void deletePartialWords(const project::WordsLocation& location);
// The partial file, then the final file; missing ones are skipped.
void deleteWordsFiles(const project::WordsLocation& location);

} // namespace vantrel::sources
