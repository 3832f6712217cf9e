#include "foundation/file_error_reason.h"

#include <windows.h>

namespace vantrel::foundation::Internal {

// Win32 codes of file operations; errno values (the C runtime's) pass as they are.
std::error_condition fileErrorCondition(const std::error_code& code)
{
    if (code.category() != std::system_category())
        return code.default_error_condition();
    switch (DWORD(code.value())) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::errc::no_space_on_device;
    case ERROR_WRITE_PROTECT: return std::errc::read_only_file_system;
    case ERROR_ACCESS_DENIED: return std::errc::permission_denied;
    case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::errc::no_such_file_or_directory;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return std::errc::device_or_resource_busy;
    case ERROR_CANT_RESOLVE_FILENAME: return std::errc::too_many_symbolic_link_levels; // links in a circle
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: return std::errc::io_error;
    default: return code.default_error_condition();
    }
}

const char* platformFileErrorReason(const std::error_code& code)
{
    constexpr DWORD kDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack
    if (code.category() == std::system_category() && DWORD(code.value()) == kDiskQuotaExceeded)
        return "исчерпана ваша квота на диске";
    return nullptr;
}

} // namespace vantrel::foundation::Internal
