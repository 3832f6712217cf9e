#pragma once

#include "project/text_source_kind.h"

#include <QString>

#include <optional>

namespace vantrel::project {

struct TextSource {
    TextSourceKind kind = TextSourceKind::none;
    std::optional<int> ordinal {};    // subtitleTrack: 1-based subtitle stream
    std::optional<QString> path {};   // subtitleFile: the file; script: the marks file
    double offset = 0;             // seconds added to the source's timings
    std::optional<QString> model {};  // speech: model id
    std::optional<double> pause {};   // speech: the pause that ends a phrase
    std::optional<double> maxLen {};  // speech: the longest phrase

    // A copy with a new offset and/or model; what is not given stays (the model cannot be cleared).
    TextSource copyWith(std::optional<double> newOffset, std::optional<QString> newModel = std::nullopt) const;
    // Same kind, ordinal and path; offset, model, pause and maxLen do not count.
    bool sameSource(const TextSource& other) const;

    friend bool operator==(const TextSource&, const TextSource&) = default;
};

} // namespace vantrel::project
