#pragma once

#include "project/clip_record.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace vantrel::project {

class Project;

// A clip record as seen over the current phrases; derived, never stored.
struct Clip {
    ClipRecordPtr record;
    double start = 0;     // earliest start among its existing phrases
    double end = 0;       // latest end among them
    double padBefore = 0; // the record's own pad, else the project's
    double padAfter = 0;
    QString text;         // texts of its existing phrases in start order, joined with one space

    // The length as cut: the pad before never reaches below 0.
    double paddedDuration() const { return (end + padAfter) - std::max(0.0, start - padBefore); }
};

// The clips of the project, ordered by start (records with equal starts keep their list order);
// a record none of whose phrases exists yields no clip.
std::vector<Clip> deriveClips(const Project& project);

} // namespace vantrel::project
