/*
 * Tells whether a clip's padded and rounded times leave a positive length to cut, and gives the
 * clip a short name for messages.
 */
#include "output/clip_times.h"

#include "foundation/formatters.h"

#include <algorithm>
#include <cmath>

namespace vantrel::output {

std::optional<QString> clipTimesProblem(const project::Clip& clip, bool withTimes)
{
    // The times ffmpeg would be given: those of the plan, rounded as it rounds them.
    const double from = foundation::roundToMs(std::max(0.0, clip.start - clip.padBefore));
    const double to = foundation::roundToMs(clip.end + clip.padAfter);
    // The start is tested by itself because std::max(0.0, NaN) gives 0, which would hide a start
    // that is no number.
    if (!std::isfinite(clip.start) || !std::isfinite(clip.end) || !std::isfinite(from) || !std::isfinite(to))
        return QStringLiteral("время фразы — не число");
    // The padded span decides: a clip from 3.0 to 2.0 with a second of pad on both sides becomes
    // 2.0 to 3.0 and passes.
    if (to > from)
        return std::nullopt;
    if (clip.end < clip.start)
        return withTimes ? QStringLiteral("конец (%1) раньше начала (%2)")
                               .arg(foundation::formatTimeLabel(clip.end), foundation::formatTimeLabel(clip.start))
                         : QStringLiteral("конец раньше начала");
    return QStringLiteral("длина клипа не больше нуля");
}

QString clipNameForMessage(const project::Clip& clip)
{
    // Counted in QChars with the ellipsis but without the quotes: 61 characters become 59 and the
    // ellipsis.
    static constexpr qsizetype kLongest = 60;
    const QString text = clip.text.trimmed();
    if (text.isEmpty())
        return QStringLiteral("в ") + foundation::formatTimeLabel(clip.start);
    return QStringLiteral("«") + (text.size() > kLongest ? text.left(kLongest - 1) + QChar(0x2026) : text)
        + QStringLiteral("»");
}

} // namespace vantrel::output
