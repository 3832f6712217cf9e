#pragma once

#include "project/local_date_time.h"

#include <QFuture>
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

    // True when a file at the path has this size and this fingerprint (made only when the size
    // agrees, on a worker thread); the modification time does not count. An unreadable file is false.
    QFuture<bool> matches(const QString& path) const;

    friend bool operator==(const VideoRef&, const VideoRef&) = default;
};

} // namespace vantrel::project
