#pragma once

#include "diagnostics/log.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantrel::diagnostics {

inline constexpr int kTrailLimit = 30;

// The trail of the session: the newest breadcrumbs, oldest first, each
// {"ts", "op", "data" (masked, only when not empty), "masked": true}.
QList<LogData> breadcrumbTrail();
std::optional<QString> lastBreadcrumbOp();

namespace Internal {
void clearBreadcrumbTrail();
void resetBreadcrumbs();
} // namespace Internal

} // namespace vantrel::diagnostics
