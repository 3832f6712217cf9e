#pragma once

#include <cstdint>

namespace vantrel::media::platform {
class ProcessGroup;
}

namespace vantrel::media::testing {

// A child process that sleeps for a minute unless it is stopped.
struct SleeperChild {
    std::int64_t pid = 0;
    void* handle = nullptr; // the process handle on Windows
};

SleeperChild startSleeper();
// True when the child has ended within the time; reaps it.
bool waitForEnd(SleeperChild& child, int timeoutMs);
// True when the child ended by the terminate signal (POSIX) or TerminateProcess with code 15 (Windows).
bool endedByTerminate(const SleeperChild& child);

// A child started into the group that starts a sleeper of its own and then sleeps too.
struct SleeperFamily {
    SleeperChild child;
    SleeperChild grandchild; // not reaped by this process on POSIX
};
SleeperFamily startSleeperFamily(platform::ProcessGroup& group);
// True when the grandchild has ended (or only waits to be reaped) within the time.
bool waitForGrandchildEnd(SleeperChild& grandchild, int timeoutMs);

// A child that holds a group with a sleeper started into it, and sleeps: the family's grandchild.
SleeperFamily startGroupHolder();
// Kills the child as a crash or kill -9 would end it (SIGKILL; TerminateProcess on Windows).
void killAtOnce(SleeperChild& child);

} // namespace vantrel::media::testing
