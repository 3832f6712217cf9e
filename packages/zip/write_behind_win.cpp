/*
 * Meets the interface with empty bodies: no file is opened, m_fd stays -1.
 */
#include "zip/write_behind.h"

namespace vantrel::zip {

WriteBehind::WriteBehind(const std::filesystem::path&) {}

WriteBehind::~WriteBehind() = default;

void WriteBehind::start(std::uint64_t, std::uint64_t) {}

} // namespace vantrel::zip
