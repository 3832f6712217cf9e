#pragma once

#include <string>
#include <system_error>

namespace vantrel::foundation {

// What a failed file operation means for the user, in Russian UTF-8: "на диске нет места",
// "диск только для чтения", "нет доступа" …; "ошибка системы с кодом N" for anything else (the
// system's own text, often English, belongs in the log).
std::string fileErrorReason(const std::error_code& code);

namespace Internal {
// The portable condition of a system error (file_error_reason_posix.cpp, file_error_reason_win.cpp).
std::error_condition fileErrorCondition(const std::error_code& code);
// A reason that has no portable condition (a disk quota), or null.
const char* platformFileErrorReason(const std::error_code& code);
} // namespace Internal

} // namespace vantrel::foundation
