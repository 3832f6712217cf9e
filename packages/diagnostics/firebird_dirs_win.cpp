#include "diagnostics/firebird_dirs.h"

#include <cstdlib>

namespace vantrel::diagnostics::Internal {

std::vector<std::pair<std::string, std::string>> fixedFirebirdLogFolders()
{
    std::vector<std::pair<std::string, std::string>> dirs = {
        {"C:\\Program Files\\Firebird\\Firebird_5_0", "win:programFiles"},
        {"C:\\Program Files\\Firebird\\Firebird_4_0", "win:programFiles"},
    };
    if (const char* data = std::getenv("ProgramData"); data && *data)
        dirs.emplace_back(std::string(data) + "\\Firebird", "win:programData");
    return dirs;
}

} // namespace vantrel::diagnostics::Internal
