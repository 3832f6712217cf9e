#pragma once

#include "project/video_ref.h"

#include "foundation/user_facing_error.h"

#include <QFuture>
#include <QString>


namespace vantrel::project {

// A video file that could not be read while its fingerprint was made; the text is for the user.
class VideoReadError : public foundation::UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

// The stretch hashed at each end of a video.
inline constexpr qint64 kFingerprintSpan = 1024 * 1024;

// The first 16 lower-case hex digits of SHA-256 over "<size>:", the first and the last
// min(size, 1 MiB) bytes. Reads on a worker thread; fails with VideoReadError.
QFuture<QString> videoFingerprint(const QString& videoPath);

// Path as given, size and modification time of the file, and its fingerprint; fails with VideoReadError.
QFuture<VideoRef> makeVideoRef(const QString& videoPath);

// What lies at a video reference's path now.
enum class RecordedVideo { same, changed, missing };

// The file at the reference's path against the reference: its size and modification time first,
// on the calling thread; the fingerprint (on a worker thread) only when the size agrees and the
// time does not. A file only touched is still the same video, as when a project is opened.
QFuture<RecordedVideo> checkRecordedVideo(const VideoRef& video);

} // namespace vantrel::project
