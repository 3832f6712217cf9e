#pragma once

#include "diagnostics/path_kind.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vantrel::diagnostics {

// How the read of a small file ended.
enum class SmallFileStatus {
    read,     // bytes holds the whole file
    missing,  // nothing there, or a link to nothing
    notAFile, // a folder, a pipe, a device, a socket: never read
    tooLarge, // more bytes than the bound
    failed,   // the system refused: code tells why
};

template <typename Bytes>
struct SmallFileRead {
    SmallFileStatus status = SmallFileStatus::failed;
    Bytes bytes;                        // empty unless read
    std::optional<std::uint64_t> size;  // of a file too large, when the system told it
    std::error_code code;               // of a failure
    bool ok() const { return status == SmallFileStatus::read; }
};

namespace Internal {

// Platform primitives (small_file_posix.cpp, small_file_win.cpp).
struct SmallFileHandle {
    std::intptr_t value = -1;
};
// Opens the path for reading; refuses, once it is opened, what is not a regular file (what took
// the file's place since it was looked at). size: what the system tells.
SmallFileStatus openSmallFile(const std::filesystem::path& path, SmallFileHandle& handle, std::uint64_t& size,
                              std::error_code& code);
// The bytes read into to (at most most), 0 at the end, -1 on a failure.
std::int64_t readSomeOf(SmallFileHandle handle, char* to, std::size_t most, std::error_code& code);
void closeSmallFile(SmallFileHandle handle);

} // namespace Internal

// The bytes of a file the program keeps or reads for itself, when it is a regular file of no more
// than limit bytes. The size the system tells may lie (a file that grows), so no more than one
// byte past the bound is read, and no more room is taken than the bytes read need.
// Bytes: std::string, QByteArray (anything with resize, data and size).
template <typename Bytes = std::string>
SmallFileRead<Bytes> readSmallFile(const std::filesystem::path& path, std::uint64_t limit)
{
    SmallFileRead<Bytes> r;
    // Told before the open: opening a named pipe waits for a writer, a device has no end. What
    // the system would not tell, the open tells.
    switch (pathKindOf(path)) {
    case PathKind::missing:
        r.status = SmallFileStatus::missing;
        return r;
    case PathKind::folder:
    case PathKind::other:
        r.status = SmallFileStatus::notAFile;
        return r;
    case PathKind::regular:
    case PathKind::unknown:
        break;
    }
    Internal::SmallFileHandle handle;
    std::uint64_t size = 0;
    r.status = Internal::openSmallFile(path, handle, size, r.code);
    if (r.status != SmallFileStatus::read)
        return r;
    struct Closer {
        Internal::SmallFileHandle handle;
        ~Closer() { Internal::closeSmallFile(handle); }
    } closer {handle};
    if (size > limit) {
        r.status = SmallFileStatus::tooLarge;
        r.size = size;
        return r;
    }
    constexpr std::uint64_t kBlock = std::uint64_t(64) << 10;
    std::uint64_t want = size == 0 ? kBlock : size + 1;
    std::uint64_t have = 0;
    for (;;) {
        const std::uint64_t room = std::min(want, limit + 1 - have);
        r.bytes.resize(decltype(r.bytes.size())(have + room));
        const std::int64_t got = Internal::readSomeOf(handle, r.bytes.data() + have, std::size_t(room), r.code);
        if (got < 0) {
            r.bytes = Bytes();
            r.status = SmallFileStatus::failed;
            return r;
        }
        if (got == 0)
            break;
        have += std::uint64_t(got);
        if (have > limit) {
            r.bytes = Bytes();
            r.status = SmallFileStatus::tooLarge;
            return r;
        }
        want = kBlock;
    }
    r.bytes.resize(decltype(r.bytes.size())(have));
    return r;
}

} // namespace vantrel::diagnostics
