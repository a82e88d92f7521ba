/*
 * Tests three growable arrays: one of pointers, one of sorted 32-bit values and one that keeps
 * fixed-size items in chunks. The first and last share a floor search: the comparator records the
 * last slot found below the key in the variable that lastLower points at, and the search turns
 * that slot into an index when there is no exact match. The arrays are plain structs that start
 * zeroed; the tests free their storage themselves, with std::free or ARRAY_ChunkedFree. Most cases
 * check indexes and capacities at the points where an array grows, shrinks or refuses a call.
 */
#include "foundation/array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A chunked array of I64 holding the given values.
struct ChunkedI64
{
    ARRAY_CHUNKED a{};
    ChunkedI64(std::vector<I64> values, I32 perChunk)
    {
        a.itemSize = sizeof(I64);
        // A chunk holds a whole number of items: three per chunk makes 24 bytes.
        a.chunkBytes = perChunk * static_cast<I32>(sizeof(I64));
        a.compare = ARRAY_CompareI64;
        // Must be the variable that ARRAY_CompareI64 writes to, or the search finds no floor.
        a.lastLower = &ARRAY_LastLower;
        if (!values.empty()) {
            EXPECT_EQ(ARRAY_ChunkedAddN(&a, static_cast<I64>(values.size()), values.data()), 0);
        }
    }
    ~ChunkedI64() { ARRAY_ChunkedFree(&a); }
    // Gives the index of the key or, when it is missing, of the nearest smaller item; -1 means
    // that the key lies below all items.
    I64 Find(I64 key) const { return ARRAY_ChunkedFind(&a, &key, ARRAY_CompareI64); }
    // The index must be below the count, because ARRAY_ChunkedGet returns null otherwise and the
    // result is dereferenced unchecked.
    I64 At(I64 i) const { return *static_cast<const I64*>(ARRAY_ChunkedGet(&a, i)); }
};

// The returned copy carries the items pointer, so the caller has to free a.items.
ARRAY_PTR NewPtrArray()
{
    ARRAY_PTR a{};
    EXPECT_EQ(ARRAY_SetCapacity(&a, 4), 0);
    return a;
}

} // namespace

// The values in v are never read; its elements only supply distinct addresses to store.
TEST(ArrayPtr, AddRemoveInsertFront)
{
    ARRAY_PTR a = NewPtrArray();
    int v[8];
    for (int i = 0; i < 5; ++i)
        ARRAY_Add(&a, &v[i]);
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.capacity, 8u); // doubled once

    EXPECT_EQ(ARRAY_RemoveAt(&a, 1), &v[1]);
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.items[1], &v[2]);
    EXPECT_EQ(a.items[4], nullptr); // freed slot cleared
    // Index 4 equals the count after the removal, so it is the first one out of range.
    EXPECT_EQ(ARRAY_RemoveAt(&a, 4), nullptr);
    EXPECT_EQ(ARRAY_RemoveAt(&a, -1), nullptr);

    void* front[3] = {&v[5], &v[6], &v[7]};
    // The block keeps its own order in front, and the four old items move up by three: 4 + 3 = 7
    // still fits the capacity of 8.
    EXPECT_EQ(ARRAY_InsertFront(&a, 3, front), 0);
    EXPECT_EQ(a.count, 7);
    EXPECT_EQ(a.items[0], &v[5]);
    EXPECT_EQ(a.items[3], &v[0]);
    EXPECT_EQ(a.items[6], &v[4]);

    EXPECT_EQ(ARRAY_SetCapacity(&a, 3), -1); // below the count
    EXPECT_EQ(a.capacity, 8u);
    EXPECT_EQ(ARRAY_SetCapacity(nullptr, 3), -1);
    ARRAY_Add(nullptr, &v[0]);
    std::free(a.items);

    ARRAY_PTR empty{}; // never given a capacity
    ARRAY_Add(&empty, &v[0]);
    EXPECT_EQ(empty.count, 1);
    std::free(empty.items);
}

TEST(ArrayPtr, FindWithoutComparatorComparesPointers)
{
    ARRAY_PTR a = NewPtrArray();
    int x = 7, y = 7, z = 1;
    ARRAY_Add(&a, &z);
    ARRAY_Add(&a, &x);
    EXPECT_EQ(ARRAY_Find(&a, &x), 1);
    EXPECT_EQ(ARRAY_Find(&a, &y), -1); // equal object, other pointer
    ARRAY_PTR none{};
    EXPECT_EQ(ARRAY_Find(&none, &x), -1);
    std::free(a.items);
}

namespace {
void* g_ownFloor;
// The array passes the address of a slot, and the slot holds an int pointer, hence the double
// dereference for the element. A binary search moves right after each 1, so the slot recorded last
// is the largest one below the key: for 25 among 10, 20, 30, 40 that is the slot of 20.
int CompareRecordStart(const void* key, const void* slot)
{
    const int k = *static_cast<const int*>(key);
    const int e = **static_cast<int* const*>(slot);
    if (k > e) {
        g_ownFloor = const_cast<void*>(slot);
        return 1;
    }
    return k < e ? -1 : 0;
}
} // namespace

TEST(ArrayPtr, FindWithFloor)
{
    int values[] = {10, 20, 30, 40};
    ARRAY_PTR a = NewPtrArray();
    for (int& v : values)
        ARRAY_Add(&a, &v);
    a.compare = CompareRecordStart;
    a.lastLower = &g_ownFloor; // the owner's own variable

    // Key 5 follows 45 on purpose of order: the floor recorded for 45 is still in g_ownFloor, and
    // it must not become the answer for a key that lies below everything.
    const struct
    {
        int key;
        I64 index;
    } cases[] = {{10, 0}, {40, 3}, {25, 1}, {45, 3}, {5, -1}, {31, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(ARRAY_Find(&a, &c.key), c.index) << c.key;
    std::free(a.items);

    // The library comparator reads the slot itself: slots holding 64-bit values.
    ARRAY_PTR b = NewPtrArray();
    // The numbers themselves are stored as pointers and never dereferenced.
    for (intptr_t v : {100, 200, 300})
        ARRAY_Add(&b, reinterpret_cast<void*>(v));
    b.compare = ARRAY_CompareI64;
    b.lastLower = &ARRAY_LastLower;
    for (const auto& c : {std::pair<I64, I64>{250, 1}, {300, 2}, {99, -1}, {1000, 2}})
        EXPECT_EQ(ARRAY_Find(&b, &c.first), c.second) << c.first;
    std::free(b.items);
}

TEST(ArrayU32, SortedInsertAndShrink)
{
    ARRAY_U32 a{};
    for (U32 v : {3u, 7u, 5u})
        ASSERT_EQ(ARRAY_InsertSortedU32(&a, v), 0);
    ASSERT_EQ(ARRAY_InsertSortedU32(&a, 5), 0);
    ASSERT_EQ(ARRAY_InsertSortedU32(&a, 0x80000000u), 0); // unsigned: after 7
    const U32 expected[] = {3, 5, 5, 7, 0x80000000u};
    ASSERT_EQ(a.count, 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a.items[i], expected[i]);
    EXPECT_EQ(a.capacity, 5u); // grows one slot at a time

    // An index out of range returns 0, which is also a legal item, so the return value alone does
    // not show a failure.
    EXPECT_EQ(ARRAY_RemoveAtU32(&a, 9), 0u);
    EXPECT_EQ(ARRAY_RemoveAtU32(&a, 0), 3u);
    std::free(a.items);

    // Capacity 16, count 5 -> 4 shrinks to 8; dropping to 0 never shrinks.
    ARRAY_U32 b{};
    // Built by hand, because sorted inserts grow by single slots and would never leave this much
    // room to spare.
    b.items = static_cast<U32*>(std::malloc(16 * sizeof(U32)));
    b.capacity = 16;
    for (U32 i = 0; i < 5; ++i)
        b.items[b.count++] = i;
    EXPECT_EQ(ARRAY_RemoveAtU32(&b, 4), 4u);
    EXPECT_EQ(b.capacity, 8u);
    EXPECT_EQ(b.items[3], 3u);
    // The capacity halves when the count falls to a quarter of it: 4 of 16 gives 8, 2 of 8 gives
    // 4, 1 of 4 gives 2.
    while (b.count > 1)
        ARRAY_RemoveAtU32(&b, 0);
    EXPECT_EQ(b.capacity, 2u); // halved at count 2 of 8 and at 1 of 4
    ARRAY_RemoveAtU32(&b, 0);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.capacity, 2u);
    std::free(b.items);
}

TEST(ArrayChunked, FindWithFloor)
{
    const struct
    {
        std::vector<I64> items;
        I32 perChunk;
        I64 key;
        I64 index;
    } cases[] = {
        {{10, 20, 30}, 2, 20, 1},
        {{10, 20, 30}, 2, 25, 1},
        {{10, 20, 30}, 2, 5, -1},
        {{10, 20, 30}, 2, 35, 2},
        {{10, 20, 30}, 1, 25, 1},
        {{10, 20, 30}, 8, 30, 2},
        // Of two equal neighbours the later one wins, also across a chunk boundary.
        {{1, 2, 2, 3}, 2, 2, 2},
        {{1, 2, 2, 3}, 4, 2, 2},
        {{1, 2, 2, 3}, 2, 0, -1},
        {{1, 2, 2, 3}, 4, 0, -1},
        {{1, 2, 2, 3}, 2, 9, 3},
        {{1, 2, 2, 3}, 4, 9, 3},
        {{}, 2, 5, -1},
    };
    for (const auto& c : cases) {
        ChunkedI64 a(c.items, c.perChunk);
        EXPECT_EQ(a.Find(c.key), c.index) << "key " << c.key << " per chunk " << c.perChunk;
    }

    ChunkedI64 a({1, 2}, 2);
    a.a.lastLower = nullptr;
    // Without a floor variable even an exact key is not found.
    EXPECT_EQ(a.Find(1), -1);
    // The key is just some non-null address here; the missing comparator is what makes the call
    // fail.
    EXPECT_EQ(ARRAY_ChunkedFind(&a.a, &a, nullptr), -1);

    // Doubles through the double comparator.
    ARRAY_CHUNKED d{};
    d.itemSize = 8;
    // Two doubles per chunk, so 3.5 starts the second chunk and the floor of 3.0 is the last item
    // of the first.
    d.chunkBytes = 16;
    d.lastLower = &ARRAY_LastLower;
    for (double v : {1.5, 2.5, 3.5})
        ASSERT_EQ(ARRAY_ChunkedAdd(&d, &v), 0);
    const double key = 3.0;
    EXPECT_EQ(ARRAY_ChunkedFind(&d, &key, ARRAY_CompareF64), 1);
    ARRAY_ChunkedFree(&d);
}

TEST(ArrayChunked, GrowCopyRemoveFree)
{
    ChunkedI64 a({}, 3);
    std::vector<I64> values;
    for (I64 i = 0; i < 10; ++i)
        values.push_back(i * 10);
    // Adds seven items at once and three singly; with three per chunk, ten items need four chunks,
    // which gives a capacity of 12.
    ASSERT_EQ(ARRAY_ChunkedAddN(&a.a, 7, values.data()), 0);
    for (I64 i = 7; i < 10; ++i)
        ASSERT_EQ(ARRAY_ChunkedAdd(&a.a, &values[i]), 0);
    EXPECT_EQ(a.a.count, 10);
    EXPECT_EQ(a.a.numChunks, 4);
    EXPECT_EQ(a.a.capacity, 12);
    for (I64 i = 0; i < 10; ++i)
        EXPECT_EQ(a.At(i), i * 10);
    EXPECT_EQ(ARRAY_ChunkedGet(&a.a, 10), nullptr);
    EXPECT_EQ(ARRAY_ChunkedGet(&a.a, -1), nullptr);

    I64 out[10] = {};
    // Items 2 to 8 lie in three different chunks, so the copy has to be made in pieces.
    EXPECT_EQ(ARRAY_ChunkedCopyOut(&a.a, 2, 7, out), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], (i + 2) * 10);
    EXPECT_EQ(ARRAY_ChunkedCopyOut(&a.a, 10, 2, out), 2); // within the chunks: count not consulted
    // Slots 11 and 12 would pass the capacity of 12, and nothing is copied, not even the slot that
    // exists.
    EXPECT_EQ(ARRAY_ChunkedCopyOut(&a.a, 11, 2, out), 0);
    EXPECT_EQ(ARRAY_ChunkedCopyOut(&a.a, 12, 1, out), 0);

    // Removal moves later items down across chunk boundaries.
    EXPECT_EQ(ARRAY_ChunkedRemoveAt(&a.a, 1), 0);
    EXPECT_EQ(a.a.count, 9);
    const I64 expected[] = {0, 20, 30, 40, 50, 60, 70, 80, 90};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(a.At(i), expected[i]);
    // Index 9 was the last item and the first slot of the fourth chunk.
    EXPECT_EQ(*reinterpret_cast<I64*>(a.a.chunks[3]), 0); // the freed slot is zeroed
    EXPECT_EQ(ARRAY_ChunkedRemoveAt(&a.a, 9), -1);
    EXPECT_EQ(ARRAY_ChunkedRemoveAt(&a.a, 8), 0);
    EXPECT_EQ(a.a.numChunks, 4); // chunks are kept

    // The destructor of ChunkedI64 frees the array again, so the fields must be reset here for
    // that second call to find nothing.
    ARRAY_ChunkedFree(&a.a);
    EXPECT_EQ(a.a.chunks, nullptr);
    EXPECT_EQ(a.a.count, 0);
    EXPECT_EQ(a.a.capacity, 0);
    EXPECT_EQ(a.a.numChunks, 0);
}

TEST(ArrayChunked, BadGeometryIsRefused)
{
    ARRAY_CHUNKED a{};
    a.chunkBytes = 100;
    EXPECT_EQ(ARRAY_ChunkedAddChunks(&a, 1), -1); // item size 0
    // Asking for no chunks succeeds even while the item size is still 0.
    EXPECT_EQ(ARRAY_ChunkedAddChunks(&a, 0), 0);
    a.itemSize = 200; // no item fits a chunk
    const char item[200] = {};
    EXPECT_EQ(ARRAY_ChunkedAdd(&a, item), -1);
    EXPECT_EQ(a.count, 0);
    ARRAY_ChunkedFree(&a);
}

// Each thread searches its own array, but both arrays got their lastLower on this thread. If one
// search's floor could overwrite the other's, indexes would come out wrong and be counted.
TEST(ArrayChunked, SearchesOnTwoThreadsDoNotDisturbEachOther)
{
    // Set up on this thread, searched on two others, as the stores of the program are.
    ChunkedI64 odd({1, 3, 5, 7, 9, 11, 13, 15}, 3);
    ChunkedI64 even({0, 2, 4, 6, 8, 10, 12, 14}, 3);
    int wrong[2] = {0, 0};
    // Each thread counts in its own element of wrong, read after the joins, so no lock is needed.
    auto run = [](const ChunkedI64* a, I64 offset, int* bad) {
        for (int i = 0; i < 20000; ++i) {
            // For i % 8 = 3 the key is 7: an exact match at index 3 in odd, and in even the floor
            // 6, also at index 3.
            const I64 key = (i % 8) * 2 + offset; // exact keys and floors
            const I64 found = a->Find(key);
            if (found != i % 8)
                ++*bad;
        }
    };
    std::thread t1(run, &odd, 1, &wrong[0]);
    std::thread t2(run, &even, 1, &wrong[1]); // 1, 3, ... fall between the items: floors
    t1.join();
    t2.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}
