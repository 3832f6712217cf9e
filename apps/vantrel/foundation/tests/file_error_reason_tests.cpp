#include "foundation/file_error_reason.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vantrel::foundation {
namespace {

TEST(FileErrorReason, DiskFullAndReadOnlyReadApart)
{
    const struct {
        std::error_code code;
        const char* reason;
    } cases[] = {
        {std::make_error_code(std::errc::no_space_on_device), "на диске нет места"},
        {std::make_error_code(std::errc::read_only_file_system), "диск только для чтения"},
        {std::make_error_code(std::errc::permission_denied), "нет доступа"},
        {std::make_error_code(std::errc::filename_too_long), "слишком длинное имя или путь"},
        {std::error_code(ENOSPC, std::generic_category()), "на диске нет места"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileErrorReason(c.code), c.reason) << c.code.message();
    // Anything else keeps the system's own text.
    const std::error_code other = std::make_error_code(std::errc::invalid_argument);
    EXPECT_EQ(fileErrorReason(other), other.message());
}

} // namespace
} // namespace vantrel::foundation
