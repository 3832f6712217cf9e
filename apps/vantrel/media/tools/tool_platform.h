#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

// What differs between Windows and the other systems when ffmpeg is looked for, stopped and
// installed. Needs no Qt, so the Windows lane builds it.
namespace vantrel::media::platform {

// The winget package of the common Windows build of ffmpeg; its folders under WinGet\Packages
// begin with it.
inline constexpr const char* wingetPackageId = "Gyan.FFmpeg";

const char* ffmpegProgramName();  // "ffmpeg.exe" on Windows
const char* ffprobeProgramName(); // "ffprobe.exe" on Windows
char pathListSeparator();         // ';' on Windows, ':' elsewhere
// What the not-found message puts in parentheses: how to install ffmpeg on this system.
const char* installHint();
// True where ffmpeg comes from the system's own packages, so that no archive of the build fits.
bool ffmpegFromSystemPackages();

// Sends the terminate signal (15 on POSIX; TerminateProcess on Windows, where console programs
// ignore a close request) to the process and returns at once. False when the signal could not be sent.
bool terminateProcess(std::int64_t pid);

// Swaps two existing paths in one step, so that each name always names one of the two. False
// where the system or the file system cannot (Windows; some network file systems); nothing has
// moved then.
bool exchangePaths(const std::filesystem::path& a, const std::filesystem::path& b);

// The processes a program starts, ended with it: a process group led by the child on POSIX, a
// job object on Windows. Ending or destroying the group ends every process still in it, and so
// does the end of this program, also by a kill or a crash: on Linux the child is killed when its
// parent goes, on Windows the job's last handle closes with the program.
class ProcessGroup
{
public:
    ProcessGroup();
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    // The id of this process, for leadNewGroup in a child about to be started.
    static std::int64_t parentId();
    // POSIX, in the child between fork and exec: the child leads a group of its own and is killed
    // when its parent ends; a parent already gone (the child then has another) ends it at once.
    // Linux sends that signal when the thread that started the child ends, so start children on a
    // thread that outlives them (the UI thread, or one that waits for them). Async-signal-safe.
    // Does nothing on Windows.
    static void leadNewGroup(std::int64_t parent);
    // Windows: the STARTUPINFOEXW to give CreateProcessW (with EXTENDED_STARTUPINFO_PRESENT) in
    // place of startupInfo, a STARTUPINFOW, so that the child starts inside the job; it lives as
    // long as the group. Null when no job could be made, and always on POSIX.
    void* startupInside(const void* startupInfo);
    // The child, once it runs (on POSIX it leads the group).
    void setLeader(std::int64_t pid);
    // Ends every process of the group at once and returns.
    void end();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vantrel::media::platform
