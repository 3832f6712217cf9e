#pragma once

#include <cstdint>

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

} // namespace vantrel::media::testing
