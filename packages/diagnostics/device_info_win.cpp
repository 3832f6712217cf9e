#include "diagnostics/device_info.h"
#include "diagnostics/device_info_win.h"

#include <windows.h>

#include <vector>

namespace vantrel::diagnostics::Internal {

namespace {

const wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string toUtf8(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool readString(const wchar_t* name, std::wstring& out)
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, name, RRF_RT_REG_SZ, nullptr, buf.data(), &size)
        != ERROR_SUCCESS)
        return false;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    out = buf;
    return true;
}

std::int64_t physicalCores()
{
    DWORD length = 0;
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    std::vector<char> buf(length);
    if (length == 0
        || !GetLogicalProcessorInformationEx(RelationProcessorCore,
                                             reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buf.data()),
                                             &length))
        return 0;
    std::int64_t cores = 0;
    for (DWORD off = 0; off < length;) {
        const auto* info = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buf.data() + off);
        if (info->Relationship == RelationProcessorCore)
            ++cores;
        off += info->Size;
    }
    return cores;
}

} // namespace

std::string windowsProductName(const std::string& productName, std::int64_t build)
{
    constexpr std::int64_t kFirstWindows11 = 22000;
    const std::string ten = "Windows 10";
    const bool saysTen = productName.starts_with(ten)
        && (productName.size() == ten.size() || productName[ten.size()] == ' ');
    if (build < kFirstWindows11 || !saysTen)
        return productName;
    return "Windows 11" + productName.substr(ten.size());
}

const char* platformName()
{
    return "windows";
}

DeviceQuery queryDevice()
{
    DeviceQuery q;
    std::wstring product, display, build;
    if (!readString(L"ProductName", product) || !readString(L"CurrentBuildNumber", build)) {
        q.error = "cannot read the Windows version from the registry";
        return q;
    }
    if (!readString(L"DisplayVersion", display))
        readString(L"ReleaseId", display); // releases before 20H2
    q.displayVersion = toUtf8(display);
    q.build = _wtoi64(build.c_str());
    q.product = windowsProductName(toUtf8(product), q.build);
    q.cores = physicalCores();
    MEMORYSTATUSEX mem{};
    mem.dwLength = sizeof mem;
    if (!GlobalMemoryStatusEx(&mem)) {
        q.error = "GlobalMemoryStatusEx failed: error " + std::to_string(GetLastError());
        return q;
    }
    q.memoryMb = std::int64_t(mem.ullTotalPhys / (1024 * 1024));
    q.ok = true;
    return q;
}

} // namespace vantrel::diagnostics::Internal
