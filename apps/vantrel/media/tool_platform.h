#pragma once

#include <cstdint>

// What differs between Windows and the other systems when ffmpeg is looked for and stopped.
// Needs no Qt, so the Windows lane builds it.
namespace vantrel::media::platform {

// The winget package of the common Windows build of ffmpeg; its folders under WinGet\Packages
// begin with it.
inline constexpr const char* wingetPackageId = "Gyan.FFmpeg";

const char* ffmpegProgramName();  // "ffmpeg.exe" on Windows
const char* ffprobeProgramName(); // "ffprobe.exe" on Windows
char pathListSeparator();         // ';' on Windows, ':' elsewhere
// What the not-found message puts in parentheses: how to install ffmpeg on this system.
const char* installHint();

// Sends the terminate signal (15 on POSIX; TerminateProcess on Windows, where console programs
// ignore a close request) to the process and returns at once. False when the signal could not be sent.
bool terminateProcess(std::int64_t pid);

} // namespace vantrel::media::platform
