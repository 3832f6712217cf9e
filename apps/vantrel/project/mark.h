#pragma once

#include "project/phrase.h"

#include <QHash>

namespace vantrel::project {

// A phrase's clip mark: single is a clip alone; a run of join closed by end is one clip.
enum class Mark { none, single, join, end };

// Phrase id to mark; an id that the map lacks has the mark none.
using MarkMap = QHash<PhraseId, Mark>;

} // namespace vantrel::project
