#pragma once

#include <QString>

namespace vantrel::output {

// One clip's cut: padded times rounded to milliseconds and the file it goes to.
struct PlannedCut {
    QString clipKey;
    double from = 0;
    double to = 0;
    QString title;
    QString fileName;

    friend bool operator==(const PlannedCut&, const PlannedCut&) = default;
};

} // namespace vantrel::output
