/*
 * Answers the platform questions with fixed POSIX values and stops a process by signal.
 */
#include "media/tool_platform.h"

#include <csignal>
#include <sys/types.h>

namespace vantrel::media::platform {

const char* ffmpegProgramName() { return "ffmpeg"; }
const char* ffprobeProgramName() { return "ffprobe"; }
char pathListSeparator() { return ':'; }
const char* installHint() { return "на Linux: apt install ffmpeg"; }

bool terminateProcess(std::int64_t pid)
{
    // To kill(), 0 means the caller's own process group and -1 nearly every process, so neither
    // may pass.
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

} // namespace vantrel::media::platform
