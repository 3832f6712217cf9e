#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace vantrel::diagnostics {

// How deep arrays and objects may nest in JSON that comes from outside the process (files,
// messages, other programs' output). Far above anything the program writes, far below what
// the recursive copies, dumps and walks of nlohmann's values can take on a 1 MB thread stack.
inline constexpr int kJsonDepthLimit = 64;

// Text that nests deeper than the limit; byte is the offset of the bracket past it.
class JsonTooDeep : public std::runtime_error
{
public:
    explicit JsonTooDeep(std::size_t byte);
    std::size_t byte() const { return m_byte; }

private:
    std::size_t m_byte = 0;
};

// The offset of the first "[" or "{" outside strings that opens level limit + 1; npos when
// there is none. Exact for JSON text; for broken text the parser stops before it goes deeper.
std::size_t jsonNestingExcess(std::string_view text, int limit = kJsonDepthLimit);

// Every parse of outside bytes goes through these. parseOutsideJson throws JsonTooDeep, or
// nlohmann's parse_error and out_of_range as Json::parse does.
nlohmann::ordered_json parseOutsideJson(std::string_view text);
// Never throws: a discarded value for text that is not JSON or nests too deep.
nlohmann::ordered_json parseOutsideJsonOrDiscarded(std::string_view text);

// True when the value nests arrays and objects deeper than limit; the walk stops at the limit.
bool jsonDeeperThan(const nlohmann::ordered_json& value, int limit = kJsonDepthLimit);

} // namespace vantrel::diagnostics
