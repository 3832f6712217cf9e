#include "media/player/aligned_memory.h"

#include <cstdlib>

namespace vantrel::media::platform {

// posix_memalign, unlike aligned_alloc, takes any size.
void* alignedAlloc(std::size_t alignment, std::size_t size)
{
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0)
        return nullptr;
    return block;
}

void alignedFree(void* block)
{
    std::free(block);
}

} // namespace vantrel::media::platform
