/*
 * Checks that the aligned allocator gives writable blocks at the requested alignment and that its
 * matching release function takes them back, a null pointer included.
 */
#include "media/player/aligned_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vantrel::media {
namespace {

// Sizes of a player surface: its stride is a multiple of 64, its height anything.
TEST(AlignedMemory, BlocksAreAlignedWritableAndFreedByTheirOwnPair)
{
    // A size of 0 must still give a non-null block, and a size need not be a multiple of its
    // alignment: 1984 * 4 * 1081 + 4 is 8578820, 4 more than a multiple of 64.
    const struct {
        std::size_t alignment;
        std::size_t size;
    } cases[] = {{64, 64 * 36}, {64, 1}, {64, 0}, {64, 1984 * 4 * 1081 + 4}, {16, 100}, {4096, 12345}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alignment << " " << c.size);
        void* block = platform::alignedAlloc(c.alignment, c.size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u);
        if (c.size > 0) {
            std::memset(block, 0xA5, c.size);
            EXPECT_EQ(static_cast<unsigned char*>(block)[c.size - 1], 0xA5);
        }
        platform::alignedFree(block);
    }
    platform::alignedFree(nullptr);
}

} // namespace
} // namespace vantrel::media
