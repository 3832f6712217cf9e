#pragma once

#include <string>
#include <typeinfo>

namespace vantrel::diagnostics::Internal {

// The type's name as written in source ("std::runtime_error").
std::string readableTypeName(const std::type_info& type);
// The type of the exception being handled, or null when the compiler cannot tell.
const std::type_info* currentExceptionType();

} // namespace vantrel::diagnostics::Internal
