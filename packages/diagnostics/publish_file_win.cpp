#include "diagnostics/atomic_file.h"
#include "diagnostics/move_file_win.h"
#include "diagnostics/publish_file.h"

namespace vantrel::diagnostics {

PublishResult publishWithoutReplacing(const std::filesystem::path& part, const std::filesystem::path& target)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name. A program that holds the
    // finished file (a scanner, just after it was written) is waited for a moment.
    const DWORD err = Internal::moveFile(part, target, MOVEFILE_WRITE_THROUGH);
    if (err == 0)
        return {PublishOutcome::published, {}};
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return {PublishOutcome::taken, {}};
    return {PublishOutcome::failed, "cannot publish " + Internal::pathText(part) + " as " + Internal::pathText(target)
                                        + ": error " + std::to_string(err)};
}

} // namespace vantrel::diagnostics
