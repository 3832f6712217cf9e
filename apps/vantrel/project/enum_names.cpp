/*
 * Translates two enums to text names and back. Both directions walk the same table, so a listed
 * value survives the round trip. Nothing here reports an error: unlisted values and unknown names
 * fall back to none for the source kind and to exact for the cut mode.
 */
#include "project/cut_mode.h"
#include "project/text_source_kind.h"

#include <array>
#include <utility>

namespace vantrel::project {

namespace {

// A new enumerator needs a row here; without one it is named "none" and reads back as none.
constexpr std::array<std::pair<TextSourceKind, std::string_view>, 5> kKindNames {{
    {TextSourceKind::none, "none"},
    {TextSourceKind::subtitleTrack, "subtitleTrack"},
    {TextSourceKind::subtitleFile, "subtitleFile"},
    {TextSourceKind::speech, "speech"},
    {TextSourceKind::script, "script"},
}};

constexpr std::array<std::pair<CutMode, std::string_view>, 2> kModeNames {{
    {CutMode::exact, "exact"},
    {CutMode::fast, "fast"},
}};

} // namespace

std::string_view textSourceKindName(TextSourceKind kind)
{
    for (const auto& [k, name] : kKindNames)
        if (k == kind)
            return name;
    return "none";
}

TextSourceKind textSourceKindFromName(std::string_view name)
{
    // The comparison is case-sensitive: "Speech" gives none.
    for (const auto& [k, n] : kKindNames)
        if (n == name)
            return k;
    return TextSourceKind::none;
}

std::string_view cutModeName(CutMode mode)
{
    for (const auto& [m, name] : kModeNames)
        if (m == mode)
            return name;
    return "exact";
}

CutMode cutModeFromName(std::string_view name)
{
    for (const auto& [m, n] : kModeNames)
        if (n == name)
            return m;
    return CutMode::exact;
}

} // namespace vantrel::project
