#include "platform/system_path.h"

namespace vantrel::platform {

std::filesystem::path systemPath(const std::filesystem::path& path)
{
    return path;
}

std::filesystem::path plainPath(const std::filesystem::path& path)
{
    return path;
}

} // namespace vantrel::platform
