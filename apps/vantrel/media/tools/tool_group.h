#pragma once

#include "media/tools/tool_platform.h"

class QProcess;

namespace vantrel::media::Internal {

// Makes the process, when it starts, the first member of the group, so that whatever it starts
// ends with the group. Call before start(); the group must outlive the start. After the start,
// hand the child's id to group.setLeader.
void startInGroup(QProcess& process, platform::ProcessGroup& group);

} // namespace vantrel::media::Internal
