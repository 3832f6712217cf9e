/*
 * Checks the reasons for Windows' own error numbers, which arrive in the system category and not
 * as errno values.
 */
#include "foundation/file_error_reason.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vantrel::foundation {
namespace {

TEST(FileErrorReasonWin, Win32CodesOfFileOperations)
{
    // Two codes for a full disk share one reason. ERROR_INVALID_FUNCTION has none of its own, so
    // its number, 1, shows in the fallback text.
    const struct {
        DWORD code;
        const char* reason;
    } cases[] = {
        {ERROR_DISK_FULL, "на диске нет места"},
        {ERROR_HANDLE_DISK_FULL, "на диске нет места"},
        {ERROR_WRITE_PROTECT, "диск только для чтения"},
        {ERROR_ACCESS_DENIED, "нет доступа"},
        {ERROR_SHARING_VIOLATION, "файл занят другой программой"},
        {ERROR_CANT_RESOLVE_FILENAME, "ссылки на файл замыкаются в круг"},
        {1295, "исчерпана ваша квота на диске"}, // ERROR_DISK_QUOTA_EXCEEDED
        {ERROR_INVALID_FUNCTION, "ошибка системы с кодом 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileErrorReason(std::error_code(int(c.code), std::system_category())), c.reason) << c.code;
}

} // namespace
} // namespace vantrel::foundation
