/*
 * Answers every path with neither a short name nor an error.
 */
#include "foundation/short_path.h"

namespace vantrel::foundation {

ShortPathResult shortPathNameUtf8(const std::string&)
{
    return {};
}

} // namespace vantrel::foundation
