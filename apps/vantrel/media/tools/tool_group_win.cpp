#include "media/tools/tool_group.h"

#include <QProcess>

#include <windows.h>

namespace vantrel::media::Internal {

void startInGroup(QProcess& process, platform::ProcessGroup& group)
{
    process.setCreateProcessArgumentsModifier([&group](QProcess::CreateProcessArguments* args) {
        // The child is created inside the job, before it can start anything of its own.
        if (void* inside = group.startupInside(args->startupInfo)) {
            args->startupInfo = static_cast<STARTUPINFOW*>(inside);
            args->flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    });
}

} // namespace vantrel::media::Internal
