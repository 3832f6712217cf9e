/*
 * Gives the .exe program name and an explorer.exe command whose exit code is ignored.
 */
#include "output/hand_over.h"

namespace vantrel::output::Internal {

QString hostProgramFileName()
{
    return QStringLiteral("vesk.exe");
}

SystemOpen systemOpenOf(const QString& path)
{
    return {QStringLiteral("explorer.exe"), {path}, false};
}

} // namespace vantrel::output::Internal
