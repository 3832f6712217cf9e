#pragma once

#include <cstdint>
#include <string>

namespace vantrel::diagnostics::Internal {

// What the operating system tells about the machine. On Windows: product name, display
// version and build number of the installation. On Linux the nearest facts: the
// distribution's name, the kernel release and the distribution's major version.
struct DeviceQuery {
    bool ok = false;
    std::string error;
    std::string product;
    std::string displayVersion;
    std::int64_t build = 0;
    std::int64_t cores = 0;
    std::int64_t memoryMb = 0;
};

DeviceQuery queryDevice();
// "windows" or "linux": the os fact and the names of the symbols files.
const char* platformName();

} // namespace vantrel::diagnostics::Internal
