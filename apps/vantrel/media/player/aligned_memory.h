#pragma once

#include <cstddef>

// Aligned blocks for buffers handed to libmpv. The C++ runtime's aligned_alloc is missing from
// the Windows runtimes, so each platform uses its own pair. Needs no Qt.
namespace vantrel::media::platform {

// A block of size bytes at a multiple of alignment (a power of two, at least sizeof(void*));
// nullptr when none can be had. Only alignedFree releases it.
void* alignedAlloc(std::size_t alignment, std::size_t size);
// Releases a block of alignedAlloc; nullptr does nothing. Fits QImage's cleanup function.
void alignedFree(void* block);

} // namespace vantrel::media::platform
