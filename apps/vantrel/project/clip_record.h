#pragma once

#include "project/phrase.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace vantrel::project {

// A stored clip. Immutable once made, like Phrase.
struct ClipRecord {
    QString key {};                     // UUID v4, lower case; stays with the clip and goes on to VESK
    std::vector<PhraseId> phraseIds {}; // in the order stored
    std::optional<double> padBefore {}; // none: the project's pad
    std::optional<double> padAfter {};

    friend bool operator==(const ClipRecord&, const ClipRecord&) = default;
};

using ClipRecordPtr = SharedValue<ClipRecord>;
using ClipRecordList = std::vector<ClipRecordPtr>;

inline ClipRecordPtr makeClipRecord(ClipRecord record)
{
    return ClipRecordPtr::make(std::move(record));
}

// A new random UUID version 4 from a secure source, as 8-4-4-4-12 lower-case hex digits.
QString newClipKey();
// The same, whose six characters (clipKey6) are none of those taken, and then taken too: clip
// files are told apart by them.
QString newClipKey(QSet<QString>& takenKey6);

} // namespace vantrel::project
