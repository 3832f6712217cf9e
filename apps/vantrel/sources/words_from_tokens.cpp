/*
 * Joins the tokens of one window into timed words in a single pass, holding one open word that is
 * closed when a token with a leading marker arrives or the list ends.
 */
#include "sources/words_from_tokens.h"

#include "foundation/formatters.h"

#include <algorithm>
#include <optional>

namespace vantrel::sources {

namespace {

bool isMarker(QChar c)
{
    return c == QLatin1Char(' ') || c == QChar(0x2581);
}

} // namespace

project::RecognizedWords wordsFromTokens(const std::vector<QString>& tokens, const std::vector<double>& times,
                                         double windowStart, double windowLength)
{
    project::RecognizedWords words;
    std::optional<double> firstTime;
    QString pieces;
    double lastTime = 0;

    const auto close = [&](std::optional<double> nextStart) {
        if (firstTime && !pieces.isEmpty()) {
            double end = nextStart ? *nextStart : lastTime + 0.25;
            // The order of the two limits matters. In a window of 20 s, a last token at 19.9 gives
            // 20.15, cut to 20; one at 19.98 is cut to 20 and then raised to 20.02.
            end = std::min(end, windowLength);
            end = std::max(end, lastTime + 0.04);
            words.push_back({foundation::roundToMs(windowStart + *firstTime), foundation::roundToMs(windowStart + end),
                             QLatin1Char(' ') + pieces});
        }
        firstTime.reset();
        pieces.clear();
    };

    const size_t count = std::min(tokens.size(), times.size());
    for (size_t i = 0; i < count; ++i) {
        const QString& token = tokens[i];
        qsizetype markers = 0;
        while (markers < token.size() && isMarker(token[markers]))
            ++markers;
        if (markers > 0)
            close(times[i]);
        const QString piece = token.mid(markers);
        // A token of markers alone ends the open word at its own time but starts none; the next
        // token with text sets the new word's start.
        if (piece.isEmpty())
            continue;
        if (!firstTime)
            firstTime = times[i];
        lastTime = times[i];
        pieces += piece;
    }
    close(std::nullopt);
    return words;
}

} // namespace vantrel::sources
