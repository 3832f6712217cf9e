#pragma once

#include "sources/cue.h"

#include <QString>

#include <optional>

namespace vantrel::sources::Internal {

// parseSrt of a text that keeps growing at its end, without reading the whole text again:
// everything up to the last complete blank line is parsed once and dropped, since no cue
// reaches across a blank line. Only the part after it is parsed on each look.
class GrowingSrt
{
public:
    struct Summary {
        qsizetype count = 0;
        std::optional<Cue> last;

        friend bool operator==(const Summary&, const Summary&) = default;
    };

    void append(const QString& text) { m_pending += text; }
    // The cue count and the last cue (in file order) of parseSrt over all text appended so far.
    Summary summary();

private:
    QString m_pending;
    qsizetype m_doneCount = 0;
    std::optional<Cue> m_doneLast;
};

} // namespace vantrel::sources::Internal
