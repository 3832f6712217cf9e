#include "foundation/file_error_reason.h"

#include <utility>

namespace vantrel::foundation {

std::string fileErrorReason(const std::error_code& code)
{
    static const std::pair<std::errc, const char*> reasons[] = {
        {std::errc::no_space_on_device, "на диске нет места"},
        {std::errc::read_only_file_system, "диск только для чтения"},
        {std::errc::permission_denied, "нет доступа"},
        {std::errc::operation_not_permitted, "нет доступа"},
        {std::errc::filename_too_long, "слишком длинное имя или путь"},
        {std::errc::no_such_file_or_directory, "нет такой папки или файла"},
        {std::errc::not_a_directory, "на месте папки — файл"},
        {std::errc::is_a_directory, "на месте файла — папка"},
        {std::errc::file_exists, "на этом месте уже есть файл"},
        {std::errc::file_too_large, "файл слишком велик для этого диска"},
        {std::errc::device_or_resource_busy, "файл занят другой программой"},
        {std::errc::text_file_busy, "файл занят другой программой"},
        {std::errc::io_error, "ошибка чтения или записи диска"},
        {std::errc::too_many_files_open, "открыто слишком много файлов"},
        {std::errc::too_many_symbolic_link_levels, "ссылки на файл замыкаются в круг"},
    };
    if (const char* reason = Internal::platformFileErrorReason(code))
        return reason;
    const std::error_condition condition = Internal::fileErrorCondition(code);
    for (const auto& [errc, reason] : reasons)
        if (condition == errc)
            return reason;
    // The system's own text is for the log; the user gets a number to quote.
    return "ошибка системы с кодом " + std::to_string(code.value());
}

} // namespace vantrel::foundation
