#pragma once

#include <filesystem>

namespace vantrel::diagnostics {

// What stands at a path, links followed, as the file system tells it without opening it: opening
// a named pipe waits for a writer, and a device or a socket has no end to read to.
enum class PathKind {
    regular, // a file, or a link to one
    missing, // nothing, or a link to nothing
    folder,
    other,   // a pipe, a device, a socket
    unknown, // the system would not say (no right to a folder on the way …): opening tells why
};

// path_kind_posix.cpp (stat), path_kind_win.cpp (the file's attributes).
PathKind pathKindOf(const std::filesystem::path& path);

} // namespace vantrel::diagnostics
