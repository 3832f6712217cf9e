#include "diagnostics/firebird_dirs.h"

namespace vantrel::diagnostics::Internal {

std::vector<std::pair<std::string, std::string>> fixedFirebirdLogFolders()
{
    return {};
}

} // namespace vantrel::diagnostics::Internal
