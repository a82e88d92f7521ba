/*
 * Implements three growable containers on the C heap: pointer arrays, sorted U32 arrays, and
 * arrays of fixed-size items stored in equal chunks. Pointer and chunked arrays share one binary
 * search. It returns null on a miss, and the caller then takes the "floor", the last element that
 * the comparator found below the key. The comparator records that element itself, so a search
 * clears the slot first, and lastLower must name the variable which the comparator writes.
 * Insertions secure storage before they change the count, so a failed allocation leaves the
 * contents as they were. Pointer arrays do not free what their items point to.
 */
#include "foundation/array.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// The names owners point lastLower at; their values are never used.
void* ARRAY_LastLower = nullptr;
void* ARRAY_LastLowerU32 = nullptr;

namespace {

// Where the library comparators record the floor: one slot per thread.
thread_local const void* t_floor = nullptr;

// The variable that a search clears and reads: the calling thread's slot for the library names, else
// the owner's own variable.
const void** FloorSlot(void** lastLower)
{
    // The library comparators write to the thread's slot, so threads using them can search at the
    // same time without mixing up floors. An owner's own variable has no such separation.
    if (lastLower == &ARRAY_LastLower || lastLower == &ARRAY_LastLowerU32)
        return &t_floor;
    return const_cast<const void**>(lastLower);
}

template <class T>
int Compare3(const void* key, const void* element)
{
    T k, e;
    // Copied bytewise, so neither pointer has to be aligned for T. Both must lead to at least
    // sizeof(T) readable bytes.
    std::memcpy(&k, key, sizeof k);
    std::memcpy(&e, element, sizeof e);
    if (k < e)
        return -1;
    if (k > e) {
        // Each time the key is above an element the search moves right, so the last one recorded
        // is the largest below the key. For 10, 20, 30 and key 25 the search sees 20 (recorded),
        // then 30 (not recorded), and the floor is 20.
        t_floor = element;
        return 1;
    }
    return 0;
}

// Standard binary search over n elements of the given stride; the hit, or null.
const U8* BinarySearch(const void* key, const U8* base, I64 n, size_t stride, ARRAY_COMPARE compare)
{
    I64 lo = 0, hi = n;
    while (lo < hi) {
        const I64 mid = lo + (hi - lo) / 2;
        const U8* element = base + static_cast<size_t>(mid) * stride;
        const int c = compare(key, element);
        if (c < 0)
            hi = mid;
        else if (c > 0)
            lo = mid + 1;
        else
            return element;
    }
    return nullptr;
}

} // namespace

int ARRAY_CompareI64(const void* key, const void* element) { return Compare3<I64>(key, element); }

int ARRAY_CompareI32(const void* key, const void* element) { return Compare3<I32>(key, element); }

// A NaN on either side is neither less nor greater, so it compares as equal and ends a search as a
// hit.
int ARRAY_CompareF64(const void* key, const void* element) { return Compare3<double>(key, element); }

int ARRAY_CompareU32(const void* key, const void* element) { return Compare3<U32>(key, element); }

// ---- pointer arrays ----

int ARRAY_SetCapacity(ARRAY_PTR* array, U64 capacity)
{
    // A capacity below the current count is refused, since it would cut off live items. Zero is
    // accepted for an empty array and frees the block.
    if (array == nullptr || capacity < static_cast<U64>(array->count < 0 ? 0 : array->count))
        return -1;
    if (capacity == 0) {
        std::free(array->items);
        array->items = nullptr;
        array->capacity = 0;
        return 0;
    }
    if (capacity > SIZE_MAX / sizeof(void*))
        return -1;
    // Kept in a separate pointer because a failed realloc leaves the old block valid and still
    // owned by the array.
    void* p = std::realloc(array->items, capacity * sizeof(void*));
    if (p == nullptr)
        return -1;
    array->items = static_cast<void**>(p);
    array->capacity = capacity;
    return 0;
}

void ARRAY_Add(ARRAY_PTR* array, void* item)
{
    if (array == nullptr)
        return;
    if (static_cast<U64>(array->count) >= array->capacity) {
        // Capacities run 4, 8, 16 and so on, which keeps the number of reallocations small for
        // long runs of additions. If growing fails the item is not added, and only the unchanged
        // count shows it.
        const U64 grown = array->capacity ? array->capacity * 2 : 4;
        if (ARRAY_SetCapacity(array, grown) != 0)
            return;
    }
    array->items[array->count++] = item;
}

I64 ARRAY_Find(const ARRAY_PTR* array, const void* key)
{
    if (array == nullptr || array->count <= 0 || array->items == nullptr)
        return -1;
    // Without a comparator or floor variable the array need not be sorted: the key is then the
    // item pointer itself, looked up by identity. Otherwise the items must be in the comparator's
    // order.
    if (array->compare == nullptr || array->lastLower == nullptr) {
        for (I64 i = 0; i < array->count; ++i) {
            if (array->items[i] == key)
                return i;
        }
        return -1;
    }
    const void** floor = FloorSlot(array->lastLower);
    *floor = nullptr;
    const U8* base = reinterpret_cast<const U8*>(array->items);
    // The comparator receives the address of a slot, not the pointer stored in it, so it has to
    // read through that address.
    const U8* hit = BinarySearch(key, base, array->count, sizeof(void*), array->compare);
    if (hit == nullptr)
        hit = static_cast<const U8*>(*floor);
    // A miss yields the index of the last item below the key, and -1 if there is none. A caller
    // that needs an exact match must compare the item itself.
    if (hit == nullptr || hit < base)
        return -1;
    const I64 index = static_cast<I64>((hit - base) / static_cast<std::ptrdiff_t>(sizeof(void*)));
    return index < array->count ? index : -1;
}

void* ARRAY_RemoveAt(ARRAY_PTR* array, I64 index)
{
    if (array == nullptr || index < 0 || index >= array->count)
        return nullptr;
    // The removed pointer goes back to the caller, who becomes responsible for what it points to.
    // The capacity stays as it is.
    void* removed = array->items[index];
    std::memmove(array->items + index, array->items + index + 1,
                 static_cast<size_t>(array->count - index - 1) * sizeof(void*));
    array->items[--array->count] = nullptr;
    return removed;
}

int ARRAY_InsertFront(ARRAY_PTR* array, I64 n, void* const* items)
{
    if (array == nullptr)
        return -1;
    if (n <= 0)
        return 0;
    if (items == nullptr)
        return -1;
    const U64 needed = static_cast<U64>(array->count) + static_cast<U64>(n);
    // Grows to exactly the needed size, without the doubling of ARRAY_Add. The source items must
    // lie outside this array, because its block may move here and its contents shift below.
    if (needed > array->capacity && ARRAY_SetCapacity(array, needed) != 0)
        return -1;
    std::memmove(array->items + n, array->items, static_cast<size_t>(array->count) * sizeof(void*));
    std::memcpy(array->items, items, static_cast<size_t>(n) * sizeof(void*));
    array->count += n;
    return 0;
}

// ---- sorted U32 arrays ----

int ARRAY_InsertSortedU32(ARRAY_U32* array, U32 value)
{
    if (array == nullptr)
        return -1;
    if (array->count >= array->capacity) {
        // Grows by a single item, so an insertion into a full array costs a reallocation each
        // time.
        void* p = std::realloc(array->items, (array->count + 1) * sizeof(U32));
        if (p == nullptr)
            return -1;
        array->items = static_cast<U32*>(p);
        array->capacity = array->count + 1;
    }
    // First item greater than the value: equal values keep their insertion order.
    U64 lo = 0, hi = array->count;
    // Inserting 5 into 2, 5, 5, 9: the middle item 5 moves lo to 3, then 9 moves hi to 3, and the
    // value goes in at index 3, after its equals.
    while (lo < hi) {
        const U64 mid = lo + (hi - lo) / 2;
        if (array->items[mid] <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::memmove(array->items + lo + 1, array->items + lo, static_cast<size_t>(array->count - lo) * sizeof(U32));
    array->items[lo] = value;
    ++array->count;
    return 0;
}

U32 ARRAY_RemoveAtU32(ARRAY_U32* array, U64 index)
{
    // Zero is also a possible stored value, so the caller has to check the index to tell the two
    // cases apart.
    if (array == nullptr || index >= array->count)
        return 0;
    const U32 removed = array->items[index];
    std::memmove(array->items + index, array->items + index + 1,
                 static_cast<size_t>(array->count - index - 1) * sizeof(U32));
    --array->count;
    // Shrinks to half at a quarter full: with capacity 16, dropping to 4 items leaves capacity 8.
    // The room left over keeps alternating insertions and removals from reallocating each time.
    // Capacities below 4 give a quarter of 0, which the count test excludes.
    if (array->count != 0 && array->count == array->capacity / 4) {
        const U64 half = array->capacity / 2;
        void* p = std::realloc(array->items, static_cast<size_t>(half) * sizeof(U32));
        if (p != nullptr) { // a failed shrink keeps the larger block
            array->items = static_cast<U32*>(p);
            array->capacity = half;
        }
    }
    return removed;
}

// ---- chunked arrays ----

namespace {

// Items do not straddle chunks: 100-byte chunks hold four 24-byte items and leave 4 bytes unused.
// The result is 0 for unusable sizes or an item larger than a chunk, and must not be used as a
// divisor then.
I64 PerChunk(const ARRAY_CHUNKED* array)
{
    if (array->itemSize <= 0 || array->chunkBytes <= 0)
        return 0;
    return array->chunkBytes / array->itemSize;
}

U8* ItemAt(const ARRAY_CHUNKED* array, I64 perChunk, I64 index)
{
    return array->chunks[index / perChunk] +
           static_cast<size_t>(index % perChunk) * static_cast<size_t>(array->itemSize);
}

// Makes room for total items; 0 or -1.
int Reserve(ARRAY_CHUNKED* array, I64 total)
{
    const I64 perChunk = PerChunk(array);
    if (perChunk <= 0)
        return -1;
    if (array->capacity >= total)
        return 0;
    // Rounds up to whole chunks: 9 items at 4 per chunk need (9 + 3) / 4 = 3 chunks, so 2 more if
    // one exists.
    const I64 needed = (total + perChunk - 1) / perChunk - array->numChunks;
    if (needed > 0x7FFFFFFF - static_cast<I64>(array->numChunks))
        return -1;
    return ARRAY_ChunkedAddChunks(array, static_cast<I32>(needed));
}

} // namespace

int ARRAY_ChunkedAddChunks(ARRAY_CHUNKED* array, I32 n)
{
    if (array == nullptr || n < 0)
        return -1;
    if (n == 0)
        return 0;
    const I64 perChunk = PerChunk(array);
    if (perChunk <= 0)
        return -1;
    const I64 total = static_cast<I64>(array->numChunks) + n;
    if (total > 0x7FFFFFFF)
        return -1;
    // Only the table of chunk pointers may move here. The chunks stay where they are, so item
    // addresses survive growth.
    void* table = std::realloc(array->chunks, static_cast<size_t>(total) * sizeof(U8*));
    if (table == nullptr)
        return -1;
    array->chunks = static_cast<U8**>(table);
    int result = 0;
    for (I32 i = 0; i < n; ++i) {
        U8* chunk = static_cast<U8*>(std::calloc(1, static_cast<size_t>(array->chunkBytes)));
        if (chunk == nullptr) {
            result = -1; // keep what was allocated: the array stays consistent
            break;
        }
        // Counted one by one as they are allocated, so numChunks does not include table slots
        // without a chunk.
        array->chunks[array->numChunks++] = chunk;
    }
    // Computed from the chunks that exist, so after a partial failure the capacity still covers
    // those gained although -1 is returned.
    array->capacity = perChunk * array->numChunks;
    return result;
}

int ARRAY_ChunkedAdd(ARRAY_CHUNKED* array, const void* item) { return ARRAY_ChunkedAddN(array, 1, item); }

int ARRAY_ChunkedAddN(ARRAY_CHUNKED* array, I64 n, const void* items)
{
    if (array == nullptr || n < 0 || (n > 0 && items == nullptr))
        return -1;
    if (n == 0)
        return 0;
    // The second test refuses the call when Reserve finds enough chunks counted but the capacity
    // field remains below the need.
    if (Reserve(array, array->count + n) != 0 || array->capacity < array->count + n)
        return -1;
    const I64 perChunk = PerChunk(array);
    const size_t itemSize = static_cast<size_t>(array->itemSize);
    const U8* src = static_cast<const U8*>(items);
    I64 index = array->count;
    I64 left = n;
    while (left > 0) {
        // Copies up to the next chunk border at a time. With 4 per chunk, adding 6 items at index
        // 3 copies runs of 1, 4 and 1.
        const I64 inChunk = perChunk - index % perChunk;
        const I64 k = left < inChunk ? left : inChunk;
        std::memcpy(ItemAt(array, perChunk, index), src, static_cast<size_t>(k) * itemSize);
        src += static_cast<size_t>(k) * itemSize;
        index += k;
        left -= k;
    }
    array->count += n;
    return 0;
}

// The pointer leads into the chunk itself and remains usable while items are added. After a
// removal at or before this index it shows a different item.
void* ARRAY_ChunkedGet(const ARRAY_CHUNKED* array, I64 index)
{
    if (array == nullptr || index < 0 || index >= array->count)
        return nullptr;
    return ItemAt(array, PerChunk(array), index);
}

int ARRAY_ChunkedRemoveAt(ARRAY_CHUNKED* array, I64 index)
{
    if (array == nullptr || index < 0 || index >= array->count)
        return -1;
    const I64 perChunk = PerChunk(array);
    const size_t itemSize = static_cast<size_t>(array->itemSize);
    I64 i = index;
    const I64 last = array->count - 1;
    // With 4 per chunk, 10 items and index 2: item 3 moves to 2 and 4 to 3; then 5 to 7 move down
    // and 8 fills 7; finally 9 moves to 8.
    while (i < last) {
        // Move the rest of this chunk down in one step, then pull in the first item of the next chunk.
        const I64 chunkEnd = (i / perChunk + 1) * perChunk - 1; // last index in this chunk
        const I64 end = chunkEnd < last ? chunkEnd : last;
        if (end > i)
            std::memmove(ItemAt(array, perChunk, i), ItemAt(array, perChunk, i + 1),
                         static_cast<size_t>(end - i) * itemSize);
        if (end < last)
            std::memcpy(ItemAt(array, perChunk, end), ItemAt(array, perChunk, end + 1), itemSize);
        i = end + 1;
    }
    // The vacated slot is zeroed like a fresh one from calloc. Its chunk is kept for later
    // additions.
    std::memset(ItemAt(array, perChunk, last), 0, itemSize);
    --array->count;
    return 0;
}

I64 ARRAY_ChunkedCopyOut(const ARRAY_CHUNKED* array, I64 first, I64 n, void* dest)
{
    if (array == nullptr || dest == nullptr || first < 0 || n <= 0)
        return 0;
    const I64 perChunk = PerChunk(array);
    if (perChunk <= 0 || array->chunks == nullptr)
        return 0;
    const I64 lastIndex = first + n - 1;
    // The range is checked against the allocated chunks, not against the count, and it is all or
    // nothing: the result is n or 0.
    if (first / perChunk >= array->numChunks || lastIndex / perChunk >= array->numChunks)
        return 0;
    const size_t itemSize = static_cast<size_t>(array->itemSize);
    U8* out = static_cast<U8*>(dest);
    I64 index = first;
    I64 left = n;
    while (left > 0) {
        const I64 inChunk = perChunk - index % perChunk;
        const I64 k = left < inChunk ? left : inChunk;
        std::memcpy(out, ItemAt(array, perChunk, index), static_cast<size_t>(k) * itemSize);
        out += static_cast<size_t>(k) * itemSize;
        index += k;
        left -= k;
    }
    return n;
}

// Items must be sorted by the given comparator. The result is the index of a match or else of the
// last item below the key, so callers needing equality must check it; -1 means that the key is
// below all items.
I64 ARRAY_ChunkedFind(const ARRAY_CHUNKED* array, const void* key, ARRAY_COMPARE compare)
{
    if (array == nullptr || compare == nullptr || array->lastLower == nullptr || array->numChunks <= 0 ||
        array->chunks == nullptr)
        return -1;
    const I64 perChunk = PerChunk(array);
    if (perChunk <= 0 || array->count <= 0)
        return -1;
    I64 used = (array->count + perChunk - 1) / perChunk;
    if (used > array->numChunks)
        used = array->numChunks;
    // The first chunk whose first item is not above the key while the next one's is; else the last.
    I64 chunk = used - 1;
    // A linear walk over the chunks, in which a chunk's address serves as its first item. A key
    // below everything matches no pair and falls to the last chunk, where the search finds neither
    // hit nor floor.
    for (I64 c = 0; c + 1 < used; ++c) {
        if (compare(key, array->chunks[c]) >= 0 && compare(key, array->chunks[c + 1]) < 0) {
            chunk = c;
            break;
        }
    }
    // The last used chunk may be partly filled: 10 items at 4 per chunk leave 2 in chunk 2.
    // Searching beyond them would compare unused slots.
    const I64 n = chunk == used - 1 ? array->count - chunk * perChunk : perChunk;
    const size_t itemSize = static_cast<size_t>(array->itemSize);
    const U8* base = array->chunks[chunk];
    // The slot has to be cleared after the chunk walk, since those comparisons record floors too,
    // possibly in another chunk.
    const void** floor = FloorSlot(array->lastLower);
    *floor = nullptr;
    const U8* hit = BinarySearch(key, base, n, itemSize, compare);
    if (hit == nullptr)
        hit = static_cast<const U8*>(*floor);
    // Rejects a floor outside the searched chunk, because the index arithmetic below holds only
    // within it.
    if (hit == nullptr || hit < base || hit >= base + static_cast<size_t>(n) * itemSize)
        return -1;
    I64 index = static_cast<I64>(static_cast<size_t>(hit - base) / itemSize) + chunk * perChunk;
    if (index < 0)
        index = 0;
    if (index >= array->count)
        index = array->count - 1;
    // Of two equal neighbours the later one wins.
    if (index < array->count - 1 && compare(ItemAt(array, perChunk, index + 1), key) == 0)
        ++index;
    return index;
}

// Frees the chunks and their table but not the struct. Item size and chunk size are left alone, so
// the array can be filled again, and the nulled table lets a repeated call pass without freeing
// twice.
void ARRAY_ChunkedFree(ARRAY_CHUNKED* array)
{
    if (array == nullptr)
        return;
    if (array->chunks != nullptr) {
        for (I32 i = 0; i < array->numChunks; ++i)
            std::free(array->chunks[i]);
        std::free(array->chunks);
    }
    array->chunks = nullptr;
    array->numChunks = 0;
    array->count = 0;
    array->capacity = 0;
}
