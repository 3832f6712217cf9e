#pragma once

#include <QString>

#include <optional>

namespace vantrel::project {
class EditorController;
class Project;
} // namespace vantrel::project

namespace vantrel::sources {

// Moves every phrase by newOffset minus the offset its source was taken with, as one undo step
// (undo brings the previous offset back), and stores the new offset with the source. Returns
// the offset field's new text, or none when nothing changed: no source, a change below half a
// millisecond, or an offset that is not finite. It does not save; the caller schedules that.
std::optional<QString> shiftSubtitlePhrases(project::EditorController& editor, double newOffset);

// The offset the field's text asks for; an unreadable text gives the current offset.
double offsetFromField(const project::Project& project, const QString& fieldText);

// The offset at which the focused phrase starts at the player's position; none without a
// focused phrase or a position.
std::optional<double> offsetFromPlayer(const project::EditorController& editor,
                                       std::optional<double> playerSeconds);

} // namespace vantrel::sources
