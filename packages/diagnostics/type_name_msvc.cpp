/*
 * Makes type names readable by cutting the keyword MSVC puts first, and reports no type for the
 * current exception.
 */
#include "diagnostics/type_name.h"

#include <string_view>

namespace vantrel::diagnostics::Internal {

std::string readableTypeName(const std::type_info& type)
{
    // MSVC names read "class std::runtime_error".
    std::string_view name = type.name();
    // At most one prefix is cut: "struct Foo" becomes "Foo", and a name without one stays whole.
    for (std::string_view prefix : {"class ", "struct ", "enum "}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    return std::string(name);
}

const std::type_info* currentExceptionType()
{
    return nullptr;
}

} // namespace vantrel::diagnostics::Internal
