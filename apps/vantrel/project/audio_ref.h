#pragma once

namespace vantrel::project {

// The chosen audio track; ffmpeg maps it as 0:a:<ordinal - 1>.
struct AudioRef {
    int ordinal = 1;     // 1-based among the video's audio streams
    int streamIndex = 0; // index in the container

    friend bool operator==(const AudioRef&, const AudioRef&) = default;
};

} // namespace vantrel::project
