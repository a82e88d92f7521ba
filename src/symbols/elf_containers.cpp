// Containers of the ELF layer: the bucketed open-addressing hash of DIE keys and the pointer lists with
// their floor search.
#include "symbols/elf_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

void* ELF_FloorVar = nullptr;

// ---------------------------------------------------------------------------------------------
// Hash table

HTAB* HTAB_Create(I32 bucketCount, I32 bucketLimit)
{
    if (bucketCount <= 0)
        bucketCount = 1021;
    else if (bucketCount < 4)
        bucketCount = 4;
    if (bucketLimit <= 0)
        bucketLimit = 10;
    HTAB* t = static_cast<HTAB*>(std::calloc(1, sizeof(HTAB)));
    if (!t)
        return nullptr;
    t->Buckets = static_cast<HTAB_BUCKET*>(std::calloc(size_t(bucketCount), sizeof(HTAB_BUCKET)));
    if (!t->Buckets) {
        std::free(t);
        return nullptr;
    }
    t->BucketCount = bucketCount;
    t->BucketLimit = bucketLimit;
    return t;
}

static bool _BucketAppend(HTAB_BUCKET* b, U64 value, U32 key)
{
    U64* v = static_cast<U64*>(std::realloc(b->Values, sizeof(U64) * size_t(b->Count + 1)));
    if (!v)
        return false;
    b->Values = v;
    U32* k = static_cast<U32*>(std::realloc(b->Keys, sizeof(U32) * size_t(b->Count + 1)));
    if (!k)
        return false;
    b->Keys = k;
    b->Values[b->Count] = value;
    b->Keys[b->Count] = key;
    ++b->Count;
    return true;
}

void HTAB_Insert(HTAB* t, U64 value, U32 key)
{
    if (!t)
        return;
    if (I64(t->NumEntries) >= I64(t->BucketLimit) * t->BucketCount)
        HTAB_Grow(t);
    for (;;) {
        U32 n = U32(t->BucketCount);
        U32 i = key % n;
        U32 step = key % (n - 2) + 1;
        for (U32 visited = 0; visited < n; ++visited, i = (i + step) % n) {
            HTAB_BUCKET* b = &t->Buckets[i];
            for (I32 j = 0; j < b->Count; ++j) {
                if (b->Keys[j] == key) {
                    b->Values[j] = value;
                    return;
                }
            }
            if (b->Count < t->BucketLimit) {
                if (_BucketAppend(b, value, key))
                    ++t->NumEntries;
                return;
            }
        }
        if (HTAB_Grow(t) < 0)
            return;
    }
}

U64 HTAB_Find(const HTAB* t, U32 key)
{
    if (!t || t->NumEntries == 0)
        return 0;
    U32 n = U32(t->BucketCount);
    U32 i = key % n;
    U32 step = key % (n - 2) + 1;
    for (U32 visited = 0; visited < n; ++visited, i = (i + step) % n) {
        const HTAB_BUCKET* b = &t->Buckets[i];
        if (b->Count == 0)
            return 0;
        for (I32 j = 0; j < b->Count; ++j)
            if (b->Keys[j] == key)
                return b->Values[j];
    }
    return 0;
}

int HTAB_Grow(HTAB* t)
{
    if (!t)
        return -1;
    I64 n = 2 * I64(t->BucketCount);
    I64 count;
    if (n < 100)
        count = 97;
    else if (n < 1000)
        count = 997;
    else if (n < 10000)
        count = 9967;
    else if (n < 100000)
        count = 99991;
    else if (n < 1000000)
        count = 999983;
    else
        count = I64(double(n) * 1.33333);
    if (count > 0x7FFFFFFF)
        return -1;
    HTAB_BUCKET* nb = static_cast<HTAB_BUCKET*>(std::calloc(size_t(count), sizeof(HTAB_BUCKET)));
    if (!nb)
        return -1;
    HTAB_BUCKET* old = t->Buckets;
    I32 oldCount = t->BucketCount;
    t->Buckets = nb;
    t->BucketCount = I32(count);
    t->NumEntries = 0;
    for (I32 i = 0; i < oldCount; ++i) {
        for (I32 j = 0; j < old[i].Count; ++j)
            if (old[i].Keys[j] != HTAB_DELETED_KEY)
                HTAB_Insert(t, old[i].Values[j], old[i].Keys[j]);
        std::free(old[i].Values);
        std::free(old[i].Keys);
    }
    std::free(old);
    return 0;
}

void HTAB_Free(HTAB* t)
{
    if (!t)
        return;
    for (I32 i = 0; i < t->BucketCount; ++i) {
        std::free(t->Buckets[i].Values);
        std::free(t->Buckets[i].Keys);
    }
    std::free(t->Buckets);
    std::free(t);
}

// ---------------------------------------------------------------------------------------------
// Pointer lists

void _ListInit(ARRAY_PTR* a, int capacity, int (*compare)(const void*, const void*))
{
    std::memset(a, 0, sizeof *a);
    if (capacity > 0) {
        a->items = static_cast<void**>(std::calloc(size_t(capacity), sizeof(void*)));
        if (a->items)
            a->capacity = U64(capacity);
    }
    a->compare = compare;
    a->lastLower = compare ? &ELF_FloorVar : nullptr;
}

void _ListFree(ARRAY_PTR* a)
{
    std::free(a->items);
    a->items = nullptr;
    a->capacity = 0;
    a->count = 0;
}

int _ListAdd(ARRAY_PTR* a, void* item)
{
    if (U64(a->count) >= a->capacity) {
        U64 cap = a->capacity ? a->capacity * 2 : 4;
        void** items = static_cast<void**>(std::realloc(a->items, size_t(cap) * sizeof(void*)));
        if (!items)
            return int(a->count);
        a->items = items;
        a->capacity = cap;
    }
    a->items[a->count] = item;
    return int(a->count++);
}

I64 _ListFind(ARRAY_PTR* a, const void* key)
{
    if (!a || a->count <= 0)
        return -1;
    if (a->compare && a->lastLower) {
        *a->lastLower = nullptr;
        I64 lo = 0, hi = a->count - 1;
        while (lo <= hi) {
            I64 mid = lo + (hi - lo) / 2;
            int c = a->compare(key, &a->items[mid]);
            if (c == 0)
                return mid;
            if (c < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        void* floor = *a->lastLower;
        if (!floor)
            return -1;
        I64 pos = static_cast<void**>(floor) - a->items;
        return pos >= 0 && pos < a->count ? pos : -1;
    }
    for (I64 i = 0; i < a->count; ++i)
        if (a->items[i] == key)
            return i;
    return -1;
}

// Keys and items hold U32 values in their pointer slots.
int _CompareU32(const void* key, const void* element)
{
    U32 k = U32(reinterpret_cast<uintptr_t>(*static_cast<void* const*>(key)));
    U32 e = U32(reinterpret_cast<uintptr_t>(*static_cast<void* const*>(element)));
    if (k < e)
        return -1;
    if (k > e) {
        ELF_FloorVar = const_cast<void*>(element);
        return 1;
    }
    return 0;
}

// Key: pointer to a U32 address; element: slot holding an ELF32_SYM*.
int _CompareSymAddr(const void* key, const void* element)
{
    U32 k = *static_cast<const U32*>(key);
    U32 e = _AlignedValue(*static_cast<ELF32_SYM* const*>(element));
    if (k < e)
        return -1;
    if (k > e) {
        ELF_FloorVar = const_cast<void*>(element);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The DIE map: the slots are cut into pages of 4096 (the bytes of the sections they stand for), each
// page an open-addressing table with linear probing of its own. The walk meets the DIEs in section order,
// so the cells it probes stay in the one small table of the page it is in rather than anywhere in one
// large table, and no page can hold more keys than it has slots. Keys are slot + 1 (0 marks a free
// cell); a cell holds the key beside the position of its entry in the dense entry arrays, so growing a
// page never moves an entry. Entries (the DIE and its info record) lie in zero-filled blocks of 4096 that
// never move either.

namespace {

constexpr U32 kPageBits = 12;
constexpr U32 kPageFirstCapacity = 64;
constexpr U32 kBlockBits = 12;

} // namespace

struct ELF_DIE_MAP_CELL
{
    U32 Key;
    U32 Entry;
};

struct ELF_DIE_MAP_PAGE
{
    ELF_DIE_MAP_CELL* Cells;
    U16 Capacity; // a power of two, at most 8192
    U16 Count;
    U8 Shift;
};

struct ELF_DIE_MAP_ENTRY
{
    Dwarf_Die Die;
    ELF_DIE_INFO Info;
};

struct ELF_DIE_MAP
{
    std::vector<ELF_DIE_MAP_PAGE> Pages;
    std::vector<ELF_DIE_MAP_ENTRY*> Blocks;
    U32 Count = 0;
};

namespace {

// A power of two that keeps the expected number of keys at most two thirds full.
U32 _MapCapacityFor(U32 expected)
{
    U32 capacity = 1024;
    while (capacity < expected + expected / 2 && capacity < (1u << 30))
        capacity <<= 1;
    return capacity;
}

U32 _PageHome(const ELF_DIE_MAP_PAGE& page, U32 key) { return U32((key * 0x9E3779B1u) >> page.Shift); }

bool _PageAlloc(ELF_DIE_MAP_PAGE& page, U32 capacity)
{
    auto* cells = static_cast<ELF_DIE_MAP_CELL*>(std::calloc(capacity, sizeof(ELF_DIE_MAP_CELL)));
    if (!cells)
        return false;
    ELF_DIE_MAP_CELL* old = page.Cells;
    const U32 oldCapacity = page.Cells ? page.Capacity : 0;
    page.Cells = cells;
    page.Capacity = U16(capacity);
    page.Shift = 32;
    for (U32 c = capacity; c > 1; c >>= 1)
        --page.Shift;
    for (U32 i = 0; i < oldCapacity; ++i) {
        if (!old[i].Key)
            continue;
        U32 h = _PageHome(page, old[i].Key);
        while (cells[h].Key)
            h = (h + 1) & (capacity - 1);
        cells[h] = old[i];
    }
    std::free(old);
    return true;
}

// The cell of a key in its page, or the free cell where it would go.
U32 _PageProbe(const ELF_DIE_MAP_PAGE& page, U32 key)
{
    U32 h = _PageHome(page, key);
    while (page.Cells[h].Key && page.Cells[h].Key != key)
        h = (h + 1) & (page.Capacity - 1);
    return h;
}

} // namespace

ELF_DIE_MAP* _DieMapCreate(U32 expected)
{
    auto* map = new (std::nothrow) ELF_DIE_MAP;
    if (!map)
        return nullptr;
    try {
        // About one DIE per twelve bytes: a page per 4096 bytes of the sections.
        map->Pages.reserve(size_t(expected) * 12 / (1u << kPageBits) + 1);
        map->Blocks.reserve((expected >> kBlockBits) + 1);
    } catch (...) {
        // grows on demand instead
    }
    return map;
}

I64 _DieMapFind(const ELF_DIE_MAP* map, U32 slot)
{
    const U32 p = slot >> kPageBits;
    if (!map || p >= map->Pages.size() || !map->Pages[p].Cells)
        return -1;
    const ELF_DIE_MAP_PAGE& page = map->Pages[p];
    const ELF_DIE_MAP_CELL& c = page.Cells[_PageProbe(page, slot + 1)];
    return c.Key ? I64(c.Entry) : -1;
}

I64 _DieMapInsert(ELF_DIE_MAP* map, U32 slot)
{
    if (!map)
        return -1;
    const U32 p = slot >> kPageBits;
    if (p >= map->Pages.size()) {
        try {
            map->Pages.resize(size_t(p) + 1, ELF_DIE_MAP_PAGE{nullptr, 0, 0, 32});
        } catch (...) {
            return -1;
        }
    }
    ELF_DIE_MAP_PAGE& page = map->Pages[p];
    if (!page.Cells && !_PageAlloc(page, kPageFirstCapacity))
        return -1;
    const U32 key = slot + 1;
    U32 h = _PageProbe(page, key);
    if (page.Cells[h].Key)
        return page.Cells[h].Entry;
    // Kept at most 70 % full, so that a probe ends soon; 4096 keys fit in 8192 cells.
    if ((U32(page.Count) + 1) * 10 > U32(page.Capacity) * 7) {
        if (!_PageAlloc(page, U32(page.Capacity) * 2))
            return -1;
        h = _PageProbe(page, key);
    }
    const U32 count = map->Count;
    if (count == 0xFFFFFFFFu)
        return -1;
    if ((count >> kBlockBits) == map->Blocks.size()) {
        auto* block = static_cast<ELF_DIE_MAP_ENTRY*>(std::calloc(1u << kBlockBits, sizeof(ELF_DIE_MAP_ENTRY)));
        if (!block)
            return -1;
        try {
            map->Blocks.push_back(block);
        } catch (...) {
            std::free(block);
            return -1;
        }
    }
    map->Count = count + 1;
    page.Cells[h].Key = key;
    page.Cells[h].Entry = count;
    ++page.Count;
    return I64(count);
}

Dwarf_Die& _DieMapDie(ELF_DIE_MAP* map, I64 entry)
{
    return map->Blocks[size_t(entry) >> kBlockBits][size_t(entry) & ((1u << kBlockBits) - 1)].Die;
}

ELF_DIE_INFO* _DieMapInfo(ELF_DIE_MAP* map, I64 entry)
{
    return &map->Blocks[size_t(entry) >> kBlockBits][size_t(entry) & ((1u << kBlockBits) - 1)].Info;
}

I64 _DieMapCount(const ELF_DIE_MAP* map) { return map ? I64(map->Count) : 0; }

void _DieMapDelete(ELF_DIE_MAP* map)
{
    if (!map)
        return;
    for (ELF_DIE_MAP_PAGE& page : map->Pages)
        std::free(page.Cells);
    for (ELF_DIE_MAP_ENTRY* block : map->Blocks)
        std::free(block);
    delete map;
}

// ---------------------------------------------------------------------------------------------
// Key map: open addressing with linear probing; a cell with value 0 is free.

struct ELF_KEY_MAP
{
    U32* Cells = nullptr; // key, value pairs
    U32 Capacity = 0;     // a power of two
    U32 Shift = 32;
    U32 Count = 0;
};

namespace {

U32 _KeyHome(const ELF_KEY_MAP* map, U32 key) { return U32((key * 0x9E3779B1u) >> map->Shift); }

bool _KeyMapAlloc(ELF_KEY_MAP* map, U32 capacity)
{
    U32* cells = static_cast<U32*>(std::calloc(size_t(capacity) * 2, sizeof(U32)));
    if (!cells)
        return false;
    U32* old = map->Cells;
    const U32 oldCapacity = map->Capacity;
    map->Cells = cells;
    map->Capacity = capacity;
    map->Shift = 32;
    for (U32 c = capacity; c > 1; c >>= 1)
        --map->Shift;
    for (U32 i = 0; i < oldCapacity; ++i) {
        if (!old[2 * i + 1])
            continue;
        U32 h = _KeyHome(map, old[2 * i]);
        while (cells[2 * h + 1])
            h = (h + 1) & (capacity - 1);
        cells[2 * h] = old[2 * i];
        cells[2 * h + 1] = old[2 * i + 1];
    }
    std::free(old);
    return true;
}

} // namespace

ELF_KEY_MAP* _KeyMapCreate(U32 expected)
{
    auto* map = new (std::nothrow) ELF_KEY_MAP;
    if (!map)
        return nullptr;
    const U32 capacity = _MapCapacityFor(expected);
    if (!_KeyMapAlloc(map, capacity)) {
        delete map;
        return nullptr;
    }
    return map;
}

void _KeyMapSet(ELF_KEY_MAP* map, U32 key, U32 value)
{
    if (!map || !value)
        return;
    if (U64(map->Count + 1) * 10 > U64(map->Capacity) * 7 &&
        (map->Capacity >= (1u << 30) || !_KeyMapAlloc(map, map->Capacity * 2)))
        return;
    U32 h = _KeyHome(map, key);
    while (map->Cells[2 * h + 1] && map->Cells[2 * h] != key)
        h = (h + 1) & (map->Capacity - 1);
    if (!map->Cells[2 * h + 1])
        ++map->Count;
    map->Cells[2 * h] = key;
    map->Cells[2 * h + 1] = value;
}

U32 _KeyMapGet(const ELF_KEY_MAP* map, U32 key)
{
    if (!map)
        return 0;
    for (U32 h = _KeyHome(map, key);; h = (h + 1) & (map->Capacity - 1)) {
        if (!map->Cells[2 * h + 1])
            return 0;
        if (map->Cells[2 * h] == key)
            return map->Cells[2 * h + 1];
    }
}

void _KeyMapFree(ELF_KEY_MAP* map)
{
    if (!map)
        return;
    std::free(map->Cells);
    delete map;
}
