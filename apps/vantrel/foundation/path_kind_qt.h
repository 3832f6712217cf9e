#pragma once

#include "foundation/path_kind.h"

#include <QString>

#include <optional>

namespace vantrel::foundation {

PathKind pathKindOf(const QString& path);

// Why what stands at a path the user named must not be opened: "это не файл: <path>" for a pipe,
// a device or a socket. None for a file or a link to one, for nothing there, for a folder (whose
// open fails at once and tells so) and for what the system would not tell: opening it then says
// why.
std::optional<QString> notAFileReason(const QString& path);

} // namespace vantrel::foundation
