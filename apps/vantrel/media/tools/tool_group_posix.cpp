#include "media/tools/tool_group.h"

#include <QProcess>

namespace vantrel::media::Internal {

void startInGroup(QProcess& process, platform::ProcessGroup&)
{
    process.setChildProcessModifier([] { platform::ProcessGroup::leadNewGroup(); });
}

} // namespace vantrel::media::Internal
