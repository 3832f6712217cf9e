#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace vantrel::media {

// H.264 encoders that exact cutting can use, most preferred first.
const QStringList& h264EncoderNames();

// A found ffmpeg installation. Paths are absolute.
struct MediaTools {
    QString ffmpeg;
    QString ffprobe;
    QString version;     // first line of "ffmpeg -version", trimmed
    QStringList encoders; // names of h264EncoderNames() that ffmpeg lists, in the order met
    QString source;      // "settings", "path", "extra" or "winget"

    // The first of h264EncoderNames() that this ffmpeg offers.
    std::optional<QString> h264Encoder() const;

    friend bool operator==(const MediaTools&, const MediaTools&) = default;
};

// A failed search.
struct ToolsNotFound {
    QString message;          // Russian, shown to the user as it stands
    QStringList searched;     // every folder visited, in order, up to the one that ended the search
    QMap<QString, int> counts; // visited folders per source; sources without a visit are absent

    friend bool operator==(const ToolsNotFound&, const ToolsNotFound&) = default;
};

// The result of a search: exactly one of a found installation and a failure.
class ToolsLookup
{
public:
    ToolsLookup(MediaTools found) : m_value(std::move(found)) {}        // NOLINT: implicit by design
    ToolsLookup(ToolsNotFound notFound) : m_value(std::move(notFound)) {} // NOLINT: implicit by design

    bool isFound() const { return std::holds_alternative<MediaTools>(m_value); }
    const MediaTools* found() const { return std::get_if<MediaTools>(&m_value); }
    const ToolsNotFound* notFound() const { return std::get_if<ToolsNotFound>(&m_value); }

    friend bool operator==(const ToolsLookup&, const ToolsLookup&) = default;

private:
    std::variant<MediaTools, ToolsNotFound> m_value;
};

// A file as ffmpeg and ffprobe must be given it, wherever the path came from: absolute, so that
// no name is read as a protocol ("concat:", "file:") or an option ("-i").
QString toolFileArgument(const QString& path);

// The H.264 encoder names that ffmpeg's "-encoders" output lists (the second column of a line).
QStringList parseH264Encoders(const QString& text);

} // namespace vantrel::media
