#pragma once

#include "diagnostics/masking.h"

#include <string_view>
#include <unordered_set>

namespace vantrel::diagnostics::Internal {

using KeySet = std::unordered_set<std::string_view>;

// The lower-case keys of one kind, as listed (before the first-set-wins rule).
const KeySet& keySet(LogKeyKind kind);

} // namespace vantrel::diagnostics::Internal
