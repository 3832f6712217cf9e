/*
 * Asks a child to end with SIGTERM, which it may ignore.
 */
#include "foundation/child_processes.h"

#include <QProcess>

namespace vantrel::foundation::Internal {

void askToEnd(QProcess& process)
{
    process.terminate();
}

} // namespace vantrel::foundation::Internal
