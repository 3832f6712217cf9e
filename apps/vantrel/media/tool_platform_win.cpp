/*
 * Gives the Windows values for the platform questions and stops a process through a handle opened
 * just for that call.
 */
#include "media/tool_platform.h"

#include <windows.h>

#include <string>

namespace vantrel::media::platform {

const char* ffmpegProgramName() { return "ffmpeg.exe"; }
const char* ffprobeProgramName() { return "ffprobe.exe"; }
char pathListSeparator() { return ';'; }
const char* installHint()
{
    // Static, so the pointer from c_str() stays valid after the return.
    static const std::string hint = std::string("на Windows: winget install ") + wingetPackageId;
    return hint.c_str();
}

bool terminateProcess(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // 15 becomes the exit code of the ended process.
    const bool ok = TerminateProcess(process, 15) != 0;
    CloseHandle(process);
    return ok;
}

} // namespace vantrel::media::platform
