#include "foundation/file_lock.h"
#include "platform/system_path.h"

#include <windows.h>

#include <string>

namespace vantrel::foundation {

namespace {

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::wstring fileNameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The path as the Win32 calls take it, however long.
std::wstring systemPathOf(const std::string& pathUtf8)
{
    return platform::systemPath(wide(pathUtf8)).native();
}

} // namespace

std::unique_ptr<FileLock> FileLock::acquire(const std::string& pathUtf8, Open open, Wait wait, OsError& error)
{
    // Write access even for an existing file: LockFileEx refuses a handle opened for appending only.
    const DWORD access = GENERIC_WRITE;
    const DWORD disposition = open == Open::createEmpty ? CREATE_ALWAYS : open == Open::createOrOpen ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE file = CreateFileW(systemPathOf(pathUtf8).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = {"FileSystemError", int(GetLastError())};
        return nullptr;
    }
    OVERLAPPED whole = {};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait == Wait::no ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        error = {"FileSystemError", int(GetLastError())};
        CloseHandle(file);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<long long>(file)));
}

FileLock::~FileLock()
{
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED whole = {};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
}

bool removeFile(const std::string& pathUtf8, OsError& error)
{
    if (DeleteFileW(systemPathOf(pathUtf8).c_str()))
        return true;
    error = {"FileSystemError", int(GetLastError())};
    return false;
}

bool removeUnlockedFile(const std::string& pathUtf8)
{
    OsError error;
    return removeFile(pathUtf8, error);
}

bool isProcessAlive(long long pid, const std::string& exeName, OsError& error)
{
    if (pid <= 0 || pid > MAXDWORD)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) {
        const DWORD code = GetLastError();
        if (code != ERROR_INVALID_PARAMETER) // anything but "no such process"
            error = {"ProcessError", int(code)};
        return false;
    }
    bool alive = false;
    DWORD exitCode = 0;
    wchar_t image[MAX_PATH * 4];
    DWORD size = DWORD(sizeof image / sizeof image[0]);
    if (!GetExitCodeProcess(process, &exitCode) || !QueryFullProcessImageNameW(process, 0, image, &size))
        error = {"ProcessError", int(GetLastError())};
    else
        alive = exitCode == STILL_ACTIVE && fileNameOf(std::wstring(image, size)) == wide(exeName);
    CloseHandle(process);
    return alive;
}

void allowForegroundFor(long long pid)
{
    if (pid > 0 && pid <= MAXDWORD)
        AllowSetForegroundWindow(DWORD(pid));
}

long long currentProcessId()
{
    return GetCurrentProcessId();
}

std::string currentExecutableName()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(sizeof path / sizeof path[0]));
    const std::wstring name = fileNameOf(std::wstring(path, n));
    const int size = WideCharToMultiByte(CP_UTF8, 0, name.data(), int(name.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, name.data(), int(name.size()), out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace vantrel::foundation
