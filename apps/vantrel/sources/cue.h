#pragma once

#include <QList>
#include <QString>

namespace vantrel::sources {

// One subtitle cue; every parser guarantees end > start and a non-empty text.
struct Cue
{
    double start = 0.0;
    double end = 0.0;
    QString text;

    friend bool operator==(const Cue&, const Cue&) = default;
};

using CueList = QList<Cue>;

} // namespace vantrel::sources
