// Large-array blocks: contents survive growing and shrinking across the heap/mapping boundary, and new
// bytes read as zero.
#include "foundation/bigmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t KB = 1024, MB = 1024 * 1024;

// Samples one byte in every 4093. The step is just below 4096, so no 4 KB page is skipped, and the
// sampled offset shifts from page to page. Fill must have used the same seed, and from must be a
// multiple of 4093, because the bytes between are not written.
bool Holds(const void* block, size_t bytes, size_t from, uint8_t seed)
{
    const auto* p = static_cast<const uint8_t*>(block);
    for (size_t i = from; i < bytes; i += 4093)
        if (p[i] != uint8_t(seed + i))
            return false;
    return true;
}

// With seed 17 the first samples are 17, 14 and 11, as 4093 is 253 modulo 256; misplaced pages
// therefore tend to show.
void Fill(void* block, size_t bytes, uint8_t seed)
{
    auto* p = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < bytes; i += 4093)
        p[i] = uint8_t(seed + i);
}

// Reads every byte, since a stray one may lie between samples. Here bytes is the end offset, not a
// length counted from the start.
bool ZeroFrom(const void* block, size_t from, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(block);
    for (size_t i = from; i < bytes; ++i)
        if (p[i])
            return false;
    return true;
}

TEST(BigMem, ReallocKeepsContentsAndZeroFillsAcrossSizes)
{
    const struct
    {
        size_t from, to;
    } cases[] = {
        {64 * KB, 512 * KB},  // heap to heap
        {512 * KB, 3 * MB},   // heap to mapping
        {3 * MB, 9 * MB},     // mapping grows past a huge page
        {9 * MB, 5 * MB},     // mapping shrinks
        {5 * MB, 256 * KB},   // mapping to heap
        {1 * MB, 1 * MB + 1}, // same mapped size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        void* block = BigMem_Alloc(c.from);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(ZeroFrom(block, 0, c.from));
        Fill(block, c.from, 17);
        void* moved = BigMem_Realloc(block, c.from, c.to);
        ASSERT_NE(moved, nullptr);
        EXPECT_TRUE(Holds(moved, std::min(c.from, c.to), 0, 17));
        if (c.to > c.from) {
            EXPECT_TRUE(ZeroFrom(moved, c.from, c.to));
        }
        // The block now has its new size, so that is the size to pass.
        BigMem_Free(moved, c.to);
    }
    BigMem_Free(nullptr, 5 * MB);
}

// Pushes 786432 four-byte values, 3 MB in total, so the vector's repeated growth goes from small
// blocks to large ones.
TEST(BigMem, AllocatorServesVectors)
{
    std::vector<uint32_t, CBigMemAllocator<uint32_t>> v;
    for (uint32_t i = 0; i < 3 * MB / 4; ++i)
        v.push_back(i * 7);
    for (uint32_t i = 0; i < v.size(); i += 997)
        ASSERT_EQ(v[i], i * 7);
}

} // namespace
