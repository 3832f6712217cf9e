#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace vantrel::testing {

// The process's peak virtual memory in KiB, where the system tells it (Linux).
inline std::optional<std::int64_t> peakVmKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stoll(line.substr(7));
    return std::nullopt;
}

} // namespace vantrel::testing
