/*
 * Gives the calling thread's stack as numbered raw addresses, one a line, 62 frames at most, with
 * no symbol names looked up.
 */
#include "diagnostics/stack_trace.h"

#include <windows.h>

#include <cstdio>

namespace vantrel::diagnostics::Internal {

std::string platformStackTrace()
{
    void* frames[62];
    const USHORT n = CaptureStackBackTrace(0, 62, frames, nullptr);
    std::string out;
    for (USHORT i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "#%u %p\n", unsigned(i), frames[i]);
        out += line;
    }
    return out;
}

} // namespace vantrel::diagnostics::Internal
