#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::diagnostics {

struct AtomicWriteOptions {
    // Keep the file being replaced as "<name>.bak" (a hard link, a copy where links fail).
    bool keepBackup = false;
};

struct AtomicWriteResult {
    bool ok = false;
    std::string error; // English, for the log; empty on success
    std::error_code code; // the system's reason, when the failure came from the system
    explicit operator bool() const { return ok; }
};

// Writes the bytes to "<target>.tmp" (made anew: what stood at that name is removed, never
// followed or opened), flushes them to disk and replaces the target in one
// step, so a reader sees either the old file or the new one, never a part and never none.
// A failed write leaves the target as it was and removes the temporary file. A target that is a
// symbolic link is written through: the file it leads to is replaced, beside it go the
// temporary file and the backup, and the link stays.
AtomicWriteResult writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                      const AtomicWriteOptions& options = {});

// The file writeFileAtomically replaces for the target: the file its links lead to, followed as the
// system follows them, beside which go the temporary file and the backup. The target itself when
// it is no link or its links cannot be followed.
std::filesystem::path writtenFileOf(const std::filesystem::path& target);

namespace Internal {
// The path as UTF-8, for error texts (string() may throw on Windows for names outside the code page).
inline std::string pathText(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Platform primitives (atomic_file_posix.cpp, atomic_file_win.cpp).
// On failure error says what failed, and code (when given) gets the system's reason.
// writeAndSync creates the file exclusively and follows no link: it fails when anything stands
// at the name, which the caller removes first. On Windows a rename that a program holding the
// file refuses is taken again for a few seconds (move_file_win.h).
bool writeAndSync(const std::filesystem::path& file, std::string_view bytes, std::string& error,
                  std::error_code* code = nullptr);
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                 std::error_code* code = nullptr);
// replaceFile in two steps, for a caller that must not wait for the disk: the rename, then (on a
// worker thread, say) syncFolderOf(to), which makes it durable. On Windows the rename is written
// through and syncFolderOf does nothing.
bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                std::error_code* code = nullptr);
void syncFolderOf(const std::filesystem::path& file);
// The file the path leads to through its links, in its real folder (writtenFileOf); the path
// itself when it is no link. False with the reason when a link cannot be followed
// (follow_links_posix.cpp, follow_links_win.cpp).
bool followLinks(std::filesystem::path& path, std::string& error, std::error_code& code);
} // namespace Internal

} // namespace vantrel::diagnostics
