/*
 * Forks sleeping processes for the tests and watches how they end. In the two-level trees the
 * middle process sends the pid of its own child up a pipe, so the start function returns only
 * after that pid has arrived or the pipe has closed. A direct child is reaped with waitpid, and
 * its status is kept in a global that endedByTerminate reads, so waitForEnd has to succeed first.
 * A grandchild cannot be waited for from here and is looked up by pid and in /proc instead.
 */
#include "sleeper_child.h"

#include "media/tools/tool_platform.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::media::testing {

namespace {
// One status for all sleepers: endedByTerminate ignores its argument and speaks of the child that
// waitForEnd reaped last.
int g_status = 0;

void pause10ms()
{
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Gone, or a zombie that nobody here reaps.
bool gone(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. A zombie still
    // passes this test, hence the look into /proc below.
    if (::kill(pid, 0) != 0)
        return true;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* stat = std::fopen(path.c_str(), "r");
    if (!stat)
        return true;
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof(line) - 1, stat);
    std::fclose(stat);
    const std::string text(line, n);
    // The program name in parentheses may itself contain ")", so the last one counts. The state
    // letter follows after a space: in "12 (sh) Z 1" the parenthesis is at 6 and the Z at 8.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
} // namespace

SleeperChild startSleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        sleep(60);
        // _exit skips the exit handlers and the buffered output that the fork copied from the test
        // program.
        _exit(0);
    }
    return {pid, nullptr};
}

bool waitForEnd(SleeperChild& child, int timeoutMs)
{
    // Polls at 0, 10, 20 ms and so on up to the limit inclusive, so a timeout of 0 still looks
    // once.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        // Success reaps the child, so a second wait for the same pid finds nothing and runs into
        // the timeout.
        if (waitpid(pid_t(child.pid), &g_status, WNOHANG) == child.pid)
            return true;
        pause10ms();
    }
    return false;
}

bool endedByTerminate(const SleeperChild&) { return WIFSIGNALED(g_status) && WTERMSIG(g_status) == SIGTERM; }

SleeperFamily startSleeperFamily(platform::ProcessGroup& group)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const std::int64_t parent = platform::ProcessGroup::parentId();
    const pid_t pid = fork();
    if (pid == 0) {
        platform::ProcessGroup::leadNewGroup(parent);
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            sleep(60);
            _exit(0);
        }
        const long long value = grandchild;
        if (write(pipeEnds[1], &value, sizeof(value)) != sizeof(value))
            _exit(1);
        sleep(60);
        _exit(0);
    }
    // While this copy of the write end stayed open, the read below could never see the end of the
    // pipe and would hang if the child ended without writing.
    close(pipeEnds[1]);
    group.setLeader(pid);
    long long grandchild = 0;
    // A short or failed read gives the grandchild pid 0, which callers have to check for.
    const bool read = ::read(pipeEnds[0], &grandchild, sizeof(grandchild)) == sizeof(grandchild);
    close(pipeEnds[0]);
    return {{pid, nullptr}, {read ? grandchild : 0, nullptr}};
}

SleeperFamily startGroupHolder()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t holder = fork();
    if (holder == 0) {
        // The holder: a program whose child was started into a group, as the tools' children are.
        const std::int64_t parent = platform::ProcessGroup::parentId();
        const pid_t child = fork();
        if (child == 0) {
            // No ProcessGroup object exists in the holder, so the sleeper's end rests on what this
            // call sets up with the holder's id.
            platform::ProcessGroup::leadNewGroup(parent);
            sleep(60);
            _exit(0);
        }
        const long long value = child;
        if (write(pipeEnds[1], &value, sizeof(value)) != sizeof(value))
            _exit(1);
        sleep(60);
        _exit(0);
    }
    close(pipeEnds[1]);
    long long child = 0;
    const bool read = ::read(pipeEnds[0], &child, sizeof(child)) == sizeof(child);
    close(pipeEnds[0]);
    return {{holder, nullptr}, {read ? child : 0, nullptr}};
}

void killAtOnce(SleeperChild& child)
{
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so an
    // unset or failed pid must not get through.
    if (child.pid > 0)
        ::kill(pid_t(child.pid), SIGKILL);
}

bool waitForGrandchildEnd(SleeperChild& grandchild, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (grandchild.pid > 0 && gone(pid_t(grandchild.pid)))
            return true;
        pause10ms();
    }
    return false;
}

} // namespace vantrel::media::testing
