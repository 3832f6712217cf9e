#include "sources/mkv_file.h"

#include <fcntl.h>

namespace vantrel::sources::Internal {

// Without this every small read pulls a readahead window from the disk.
void adviseRandomReads(QFile& file)
{
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_RANDOM);
}

} // namespace vantrel::sources::Internal
