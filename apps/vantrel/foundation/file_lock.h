#pragma once

#include <memory>
#include <string>

namespace vantrel::foundation {

// An operating-system error: the kind of operation that failed and the system's code.
struct OsError {
    std::string type; // "FileSystemError", "ProcessError", ...
    int code = 0;
};

// An exclusive lock over a whole file, held while the object lives; the file stays open
// for writing. The system drops the lock when the process ends in any way.
class FileLock
{
public:
    enum class Open { existingForAppend, createEmpty, createOrOpen };
    enum class Wait { no, yes };

    // Existing files are neither created nor truncated; createEmpty makes a 0-byte file.
    // None with the error when the file cannot be opened or the lock is held elsewhere.
    static std::unique_ptr<FileLock> acquire(const std::string& pathUtf8, Open open, Wait wait, OsError& error);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(long long handle) : m_handle(handle) {}
    long long m_handle;
};

// Deletes a file; false with the error when the system refuses.
bool removeFile(const std::string& pathUtf8, OsError& error);
// Deletes a lock file unless a live process still holds its lock (Windows refuses that by
// itself; elsewhere the lock is tried first).
bool removeUnlockedFile(const std::string& pathUtf8);

// True when the process runs and its executable's file name is exeName (case-sensitive);
// ids of 0 and below are never alive. error.type is set when the check could not be made.
bool isProcessAlive(long long pid, const std::string& exeName, OsError& error);

// Lets that process take the foreground; nothing on systems without the notion.
void allowForegroundFor(long long pid);

long long currentProcessId();
// The file name of the running executable, as isProcessAlive compares it.
std::string currentExecutableName();

} // namespace vantrel::foundation
