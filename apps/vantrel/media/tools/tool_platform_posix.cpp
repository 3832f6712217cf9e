#include "media/tools/tool_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace vantrel::media::platform {

const char* ffmpegProgramName() { return "ffmpeg"; }
const char* ffprobeProgramName() { return "ffprobe"; }
char pathListSeparator() { return ':'; }
const char* installHint() { return "на Linux: apt install ffmpeg"; }
bool ffmpegFromSystemPackages() { return true; }

bool terminateProcess(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool exchangePaths(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

struct ProcessGroup::State {
    pid_t leader = 0;
};

ProcessGroup::ProcessGroup() : m_state(std::make_unique<State>()) {}

ProcessGroup::~ProcessGroup() { end(); }

std::int64_t ProcessGroup::parentId() { return ::getpid(); }

void ProcessGroup::leadNewGroup(std::int64_t parent)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the signal was asked for.
    if (::getppid() != static_cast<pid_t>(parent))
        ::_exit(127);
}

void* ProcessGroup::startupInside(const void*) { return nullptr; }

void ProcessGroup::setLeader(std::int64_t pid)
{
    if (pid <= 0)
        return;
    m_state->leader = static_cast<pid_t>(pid);
    // Also from this side, so that the group exists whichever of the two runs first; fails
    // harmlessly once the child has run its program.
    ::setpgid(m_state->leader, m_state->leader);
}

void ProcessGroup::end()
{
    // A group id is not given to a new process while any member of the group is alive.
    if (m_state->leader > 0)
        ::kill(-m_state->leader, SIGKILL);
}

} // namespace vantrel::media::platform
