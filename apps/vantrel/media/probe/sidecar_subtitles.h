#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vantrel::media {

// A subtitle file beside a video, named after it.
struct SidecarSubtitle {
    QString path;
    // Lower-case part between the video's base name and the extension ("ru" for film.ru.srt).
    std::optional<QString> tag;

    friend bool operator==(const SidecarSubtitle&, const SidecarSubtitle&) = default;
};

// The .srt, .ass, .ssa and .vtt files beside the video that carry its name, sorted by path.
// An unreadable folder gives an empty list and a warning record.
std::vector<SidecarSubtitle> listSidecarSubtitles(const QString& videoPath);

} // namespace vantrel::media
