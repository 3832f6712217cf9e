#pragma once

#include "project/clip_record.h"
#include "project/phrase.h"
#include "project/text_source.h"

#include <optional>

namespace vantrel::project {

// The state before one edit. Only the lists are copied; their phrases and records are shared.
struct UndoEntry {
    PhraseList phrases {};
    ClipRecordList clips {};
    std::optional<TextSource> phrasesFrom {};
};

} // namespace vantrel::project
