#pragma once

#include "project/clip.h"

#include <QString>

#include <optional>

namespace vantrel::output {

// What keeps the clip from being cut, said for the user ("конец (…) раньше начала (…)", without
// the times where they stand beside it): a cut whose length is not a positive number would reach
// ffmpeg as "-t -1.900". None when it can be cut.
std::optional<QString> clipTimesProblem(const project::Clip& clip, bool withTimes = true);

// The clip as messages name it: its text in quotes, shortened, or its start when it has none.
QString clipNameForMessage(const project::Clip& clip);

} // namespace vantrel::output
