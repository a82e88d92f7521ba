#include "foundation/bigmem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
constexpr size_t MappedFrom = size_t(1) << 20;
constexpr size_t HugePage = size_t(2) << 20;

bool IsMapped(size_t bytes) { return bytes >= MappedFrom; }

size_t MappedSize(size_t bytes) { return (bytes + HugePage - 1) & ~(HugePage - 1); }

void* Map(size_t bytes)
{
    const size_t size = MappedSize(bytes);
    if (size < bytes)
        return nullptr;
    // Over-map by a huge page and cut to a huge-page boundary, so that every 2 MB of the block can be one page.
    void* raw = mmap(nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HugePage - 1) & ~uintptr_t(HugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = start + size + HugePage;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
    // Huge pages for the whole 2 MB pieces only: a partly used last piece would cost a whole 2 MB.
    // Advice only; without it the block works the same.
    if (const size_t whole = bytes & ~(HugePage - 1))
        madvise(block, whole, MADV_HUGEPAGE);
    return block;
}
#endif

} // namespace

void* BigMem_Alloc(size_t bytes)
{
#ifdef __linux__
    if (IsMapped(bytes))
        return Map(bytes);
#endif
    return std::calloc(1, bytes ? bytes : 1);
}

void* BigMem_Realloc(void* block, size_t oldBytes, size_t newBytes)
{
    if (!block)
        return BigMem_Alloc(newBytes);
#ifdef __linux__
    const bool wasMapped = IsMapped(oldBytes), isMapped = IsMapped(newBytes);
    if (wasMapped && isMapped) {
        if (MappedSize(oldBytes) == MappedSize(newBytes))
            return block;
        // The huge-page advice splits a block into two mappings, which mremap does not move together;
        // then the block is copied.
        void* moved = mremap(block, MappedSize(oldBytes), MappedSize(newBytes), MREMAP_MAYMOVE);
        if (moved != MAP_FAILED) {
            if (const size_t whole = newBytes & ~(HugePage - 1))
                madvise(moved, whole, MADV_HUGEPAGE);
            return moved;
        }
    }
    if (wasMapped || isMapped) {
        // Between the heap and a mapping (or a mapping that cannot be remapped): copy.
        void* other = BigMem_Alloc(newBytes);
        if (!other)
            return nullptr;
        std::memcpy(other, block, oldBytes < newBytes ? oldBytes : newBytes);
        BigMem_Free(block, oldBytes);
        return other;
    }
#endif
    void* grown = std::realloc(block, newBytes ? newBytes : 1);
    if (grown && newBytes > oldBytes)
        std::memset(static_cast<char*>(grown) + oldBytes, 0, newBytes - oldBytes);
    return grown;
}

void BigMem_Free(void* block, [[maybe_unused]] size_t bytes)
{
    if (!block)
        return;
#ifdef __linux__
    if (IsMapped(bytes)) {
        munmap(block, MappedSize(bytes));
        return;
    }
#endif
    std::free(block);
}

// ---------------------------------------------------------------------------------------------
// The heap during a load

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include <mutex>

namespace {

std::mutex HeapMutex;
int HeapScopes = 0;
uintptr_t HeapAdvisedTo = 0; // end of the heap part advised so far (0: none in this scope)

constexpr int LoadTopPad = 32 << 20;         // grow the heap in steps that huge pages can fill
constexpr int LoadTrimThreshold = 256 << 20; // and keep freed memory for the next records
constexpr int DefaultTopPad = 128 << 10;
constexpr int DefaultTrimThreshold = 128 << 10;
constexpr int LoadTopPadSmallPages = 8 << 20;
bool HugePagesOffered = true; // whether this process gets transparent huge pages on advice

// Huge pages are off for this process (a prctl, kept across exec) or for the whole system.
bool HugePagesAvailable()
{
    if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1)
        return false;
    char text[64] = {};
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        return !std::strstr(text, "[never]");
    }
    return false;
}

void AdviseHeapLocked()
{
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t from = HeapAdvisedTo;
    if (!from) {
        // The free top of the heap, which the next records are carved from.
        const struct mallinfo2 info = mallinfo2();
        from = info.keepcost <= end ? end - info.keepcost : end;
    }
    from = (from + 4095) & ~uintptr_t(4095);
    if (end > from)
        madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Without huge pages each fresh 4 KB page of the heap costs a fault when a record first lands on it;
    // backing what the heap has grown by in one request costs about half as much. The heap then grows in
    // smaller steps, so that little is backed that the load will not use.
    if (!HugePagesOffered && end > from)
        madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE);
#endif
    if (end > HeapAdvisedTo)
        HeapAdvisedTo = end;
}

} // namespace

CBigMemHeapScope::CBigMemHeapScope()
{
    std::lock_guard<std::mutex> lock(HeapMutex);
    if (HeapScopes++ == 0) {
        HugePagesOffered = HugePagesAvailable();
        mallopt(M_TOP_PAD, HugePagesOffered ? LoadTopPad : LoadTopPadSmallPages);
        mallopt(M_TRIM_THRESHOLD, LoadTrimThreshold);
        HeapAdvisedTo = 0;
    }
    AdviseHeapLocked();
}

CBigMemHeapScope::~CBigMemHeapScope()
{
    std::lock_guard<std::mutex> lock(HeapMutex);
    if (--HeapScopes == 0) {
        mallopt(M_TOP_PAD, DefaultTopPad);
        mallopt(M_TRIM_THRESHOLD, DefaultTrimThreshold);
        HeapAdvisedTo = 0;
    }
}

void BigMem_AdviseHeap()
{
    std::lock_guard<std::mutex> lock(HeapMutex);
    if (HeapScopes > 0)
        AdviseHeapLocked();
}

#else

CBigMemHeapScope::CBigMemHeapScope() = default;
CBigMemHeapScope::~CBigMemHeapScope() = default;
void BigMem_AdviseHeap() {}

#endif
