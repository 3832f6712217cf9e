/*
 * Makes the QProcess child lead its own process group, with the parent's id taken before the fork.
 */
#include "media/tools/tool_group.h"

#include <QProcess>

namespace vantrel::media::Internal {

void startInGroup(QProcess& process, platform::ProcessGroup&)
{
    process.setChildProcessModifier(
        [parent = platform::ProcessGroup::parentId()] { platform::ProcessGroup::leadNewGroup(parent); });
}

} // namespace vantrel::media::Internal
