/*
 * Checks the Russian text for portable error codes, with no file touched. Known codes have a
 * reason of their own, and one without falls back to a text with its number.
 */
#include "foundation/file_error_reason.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vantrel::foundation {
namespace {

TEST(FileErrorReason, DiskFullAndReadOnlyReadApart)
{
    // Both spellings land in the generic category, so no_space_on_device and ENOSPC are the same
    // code and must read alike.
    const struct {
        std::error_code code;
        const char* reason;
    } cases[] = {
        {std::make_error_code(std::errc::no_space_on_device), "на диске нет места"},
        {std::make_error_code(std::errc::read_only_file_system), "диск только для чтения"},
        {std::make_error_code(std::errc::permission_denied), "нет доступа"},
        {std::make_error_code(std::errc::filename_too_long), "слишком длинное имя или путь"},
        {std::error_code(ENOSPC, std::generic_category()), "на диске нет места"},
        {std::error_code(ENOTDIR, std::generic_category()), "на месте папки — файл"},
        {std::error_code(ELOOP, std::generic_category()), "ссылки на файл замыкаются в круг"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileErrorReason(c.code), c.reason) << c.code.message();
#ifdef EDQUOT
    // Guarded because not every platform defines this code.
    EXPECT_EQ(fileErrorReason(std::error_code(EDQUOT, std::generic_category())), "исчерпана ваша квота на диске");
#endif
    // Anything else names the system's code in Russian; its English text is for the log.
    EXPECT_EQ(fileErrorReason(std::error_code(EINVAL, std::generic_category())),
              "ошибка системы с кодом " + std::to_string(EINVAL));
}

} // namespace
} // namespace vantrel::foundation
