#include "sources/mkv_file.h"

namespace vantrel::sources::Internal {

// The access pattern is a flag of CreateFile (FILE_FLAG_RANDOM_ACCESS), which QFile does not
// pass; the cache manager's read-ahead on Windows is small enough for the block reads.
void adviseRandomReads(QFile&)
{
}

} // namespace vantrel::sources::Internal
