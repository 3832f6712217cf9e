#pragma once

#include "sources/cue.h"
#include "sources/growing_srt.h"
#include "sources/subtitle_files.h"

#include <QString>

#include <optional>

namespace vantrel::sources::Internal {

// parseAss of a text that keeps growing at its end: whole lines are read once and dropped, the
// section and Format line they set carried on; only the unfinished last line is read again.
class GrowingAss
{
public:
    using Summary = GrowingSrt::Summary;

    void append(const QString& text) { m_pending += text; }
    // The cue count and the last cue (in file order) of parseAss over all text appended so far.
    Summary summary();

private:
    QString m_pending;
    AssEvents m_events;
    qsizetype m_doneCount = 0;
    std::optional<Cue> m_doneLast;
};

} // namespace vantrel::sources::Internal
