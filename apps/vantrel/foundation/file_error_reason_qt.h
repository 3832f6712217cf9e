#pragma once

#include "foundation/file_error_reason.h"

#include <QString>

#include <exception>

class QFileDevice;
class QProcess;

namespace vantrel::foundation {

// fileErrorReason as a QString; "непредвиденный сбой" when the failure carries no system code.
QString fileErrorReasonText(const std::error_code& code);

// fileErrorReasonText with the path as the system writes it: "на диске нет места (<path>)".
QString fileErrorReasonAt(const std::error_code& code, const QString& path);

// The Russian reason why the file (a QFile or QSaveFile that failed) could not be opened, read,
// written or removed, told from the file and its folder as they are now, for Qt gives only an
// English text. writing: the operation changed the file or its folder.
QString fileErrorReason(const QFileDevice& file, bool writing);

// The text of an exception for a message: a system error's reason in Russian (what the system
// itself says is English), "не хватило памяти" when memory ran out, else the exception's own text.
QString exceptionText(const std::exception& error);

// Why the process's program did not start, in Russian, told from its file as it is now.
QString processStartReason(const QProcess& process);

} // namespace vantrel::foundation
