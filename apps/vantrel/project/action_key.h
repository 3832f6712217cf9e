#pragma once

#include "project/edge.h"
#include "project/phrase.h"

#include <QString>

#include <optional>

namespace vantrel::project {

// What an undo step is about; keyed edits less than 1.2 s apart with equal keys form one step.
struct ActionKey {
    QString action;
    std::optional<PhraseId> id {};
    std::optional<Edge> edge {};

    friend bool operator==(const ActionKey&, const ActionKey&) = default;
};

} // namespace vantrel::project
