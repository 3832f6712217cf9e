/*
 * Ends a running child by its process id, through the platform layer instead of QProcess itself.
 */
#include "media/tools/kill_if_running.h"

#include "media/tools/tool_platform.h"

#include <QProcess>

namespace vantrel::media {

void killIfRunning(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    platform::terminateProcess(process->processId());
}

} // namespace vantrel::media
