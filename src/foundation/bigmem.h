#pragma once
// Large arrays that a loader fills once (line rows, symbol tables, their indexes). Blocks of a megabyte
// and more get their own mapping, with transparent huge pages where the system offers them: touching
// fresh memory a 4 KB page at a time costs a page fault per page, which dominated loading large
// programs. Smaller blocks come from the heap. Blocks are zero-filled.
#include <cstddef>
#include <new>

void* BigMem_Alloc(size_t bytes);
// Grows or shrinks a block to newBytes, keeping its first min(oldBytes, newBytes) bytes; null on failure
// (the old block stays valid). A null block allocates.
void* BigMem_Realloc(void* block, size_t oldBytes, size_t newBytes);
// bytes: the size the block was allocated (or last reallocated) with. Null is ignored.
void BigMem_Free(void* block, size_t bytes);

// For containers of such arrays, e.g. std::vector<T, CBigMemAllocator<T>>.
template <typename T>
struct CBigMemAllocator
{
    using value_type = T;
    CBigMemAllocator() = default;
    template <typename U>
    CBigMemAllocator(const CBigMemAllocator<U>&)
    {}
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* p = BigMem_Alloc(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { BigMem_Free(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const CBigMemAllocator<U>&) const
    {
        return true;
    }
};

// While a loader builds its many small records (its own and its libraries'), the heap grows in large
// steps and its new memory is advised for huge pages as well: a scope around the load, and a call now and
// then inside it (after each unit, each step) to advise what the heap has grown by since. Scopes nest;
// when the outermost ends, the heap's growth and trimming settings are restored. No effect where the
// C library or the system offers no such control.
class CBigMemHeapScope
{
public:
    CBigMemHeapScope();
    ~CBigMemHeapScope();
    CBigMemHeapScope(const CBigMemHeapScope&) = delete;
    CBigMemHeapScope& operator=(const CBigMemHeapScope&) = delete;
};
void BigMem_AdviseHeap();
