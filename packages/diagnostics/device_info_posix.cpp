#include "diagnostics/device_info.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include <sys/utsname.h>
#include <unistd.h>

namespace vantrel::diagnostics::Internal {

namespace {

std::string unquote(std::string v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

std::int64_t physicalCores()
{
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, physical, core;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            if (!core.empty())
                cores.emplace(physical, core);
            physical.clear();
            core.clear();
            continue;
        }
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "physical id")
            physical = value;
        else if (key == "core id")
            core = value;
    }
    if (!core.empty())
        cores.emplace(physical, core);
    if (!cores.empty())
        return std::int64_t(cores.size());
    return std::int64_t(std::thread::hardware_concurrency());
}

} // namespace

const char* platformName()
{
    return "linux";
}

DeviceQuery queryDevice()
{
    DeviceQuery q;
    std::ifstream release("/etc/os-release");
    if (!release) {
        q.error = "cannot read /etc/os-release";
        return q;
    }
    std::string line;
    while (std::getline(release, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unquote(line.substr(eq + 1));
        if (key == "PRETTY_NAME")
            q.product = value;
        else if (key == "VERSION_ID")
            q.build = std::atoll(value.c_str());
    }
    utsname u{};
    if (::uname(&u) != 0) {
        q.error = "uname failed";
        return q;
    }
    q.displayVersion = u.release;
    q.cores = physicalCores();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        q.error = "cannot read the size of the physical memory";
        return q;
    }
    q.memoryMb = std::int64_t(pages) * pageSize / (1024 * 1024);
    q.ok = true;
    return q;
}

} // namespace vantrel::diagnostics::Internal
