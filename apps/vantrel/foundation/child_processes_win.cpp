#include "foundation/child_processes.h"

#include <QProcess>

namespace vantrel::foundation::Internal {

void askToEnd(QProcess& process)
{
    // terminate() only posts WM_CLOSE, which a console tool never reads.
    process.kill();
}

} // namespace vantrel::foundation::Internal
