#include "diagnostics/atomic_file.h"
#include "diagnostics/publish_file.h"

#include <windows.h>

namespace vantrel::diagnostics {

PublishResult publishWithoutReplacing(const std::filesystem::path& part, const std::filesystem::path& target)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
    if (MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return {PublishOutcome::published, {}};
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return {PublishOutcome::taken, {}};
    return {PublishOutcome::failed, "cannot publish " + Internal::pathText(part) + " as " + Internal::pathText(target)
                                        + ": error " + std::to_string(err)};
}

} // namespace vantrel::diagnostics
