/*
 * Keeps the last known contents of target memory and registers, each value beside a state that
 * says whether it may be used. For memory the path is zone, then a page chosen by the upper 16
 * address bits, then a byte and its state in the same block. Reads and writes create missing
 * pages, while the state functions work on existing pages and stop at a gap. Registers sit in two
 * parallel arrays sized by DATACACHE_InitRegs, and named coprocessor registers in a ring that
 * overwrites its oldest entry. It all lives in one CACHE object under one mutex.
 */
#include "device/datacache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// A zone is an element of CACHE::Zones and is not removed again, so a handle stays usable after an
// invalidation, which resets page contents in place. Pages holds raw page pointers; a null entry
// means that nothing has touched that 64 KiB yet.
struct DATACACHE_ZONE
{
    char Name[DATACACHE_ZONE_NAME_SIZE] = "";
    // 65536 page pointers by address bits 31..16; a page is 64 KiB of data followed by 64 KiB of states.
    std::unique_ptr<U8*[]> Pages;
};

namespace {

// One slot of the coprocessor ring. The hash is stored so that a search can skip most slots
// without comparing names.
struct CP_ENTRY
{
    U64 Value = 0;
    U8 State = DATACACHE_STATE_INVALID;
    U32 Hash = 0;
    char Name[DATACACHE_CP_NAME_SIZE] = "";
};

struct CACHE
{
    // Recursive because DATACACHE_InitRegs calls DATACACHE_InvalidateRegs with the lock already
    // held; a plain mutex would deadlock there.
    std::recursive_mutex Mutex;
    // A fixed array rather than a growing container: callers keep pointers to its elements, so the
    // elements must not move.
    DATACACHE_ZONE Zones[DATACACHE_MAX_ZONES];
    int NumZones = 0;
    bool RegsInit = false;
    // RegValues and RegStates are indexed alike and must keep the same size; bounds are checked
    // against RegValues alone.
    std::vector<U64> RegValues;
    std::vector<U8> RegStates;
    CP_ENTRY CP[DATACACHE_NUM_CP_REGS];
    // CPPos is the slot the next add will fill. CPCount is the number of used slots and stops
    // growing at DATACACHE_NUM_CP_REGS.
    U32 CPPos = 0;
    U32 CPCount = 0;
};

CACHE& Cache()
{
    static CACHE* cache = new CACHE; // lives to the end of the process
    return *cache;
}

// One block of 128 KiB: the byte at offset n has its state at offset n + 0x10000. Returns null
// when memory runs out.
U8* NewPage()
{
    U8* page = new (std::nothrow) U8[2 * DATACACHE_PAGE_SIZE];
    if (page) {
        memset(page, 0, DATACACHE_PAGE_SIZE);
        // The states need their own fill, because a zeroed state byte would read as valid.
        memset(page + DATACACHE_PAGE_SIZE, DATACACHE_STATE_INVALID, DATACACHE_PAGE_SIZE);
    }
    return page;
}

// Creates the table of page pointers on first use, so an unused zone costs little. The trailing
// parentheses zero the table, which the null checks in FindPage and GetPage rely on.
U8** PageSlot(DATACACHE_ZONE* zone, U32 addr)
{
    if (!zone->Pages) {
        zone->Pages.reset(new (std::nothrow) U8*[0x10000]());
        if (!zone->Pages)
            return nullptr;
    }
    return &zone->Pages[addr >> 16];
}

U8* FindPage(DATACACHE_ZONE* zone, U32 addr) { return zone->Pages ? zone->Pages[addr >> 16] : nullptr; }

// Finds or creates the page of an address. For 0x20001234 the slot is 0x2000, and the caller then
// uses offset 0x1234 inside the page.
U8* GetPage(DATACACHE_ZONE* zone, U32 addr)
{
    U8** slot = PageSlot(zone, addr);
    if (!slot)
        return nullptr;
    if (!*slot)
        *slot = NewPage();
    return *slot;
}

// A range of 0x10 bytes at 0xFFFFFFF0 ends at 0 after wrapping and is refused, although its last
// byte is still addressable; 0x0F bytes there pass. A zero count passes, so callers that mind must
// test it themselves.
bool RangeOk(U32 addr, U32 count)
{
    // The end is computed in 32 bits; a range whose end wraps is refused.
    return static_cast<U32>(addr + count) >= addr;
}

// Calls fn(page offset, piece length, position in the range) for each page piece in address order; stops
// when fn returns false.
template <class F>
void ForEachPiece(U32 addr, U32 count, F&& fn)
{
    // Counting in 64 bits lets the position reach the end of the range without wrapping.
    U64 a = addr;
    const U64 end = static_cast<U64>(addr) + count;
    while (a < end) {
        // For 0x20 bytes at 0x1FFF0 the first piece has offset 0xFFF0, length 0x10 and position 0;
        // the second has offset 0, length 0x10 and position 0x10.
        const U32 off = static_cast<U32>(a & (DATACACHE_PAGE_SIZE - 1));
        const U64 len = std::min<U64>(end - a, DATACACHE_PAGE_SIZE - off);
        if (!fn(static_cast<U32>(a), off, static_cast<U32>(len), static_cast<U32>(a - addr)))
            return;
        a += len;
    }
}

// The caller must hold the mutex. A null name is searched as the empty one, so both lead to the
// same zone.
DATACACHE_ZONE* FindZoneLocked(CACHE& c, const char* name)
{
    if (!name)
        name = "";
    for (int i = 0; i < c.NumZones; i++)
        if (strncmp(c.Zones[i].Name, name, DATACACHE_ZONE_NAME_SIZE) == 0)
            return &c.Zones[i];
    return nullptr;
}

// Pages are reset, not freed, so a later state search finds bytes that are not valid instead of
// reporting an untouched page. The caller must hold the mutex.
void InvalidateZoneLocked(DATACACHE_ZONE* zone)
{
    if (!zone || !zone->Pages)
        return;
    for (U32 i = 0; i < 0x10000; i++)
        if (U8* p = zone->Pages[i]) {
            memset(p, 0, DATACACHE_PAGE_SIZE);
            memset(p + DATACACHE_PAGE_SIZE, DATACACHE_STATE_INVALID, DATACACHE_PAGE_SIZE);
        }
}

// Folds the states into acc and stops early at 3, since no state outranks it.
U8 CombineRange(const U8* states, U32 n, U8 acc)
{
    for (U32 i = 0; i < n && acc != DATACACHE_STATE_INVALID; i++)
        acc = DATACACHE_CombineStates(acc, states[i]);
    return acc;
}

} // namespace

U8 DATACACHE_CombineStates(U8 a, U8 b)
{
    // 3 before 2 before 1 before 0: the larger number wins.
    return a > b ? a : b;
}

DATACACHE_ZONE* DATACACHE_FindZone(const char* name)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    return FindZoneLocked(c, name);
}

DATACACHE_ZONE* DATACACHE_GetZone(const char* name)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (DATACACHE_ZONE* z = FindZoneLocked(c, name))
        return z;
    // A name longer than the stored part is found again by its stored prefix.
    if (name && strlen(name) > DATACACHE_ZONE_NAME_SIZE - 2) {
        // A name of 130 characters is stored as its first 126. Comparing the full name with that
        // fails at the stored terminator, so without this second search each call with the long
        // name would use up another zone.
        char cut[DATACACHE_ZONE_NAME_SIZE] = "";
        memcpy(cut, name, DATACACHE_ZONE_NAME_SIZE - 2);
        if (DATACACHE_ZONE* z = FindZoneLocked(c, cut))
            return z;
    }
    if (c.NumZones >= DATACACHE_MAX_ZONES)
        return nullptr;
    DATACACHE_ZONE* z = &c.Zones[c.NumZones++];
    memset(z->Name, 0, sizeof(z->Name));
    if (name)
        strncpy(z->Name, name, DATACACHE_ZONE_NAME_SIZE - 2);
    return z;
}

void DATACACHE_InvalidateZone(DATACACHE_ZONE* zone)
{
    std::lock_guard lock(Cache().Mutex);
    InvalidateZoneLocked(zone);
}

void DATACACHE_InvalidateAll()
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    for (int i = 0; i < c.NumZones; i++)
        InvalidateZoneLocked(&c.Zones[i]);
}

// Pages ahead of the first missing one keep their new state even though the walk stops there, so a
// result below count means a partial change.
I64 DATACACHE_SetState(DATACACHE_ZONE* zone, U32 addr, U32 count, U8 state)
{
    if (!zone || !RangeOk(addr, count))
        return 0;
    std::lock_guard lock(Cache().Mutex);
    I64 done = 0;
    ForEachPiece(addr, count, [&](U32 a, U32 off, U32 len, U32) {
        U8* page = FindPage(zone, a);
        if (!page)
            return false;
        memset(page + DATACACHE_PAGE_SIZE + off, state, len);
        done += len;
        return true;
    });
    return done;
}

// Pieces are searched in address order, so a hit ahead of a missing page wins over -2. The 64-bit
// result keeps address 0xFFFFFFFF apart from -1.
I64 DATACACHE_FindState(DATACACHE_ZONE* zone, U32 addr, U32 count, U8 state)
{
    if (!zone || !RangeOk(addr, count))
        return -1;
    std::lock_guard lock(Cache().Mutex);
    I64 found = -1;
    ForEachPiece(addr, count, [&](U32 a, U32 off, U32 len, U32) {
        U8* page = FindPage(zone, a);
        if (!page) {
            found = -2;
            return false;
        }
        const U8* s = page + DATACACHE_PAGE_SIZE + off;
        if (const void* hit = memchr(s, state, len)) {
            found = static_cast<I64>(a) + (static_cast<const U8*>(hit) - s);
            return false;
        }
        return true;
    });
    return found;
}

// The result is smaller than count when a page could not be allocated; the other pages are still
// written. Both data and states are indexed by position in the range, not by address.
I64 DATACACHE_Write(DATACACHE_ZONE* zone, U32 addr, U32 count, const U8* data, const U8* states)
{
    if (!zone || !data || count == 0 || !RangeOk(addr, count))
        return -1;
    std::lock_guard lock(Cache().Mutex);
    I64 done = 0;
    ForEachPiece(addr, count, [&](U32 a, U32 off, U32 len, U32 pos) {
        U8* page = GetPage(zone, a);
        if (!page)
            return true; // a failed allocation leaves the page absent
        memcpy(page + off, data + pos, len);
        if (states)
            memcpy(page + DATACACHE_PAGE_SIZE + off, states + pos, len);
        else
            memset(page + DATACACHE_PAGE_SIZE + off, DATACACHE_STATE_VALID, len);
        done += len;
        return true;
    });
    return done;
}

// Creates missing pages even when both outputs are null; _RequestMem in the data manager uses that
// to prepare a range. With a null zone, a zero count or a wrapping range the outputs are left
// untouched.
int DATACACHE_Read(DATACACHE_ZONE* zone, U32 addr, U32 count, U8* data, U8* states)
{
    if (!zone)
        return DATACACHE_STATE_INVALID;
    if (count == 0 || !RangeOk(addr, count))
        return DATACACHE_STATE_FAILED;
    std::lock_guard lock(Cache().Mutex);
    U8 acc = DATACACHE_STATE_VALID;
    ForEachPiece(addr, count, [&](U32 a, U32 off, U32 len, U32 pos) {
        U8* page = GetPage(zone, a);
        if (!page) {
            acc = DATACACHE_STATE_INVALID;
            if (data)
                memset(data + pos, 0, len);
            if (states)
                memset(states + pos, DATACACHE_STATE_INVALID, len);
            return true;
        }
        if (data)
            memcpy(data + pos, page + off, len);
        if (states)
            memcpy(states + pos, page + DATACACHE_PAGE_SIZE + off, len);
        acc = CombineRange(page + DATACACHE_PAGE_SIZE + off, len, acc);
        return true;
    });
    return acc;
}

// A partial write counts as failure, because the byte count must equal size.
int DATACACHE_WriteValue(DATACACHE_ZONE* zone, U32 addr, U32 size, const U8* value)
{
    if (size == 0 || size > 8)
        return -1;
    return DATACACHE_Write(zone, addr, size, value, nullptr) == size ? 0 : -1;
}

int DATACACHE_ReadValue(DATACACHE_ZONE* zone, U32 addr, U32 size, U8* value)
{
    if (!zone || size == 0 || size > 8)
        return DATACACHE_STATE_INVALID;
    // DATACACHE_Read copies bytes whatever their state, so the value goes through a local buffer
    // and reaches the caller only when every byte is valid.
    U8 buf[8];
    const int st = DATACACHE_Read(zone, addr, size, buf, nullptr);
    if (st == DATACACHE_STATE_VALID && value)
        memcpy(value, buf, size);
    return st;
}

// Creates the zone if needed. When the zone table is full the handle is null and the write returns
// -1.
I64 DATACACHE_WriteByName(const char* name, U32 addr, U32 count, const U8* data, const U8* states)
{
    return DATACACHE_Write(DATACACHE_GetZone(name), addr, count, data, states);
}

int DATACACHE_ReadByName(const char* name, U32 addr, U32 count, U8* data, U8* states)
{
    DATACACHE_ZONE* zone = DATACACHE_FindZone(name);
    if (!zone) {
        // The outputs are filled here so that a missing zone looks like a range nobody has read:
        // zero bytes, each marked not valid.
        if (data)
            memset(data, 0, count);
        if (states)
            memset(states, DATACACHE_STATE_INVALID, count);
        return DATACACHE_STATE_INVALID;
    }
    return DATACACHE_Read(zone, addr, count, data, states);
}

// ---- registers ----

void DATACACHE_InitRegs(U32 count)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    c.RegValues.assign(count, 0);
    c.RegStates.assign(count, DATACACHE_STATE_INVALID);
    c.RegsInit = true;
    // Must come after RegsInit is set, as the call returns early otherwise. It also empties the
    // coprocessor ring.
    DATACACHE_InvalidateRegs();
}

// Resets contents but keeps the register count, so indexes stay in range afterwards.
void DATACACHE_InvalidateRegs()
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit)
        return;
    std::fill(c.RegValues.begin(), c.RegValues.end(), 0);
    std::fill(c.RegStates.begin(), c.RegStates.end(), U8(DATACACHE_STATE_INVALID));
    for (CP_ENTRY& e : c.CP)
        e = CP_ENTRY();
    c.CPPos = 0;
    c.CPCount = 0;
}

void DATACACHE_ReleaseRegs()
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    c.RegsInit = false;
    c.RegValues = {};
    c.RegStates = {};
    // The ring is cleared directly, since DATACACHE_InvalidateRegs does nothing once RegsInit is
    // false.
    for (CP_ENTRY& e : c.CP)
        e = CP_ENTRY();
    c.CPPos = 0;
    c.CPCount = 0;
}

bool DATACACHE_IsRegsInit()
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    return c.RegsInit;
}

U32 DATACACHE_GetNumRegs()
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    return c.RegsInit ? static_cast<U32>(c.RegValues.size()) : 0;
}

// Each index is answered on its own, so repeats are fine. One valid register and one index beyond
// the arrays combine to 1, with the valid value still delivered.
int DATACACHE_LookupRegs(U32 count, const U32* indexes, U64* values, U8* states)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit || count == 0 || !indexes || !values || !states)
        return DATACACHE_STATE_FAILED;
    U8 acc = DATACACHE_STATE_VALID;
    for (U32 i = 0; i < count; i++) {
        const U32 r = indexes[i];
        if (r < c.RegValues.size()) {
            values[i] = c.RegValues[r];
            states[i] = c.RegStates[r];
        } else {
            values[i] = 0;
            states[i] = DATACACHE_STATE_FAILED;
        }
        acc = DATACACHE_CombineStates(acc, states[i]);
    }
    return acc;
}

int DATACACHE_SetReg(U32 index, U64 value, U8 state)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit || index >= c.RegValues.size())
        return -1;
    c.RegValues[index] = value;
    c.RegStates[index] = state;
    return 0;
}

// Leaves the value alone, so marking a register pending or invalid does not erase what was last
// stored.
int DATACACHE_SetRegState(U32 index, U8 state)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit || index >= c.RegValues.size())
        return -1;
    c.RegStates[index] = state;
    return 0;
}

// The cached value is copied out whatever its state, so callers must look at the result before
// using it. Before initialisation the value is not touched.
U8 DATACACHE_GetReg(U32 index, U64* value)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit)
        return DATACACHE_STATE_INVALID;
    if (index >= c.RegValues.size()) {
        // As in a lookup: a register the cache does not hold answers as failed, never as still to read.
        if (value)
            *value = 0;
        return DATACACHE_STATE_FAILED;
    }
    if (value)
        *value = c.RegValues[index];
    return c.RegStates[index];
}

// Arithmetic wraps at 32 bits. For "A" the result is 5381 * 33 + 65 = 177638; a character of 0x80
// or more is added as a negative number.
U32 DATACACHE_HashName(const char* name)
{
    if (!name)
        return 0;
    U32 h = 5381;
    for (const char* p = name; *p; p++)
        h = h * 33u + static_cast<U32>(static_cast<I32>(static_cast<signed char>(*p)));
    return h;
}

// The hash covers the full name while at most 127 characters are stored; clearing the field first
// guarantees the terminator.
int DATACACHE_AddCPReg(const char* name, U64 value)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit)
        return -1;
    CP_ENTRY& e = c.CP[c.CPPos];
    e.Value = value;
    e.State = DATACACHE_STATE_VALID;
    e.Hash = DATACACHE_HashName(name);
    memset(e.Name, 0, sizeof(e.Name));
    if (name)
        strncpy(e.Name, name, sizeof(e.Name) - 1);
    // After 100 additions the position is back at 0, and the next add overwrites the oldest entry.
    c.CPPos = (c.CPPos + 1) % DATACACHE_NUM_CP_REGS;
    if (c.CPCount < DATACACHE_NUM_CP_REGS)
        c.CPCount++;
    return 0;
}

int DATACACHE_FindCPReg(const char* name, U64* value)
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    if (!c.RegsInit || !name)
        return DATACACHE_STATE_INVALID;
    const U32 h = DATACACHE_HashName(name);
    for (U32 i = 0; i < c.CPCount; i++) {
        const CP_ENTRY& e = c.CP[i];
        // The name comparison stops at the 127 characters that a slot can hold, so a longer name
        // still matches its stored part; its full hash must match too.
        if (e.Hash != h || strncmp(e.Name, name, sizeof(e.Name) - 1) != 0)
            continue;
        if (value && e.State != DATACACHE_STATE_PENDING && e.State != DATACACHE_STATE_INVALID)
            *value = e.Value;
        return e.State;
    }
    return DATACACHE_STATE_INVALID;
}

U32 DATACACHE_GetNumCPRegs()
{
    CACHE& c = Cache();
    std::lock_guard lock(c.Mutex);
    return c.CPCount;
}
