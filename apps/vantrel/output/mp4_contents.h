#pragma once

#include <QIODevice>
#include <QString>

#include <optional>

namespace vantrel::output {

// What an MP4 file holds, as its boxes say.
struct Mp4Contents {
    int videoTracks = 0; // tracks with at least one sample
    int audioTracks = 0;
    std::optional<double> duration; // seconds; none when the file gives none
};

// Reads the file's boxes from its start: the top-level boxes must fill the file exactly (a file
// cut short does not), and the movie box must be whole. None when it is no such MP4; then why
// says what was wrong, for the log.
std::optional<Mp4Contents> readMp4Contents(QIODevice& file, QString* why = nullptr);
std::optional<Mp4Contents> readMp4Contents(const QString& path, QString* why = nullptr);

} // namespace vantrel::output
