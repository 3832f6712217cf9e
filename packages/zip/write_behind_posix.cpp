/*
 * Starts writeback through a descriptor of its own, held from constructor to destructor.
 */
#include "zip/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

namespace vantrel::zip {

WriteBehind::WriteBehind(const std::filesystem::path& file) : m_fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC)) {}

WriteBehind::~WriteBehind()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WriteBehind::start(std::uint64_t from, std::uint64_t length)
{
    // To sync_file_range a length of 0 means through to the file's end.
    if (m_fd >= 0 && length > 0)
        ::sync_file_range(m_fd, off64_t(from), off64_t(length), SYNC_FILE_RANGE_WRITE);
}

} // namespace vantrel::zip
