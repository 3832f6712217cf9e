/*
 * Applies the Windows file name rules to clip names in this platform's build.
 */
#include "output/cut_args.h"

namespace vantrel::output {

bool isPlainClipFileName(const QString& name)
{
    return Internal::isPlainWindowsFileName(name);
}

} // namespace vantrel::output
