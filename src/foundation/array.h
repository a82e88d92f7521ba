#pragma once
// Growable pointer arrays, sorted U32 arrays and chunked arrays of fixed-size items. Records are plain
// structures that their owner declares and fills; storage comes from the C allocator. Nothing locks:
// each container belongs to one thread at a time.
#include "foundation/types.h"

// Three-way comparator: key first, then a pointer to an element. A comparator used for a search with
// a floor records every element that compares lower than the key into the variable that the array's
// lastLower points to.
typedef int (*ARRAY_COMPARE)(const void* key, const void* element);

// Floor slots of the library comparators. Point an array's lastLower at one of them; the searches then
// use a slot of the calling thread, so searches on two threads do not disturb each other. They serve as
// names only and are never written: a custom comparator records into a variable of its owner and the
// owner points lastLower at that variable.
extern void* ARRAY_LastLower;
extern void* ARRAY_LastLowerU32;

// Library comparators, -1/0/1; when key > element they record the element's address in the calling
// thread's floor slot. ARRAY_CompareF64 treats values as equal when neither is less nor greater.
int ARRAY_CompareI64(const void* key, const void* element);
int ARRAY_CompareI32(const void* key, const void* element);
int ARRAY_CompareF64(const void* key, const void* element);
int ARRAY_CompareU32(const void* key, const void* element);

// ---- growable pointer arrays ----

struct ARRAY_PTR
{
    void** items;
    U64 capacity;
    I64 count;
    ARRAY_COMPARE compare; // used by ARRAY_Find with a pointer to an element slot
    void** lastLower;      // floor variable, or null
};

// Reallocates to exactly capacity; -1 (unchanged) for a missing array, a capacity below the count, or
// when memory runs out.
int ARRAY_SetCapacity(ARRAY_PTR* array, U64 capacity);
// Appends, doubling the slots when full (from 4 when none); on failure nothing is added.
void ARRAY_Add(ARRAY_PTR* array, void* item);
// Index of the key, else of the greatest element below it (with compare and lastLower), else -1.
// Without compare or lastLower: index of the slot that holds the key pointer itself, or -1.
I64 ARRAY_Find(const ARRAY_PTR* array, const void* key);
// Removes and returns slot index (later slots move down); null when out of range.
void* ARRAY_RemoveAt(ARRAY_PTR* array, I64 index);
// Inserts n pointers before the present ones; 0, or -1 when it cannot grow.
int ARRAY_InsertFront(ARRAY_PTR* array, I64 n, void* const* items);

// ---- sorted U32 arrays ----

struct ARRAY_U32
{
    U32* items;
    U64 capacity;
    U64 count;
};

// Inserts after every item not greater (grows by one slot when full); 0, or -1 when it cannot grow.
int ARRAY_InsertSortedU32(ARRAY_U32* array, U32 value);
// Removes and returns the item at index (0 when out of range); shrinks to half at a quarter full.
U32 ARRAY_RemoveAtU32(ARRAY_U32* array, U64 index);

// ---- chunked arrays: items never move once stored ----

struct ARRAY_CHUNKED
{
    U8** chunks;
    I64 capacity; // items the allocated chunks hold
    I64 count;
    U8 marker; // owner's use
    I32 numChunks;
    I32 chunkBytes;
    I32 itemSize;
    ARRAY_COMPARE compare; // the owner's comparator, passed to ARRAY_ChunkedFind
    void** lastLower;
};

// Adds n zero-filled chunks; 0, or -1 when an allocation fails (chunks that were allocated are kept)
// or the item size does not fit a chunk.
int ARRAY_ChunkedAddChunks(ARRAY_CHUNKED* array, I32 n);
int ARRAY_ChunkedAdd(ARRAY_CHUNKED* array, const void* item);
int ARRAY_ChunkedAddN(ARRAY_CHUNKED* array, I64 n, const void* items);
void* ARRAY_ChunkedGet(const ARRAY_CHUNKED* array, I64 index);
int ARRAY_ChunkedRemoveAt(ARRAY_CHUNKED* array, I64 index);
// Copies items first .. first + n - 1 to dest; count copied, 0 when they lie beyond the chunks.
I64 ARRAY_ChunkedCopyOut(const ARRAY_CHUNKED* array, I64 first, I64 n, void* dest);
// Search with a floor in an array sorted by compare; of two equal neighbours the later one wins.
I64 ARRAY_ChunkedFind(const ARRAY_CHUNKED* array, const void* key, ARRAY_COMPARE compare);
void ARRAY_ChunkedFree(ARRAY_CHUNKED* array);
