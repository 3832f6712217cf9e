/*
 * Gives the calling thread's stack as text, one numbered line a frame, 64 frames at most.
 */
#include "diagnostics/stack_trace.h"

#include <cstdlib>
#include <execinfo.h>

namespace vantrel::diagnostics::Internal {

std::string platformStackTrace()
{
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "#" + std::to_string(i) + " ";
        out += names ? names[i] : "?";
        out += "\n";
    }
    // One block holds all the names; freeing null does nothing.
    std::free(names);
    return out;
}

} // namespace vantrel::diagnostics::Internal
