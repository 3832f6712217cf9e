#pragma once

#include <cstdint>
#include <string>

namespace vantrel::diagnostics::Internal {

// The system's name from the registry's ProductName and build number: Windows 11 still writes
// "Windows 10 …" there, and is told by its build, 22000 and later.
std::string windowsProductName(const std::string& productName, std::int64_t build);

} // namespace vantrel::diagnostics::Internal
