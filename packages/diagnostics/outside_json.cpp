/*
 * Refuses JSON that nests too deep before a value is built from it. Both parse functions run the
 * flat scan of jsonNestingExcess first and differ in how they report a refusal; jsonDeeperThan
 * applies the same limit to a value that already exists.
 */
#include "diagnostics/outside_json.h"

#include <string>

namespace vantrel::diagnostics {

JsonTooDeep::JsonTooDeep(std::size_t byte)
    : std::runtime_error("слишком глубокая вложенность (байт " + std::to_string(byte) + ")"), m_byte(byte)
{
}

std::size_t jsonNestingExcess(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote among them, never ends the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // With limit 2, "[[[" returns 2: the bracket at that offset raises the depth to 3.
            if (++depth > limit)
                return i;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not take the count below zero, or later brackets would
            // get extra levels.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return std::string_view::npos;
}

nlohmann::ordered_json parseOutsideJson(std::string_view text)
{
    if (const std::size_t excess = jsonNestingExcess(text); excess != std::string_view::npos)
        throw JsonTooDeep(excess);
    return nlohmann::ordered_json::parse(text.begin(), text.end());
}

nlohmann::ordered_json parseOutsideJsonOrDiscarded(std::string_view text)
{
    if (jsonNestingExcess(text) != std::string_view::npos)
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

bool jsonDeeperThan(const nlohmann::ordered_json& value, int limit)
{
    if (!value.is_structured())
        return false;
    // The limit drops by one per level: with limit 1, "[[]]" reaches the inner array at 0 and is
    // too deep.
    if (limit <= 0)
        return true;
    for (const auto& child : value)
        if (jsonDeeperThan(child, limit - 1))
            return true;
    return false;
}

} // namespace vantrel::diagnostics
