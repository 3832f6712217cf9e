/*
 * Applies the POSIX file name rules to clip names in this platform's build.
 */
#include "output/cut_args.h"

namespace vantrel::output {

bool isPlainClipFileName(const QString& name)
{
    return Internal::isPlainPosixFileName(name);
}

} // namespace vantrel::output
