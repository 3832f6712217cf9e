#pragma once

#include <QString>

#include <vector>

namespace vantrel::project {

// One word of a speech recognition run. The text begins with one space, so the words of a
// phrase join without a separator.
struct RecognizedWord {
    double start = 0; // seconds
    double end = 0;
    QString word {};

    friend bool operator==(const RecognizedWord&, const RecognizedWord&) = default;
};

// In time order.
using RecognizedWords = std::vector<RecognizedWord>;

} // namespace vantrel::project
