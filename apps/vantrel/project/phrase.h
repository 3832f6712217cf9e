#pragma once

#include "project/shared_value.h"

#include <QString>

#include <optional>
#include <vector>

namespace vantrel::project {

using PhraseId = qint64;

// Immutable once made: a change builds a new phrase, because undo steps share the old one.
struct Phrase {
    PhraseId id = 0;
    double start = 0;
    double end = 0;
    QString text {};
    std::optional<QString> originalText {}; // the source's text, kept once the text was edited

    // What is not given stays; the id is kept. The first real change of the text stores the old
    // text as originalText; an originalText already there is kept.
    Phrase copyWith(std::optional<double> newStart, std::optional<double> newEnd = std::nullopt,
                    std::optional<QString> newText = std::nullopt) const;

    friend bool operator==(const Phrase&, const Phrase&) = default;
};

using PhrasePtr = SharedValue<Phrase>;
// Copying a list copies pointers, never the phrases.
using PhraseList = std::vector<PhrasePtr>;

inline PhrasePtr makePhrase(Phrase phrase)
{
    return PhrasePtr::make(std::move(phrase));
}

} // namespace vantrel::project
