#include "media/player/aligned_memory.h"

#include <malloc.h>

namespace vantrel::media::platform {

void* alignedAlloc(std::size_t alignment, std::size_t size)
{
    return _aligned_malloc(size == 0 ? 1 : size, alignment);
}

// A block of _aligned_malloc must never reach free().
void alignedFree(void* block)
{
    _aligned_free(block);
}

} // namespace vantrel::media::platform
