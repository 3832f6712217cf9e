/*
 * Gives the bare host program name and an xdg-open command whose exit code counts.
 */
#include "output/hand_over.h"

namespace vantrel::output::Internal {

QString hostProgramFileName()
{
    return QStringLiteral("vesk");
}

SystemOpen systemOpenOf(const QString& path)
{
    return {QStringLiteral("xdg-open"), {path}, true};
}

} // namespace vantrel::output::Internal
