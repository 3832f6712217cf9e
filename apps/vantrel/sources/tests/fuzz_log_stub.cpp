// The fuzz binary leaves the log out: the record of what was read is not what is fuzzed, and the
// log writer would bring the whole diagnostics library into the clang build.
#include "diagnostics/log.h"

namespace vantrel::diagnostics {

void logInfo(const QString&, const QString&, const LogData&) {}

} // namespace vantrel::diagnostics
