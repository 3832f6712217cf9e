#pragma once

#include "project/local_date_time.h"

#include <QString>

namespace vantrel::project {

// The project's video file as it was when the reference was made.
struct VideoRef {
    QString path {};
    qint64 size = 0;
    LocalDateTime modified {};
    QString print {}; // fingerprint: 16 lower-case hex digits

    // The same video found under another path (relink after a move).
    VideoRef withPath(const QString& newPath) const
    {
        VideoRef copy = *this;
        copy.path = newPath;
        return copy;
    }

    friend bool operator==(const VideoRef&, const VideoRef&) = default;
};

} // namespace vantrel::project
