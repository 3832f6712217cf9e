/*
 * Turns the ABI's mangled type names into readable ones and gives the type of the exception being
 * handled.
 */
#include "diagnostics/type_name.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace vantrel::diagnostics::Internal {

std::string readableTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates the text with malloc, so it is released with std::free; if it
    // fails, the mangled name is returned instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

const std::type_info* currentExceptionType()
{
    return abi::__cxa_current_exception_type();
}

} // namespace vantrel::diagnostics::Internal
