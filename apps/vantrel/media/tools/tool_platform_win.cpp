/*
 * Ties child processes to a Windows job object, so that they end together, and answers the
 * platform questions of the tool search. The constructor makes the job, startupInside wraps the
 * caller's startup data so that a child is created in it, and end terminates what it holds. When
 * no job could be made, State::job stays null, startupInside returns null and end does nothing.
 */
#include "media/tools/tool_platform.h"

#include <windows.h>

#include <string>
#include <vector>

namespace vantrel::media::platform {

const char* ffmpegProgramName() { return "ffmpeg.exe"; }
const char* ffprobeProgramName() { return "ffprobe.exe"; }
char pathListSeparator() { return ';'; }
const char* installHint()
{
    // Static, because the returned pointer must stay valid after the call.
    static const std::string hint = std::string("на Windows: winget install ") + wingetPackageId;
    return hint.c_str();
}
bool ffmpegFromSystemPackages() { return false; }

bool terminateProcess(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    const bool ok = TerminateProcess(process, 15) != 0;
    CloseHandle(process);
    return ok;
}

bool exchangePaths(const std::filesystem::path&, const std::filesystem::path&) { return false; }

struct ProcessGroup::State {
    HANDLE job = nullptr;
    // Storage for the list that attributes points into; resizing it after that would leave the
    // pointer dangling.
    std::vector<char> attributeBuffer;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    STARTUPINFOEXW startup{};
};

ProcessGroup::ProcessGroup() : m_state(std::make_unique<State>())
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    // Closing the last handle, also when this program ends, ends what is left in the job.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return;
    }
    m_state->job = job;
}

ProcessGroup::~ProcessGroup()
{
    // The list goes first, while its buffer and the job handle it refers to still exist.
    if (m_state->attributes)
        DeleteProcThreadAttributeList(m_state->attributes);
    if (m_state->job)
        CloseHandle(m_state->job);
}

std::int64_t ProcessGroup::parentId() { return std::int64_t(GetCurrentProcessId()); }

void ProcessGroup::leadNewGroup(std::int64_t) {}

void* ProcessGroup::startupInside(const void* startupInfo)
{
    State& s = *m_state;
    if (!s.job || !startupInfo)
        return nullptr;
    if (!s.attributes) {
        SIZE_T size = 0;
        // Called without a list, this just reports the needed size; the second call fills the
        // buffer.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        s.attributeBuffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(s.attributeBuffer.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return nullptr;
        // The list keeps the address of s.job, not a copy, so the handle must stay in State.
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &s.job, sizeof(s.job), nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(list);
            return nullptr;
        }
        s.attributes = list;
    }
    s.startup.StartupInfo = *static_cast<const STARTUPINFOW*>(startupInfo);
    // Windows tells the extended structure from the plain one by this size.
    s.startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    s.startup.lpAttributeList = s.attributes;
    return &s.startup;
}

void ProcessGroup::setLeader(std::int64_t) {}

void ProcessGroup::end()
{
    if (m_state->job)
        TerminateJobObject(m_state->job, 15);
}

} // namespace vantrel::media::platform
