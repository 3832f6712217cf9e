/*
 * Adapts QString paths to the diagnostics path check and words the refusal for PathKind::other,
 * the one kind that gets a reason here.
 */
#include "foundation/path_kind_qt.h"

#include "diagnostics/atomic_file_qt.h"

#include <QDir>

namespace vantrel::foundation {

PathKind pathKindOf(const QString& path)
{
    return pathKindOf(diagnostics::toFsPath(path));
}

std::optional<QString> notAFileReason(const QString& path)
{
    if (pathKindOf(path) != PathKind::other)
        return std::nullopt;
    return QStringLiteral("это не файл: %1").arg(QDir::toNativeSeparators(path));
}

} // namespace vantrel::foundation
