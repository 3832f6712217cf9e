#pragma once

#include "project/recognized_word.h"

#include <QString>

#include <vector>

namespace vantrel::sources {

// The words of one window: a token that begins with spaces or U+2581 starts a new word, the
// others continue it. Token times are seconds from the window's start; the words' times are
// seconds into the track, rounded to milliseconds. A word ends where the next one starts, else
// 0.25 s after its last token, but not past the window's end unless that leaves it shorter than
// 0.04 s after its last token. When the lists differ in length the longer one's excess is ignored.
project::RecognizedWords wordsFromTokens(const std::vector<QString>& tokens, const std::vector<double>& times,
                                         double windowStart, double windowLength);

} // namespace vantrel::sources
