#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace vantrel::diagnostics::Internal {

// Writes every byte, going on after a signal interrupted write(); false with errno set when
// write() refuses.
inline bool writeAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

} // namespace vantrel::diagnostics::Internal
