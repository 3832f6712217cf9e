#pragma once

#include <QString>

#include <optional>

namespace vantrel::output {

// What clips are cut from; the project screen builds it anew whenever it is asked for.
struct CutSource {
    QString videoPath;
    int audioOrdinal = 1; // 1-based among the video's audio streams
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> frameRate;
};

} // namespace vantrel::output
