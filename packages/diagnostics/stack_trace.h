#pragma once

#include <string>

namespace vantrel::diagnostics::Internal {

// One frame a line; empty when the platform gives nothing.
std::string platformStackTrace();

} // namespace vantrel::diagnostics::Internal
