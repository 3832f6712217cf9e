#include "sleeper_child.h"

#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::media::testing {

namespace {
int g_status = 0;
}

SleeperChild startSleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        sleep(60);
        _exit(0);
    }
    return {pid, nullptr};
}

bool waitForEnd(SleeperChild& child, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (waitpid(pid_t(child.pid), &g_status, WNOHANG) == child.pid)
            return true;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

bool endedByTerminate(const SleeperChild&) { return WIFSIGNALED(g_status) && WTERMSIG(g_status) == SIGTERM; }

} // namespace vantrel::media::testing
