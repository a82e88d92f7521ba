/*
 * Keeps the process-wide state for the loaded core plugin and answers address, register, symbol
 * and text queries from it. Init loads the plugin, publishes and checks its static info, sizes the
 * register buffers and frame table, and attaches the open program; Exit undoes this and unloads
 * the plugin last. Attaching a program builds the sorted marker table, and AnalyzeProgram walks
 * the runs between markers to fill the instruction cache through AnalyzeAdd. Later queries use the
 * cache and markers first, then fall back to the plugin. The state sits in one MODULE behind a
 * recursive mutex, and helpers ending in Locked expect the caller to hold it.
 */
#include "device/coremodule.h"

#include "device/coreplugin.h"
#include "device/datacache.h"
#include "device/devicehooks.h"
#include "foundation/sysvars.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

enum
{
    INST_PAGE_RECORDS = 32768, // one per halfword of a 64 KiB page
};

// Owns a copy of one block's bytes, so the caller's buffer may go after SetProgramImage. Lookups
// go by RunAddr.
struct IMAGE_BLOCK
{
    U64 LoadAddr;
    U64 RunAddr;
    U32 Size;
    std::unique_ptr<U8[]> Data;
};

// Name is the pointer from the program's symbol, not a copy, so markers must not outlive the
// attached program. No end is stored: a marker runs to the next one's address, or to SymEnd for
// the last.
struct MARKER
{
    U64 Addr;
    U32 SymIndex;
    U8 Kind;
    const char* Name;
};

// Memo of marker lookups for one program segment. Entries are positions in MODULE::Markers, so
// both tables have to be rebuilt together.
struct SEG_CACHE
{
    U64 VAddr;
    U32 Size;
    std::vector<I32> Marker; // per byte: covering marker, -1 not looked up yet
};

// Regs carries raw pointers into the three vectors below. Resizing a vector, or copying Regs from
// one cell to another, would leave those pointers aimed at the wrong storage.
struct FRAME_CELL
{
    CORE_FRAME_REGS Regs{};
    std::vector<U64> Values;
    std::vector<U8> States;
    std::vector<CORE_LOC> SaveLocs;
};

// Usable values for when no plugin is loaded. InstAlign must not be zero, because the address
// loops step by it; with alignment 2 and a maximum length of 1, the neighbour searches end without
// a single try.
CORE_STATIC_INFO DefaultStaticInfo()
{
    CORE_STATIC_INFO info;
    memset(&info, 0, sizeof(info));
    info.InstAlign = 2;
    info.MinInstLen = 1;
    info.MaxInstLen = 1;
    return info;
}

struct MODULE
{
    // Recursive because locked code calls functions that lock again, such as GetItemSize calling
    // GetDataItemSize, or Init calling Exit.
    std::recursive_mutex Mutex;
    bool Initialized = false;
    CORE_PLUGIN_INIT Init{};
    CORE_STATIC_INFO Info = DefaultStaticInfo();
    ICoreSymbols* Symbols = nullptr;

    // Program image.
    std::vector<IMAGE_BLOCK> Image;
    // No image is stored as an inverted range, so the first block's min and max simply take over
    // its own bounds.
    U64 LowLoad = ~0ull, HighLoad = 0, LowRun = ~0ull, HighRun = 0;

    // Registers.
    std::vector<U32> RegIndexList;
    std::vector<U64> RegValues, RegValues2;
    std::vector<U8> RegStatus, RegStatus2;
    std::vector<CORE_LOC> RegSaveLocs;

    // Frame register table.
    U32 FrameRows = 0, FrameCols = 0, FrameRegs = 0;
    // Row by row, FrameRows * FrameCols entries; an entry stays null until CellLocked is asked to
    // create it.
    std::vector<std::unique_ptr<FRAME_CELL>> Cells;
    I32 CurRow = -1, CurCol = -1;

    // Instruction cache.
    std::unique_ptr<std::unique_ptr<CORE_INST_INFO[]>[]> InstPages;

    // Markers.
    ICoreProgram* Program = nullptr;
    std::vector<MARKER> Markers;
    // Indexed by the program's symbol index; gives the position in Markers, or -1 for a symbol
    // that is no marker.
    std::vector<I32> SymToMarker;
    std::vector<SEG_CACHE> SegCaches;
    U64 SymEnd = 0;
    U32 ProgDataEndian = 0, ProgCoreEndian = 0;
    // All ones means no view address is set, which leaves LimitToMarker's result unchanged.
    U64 DisasmViewAddr = ~0ull;
};

MODULE& M()
{
    static MODULE* m = new MODULE; // lives to the end of the process
    return *m;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Uses the remainder, so align need not be a power of two: 0x8003 with align 2 gives 0x8002. Zero
// align returns v unchanged instead of dividing by zero.
U64 AlignDown(U64 v, U32 align) { return align ? v - v % align : v; }

// Drops everything derived from the program in one go, since the marker names and cached positions
// mean nothing without it. The program image and the instruction cache are kept.
void DetachLocked(MODULE& m)
{
    m.Program = nullptr;
    m.Markers.clear();
    m.SymToMarker.clear();
    m.SegCaches.clear();
    m.SymEnd = 0;
}

void FreeInstCacheLocked(MODULE& m) { m.InstPages.reset(); }

// Two-level lookup: 0x08001234 selects page 0x0800 and slot 0x1234 >> 1 = 0x091A. Bit 0 is lost,
// so 0x08001235 finds the same record. A non-null result may still be an unfilled slot, so callers
// must test Len. The pointer holds only while the lock is held, as the pages can be freed
// afterwards.
const CORE_INST_INFO* CachedRecordLocked(MODULE& m, U64 addr)
{
    if (addr > 0xFFFFFFFFull || !m.InstPages)
        return nullptr;
    const auto& page = m.InstPages[addr >> 16];
    if (!page)
        return nullptr;
    return &page[(addr & 0xFFFF) >> 1];
}

// Creates the directory and the page on first use. If either allocation fails the address just
// stays uncached, and readers see it as unknown.
void StoreRecordLocked(MODULE& m, U64 addr, const CORE_INST_INFO& info)
{
    if (addr > 0xFFFFFFFFull)
        return;
    if (!m.InstPages) {
        m.InstPages.reset(new (std::nothrow) std::unique_ptr<CORE_INST_INFO[]>[0x10000]);
        if (!m.InstPages)
            return;
    }
    auto& page = m.InstPages[addr >> 16];
    if (!page) {
        // The trailing parentheses zero the page, which is what gives unfilled slots Len 0, the
        // sign for no instruction here.
        page.reset(new (std::nothrow) CORE_INST_INFO[INST_PAGE_RECORDS]());
        if (!page)
            return;
    }
    page[(addr & 0xFFFF) >> 1] = info;
}

// Answers only for addresses inside an attached segment's file data. The first lookup of an
// address does a binary search and later ones read the memo.
I32 FindCodeMarkerLocked(MODULE& m, U64 addr)
{
    if (m.Markers.empty())
        return -1;
    for (SEG_CACHE& seg : m.SegCaches) {
        if (seg.VAddr > addr || seg.VAddr + seg.Size <= addr)
            continue;
        I32& entry = seg.Marker[addr - seg.VAddr];
        if (entry != -1)
            return entry;
        // Greatest marker address at or below addr.
        auto it = std::upper_bound(m.Markers.begin(), m.Markers.end(), addr,
                                   [](U64 a, const MARKER& mk) { return a < mk.Addr; });
        // Every marker lies above addr. The entry stays -1, so this case is searched again next
        // time.
        if (it == m.Markers.begin())
            return -1;
        // The iterator is one past the wanted marker: with markers at 0x100 and 0x120, address
        // 0x110 yields index 1, so the answer is 0. Of several markers at one address the last one
        // wins.
        entry = static_cast<I32>(it - m.Markers.begin() - 1);
        return entry;
    }
    return -1;
}

U64 MarkerEndLocked(MODULE& m, I32 pos)
{
    return static_cast<size_t>(pos) + 1 < m.Markers.size() ? m.Markers[pos + 1].Addr : m.SymEnd;
}

bool InDataMarkerLocked(MODULE& m, U64 addr)
{
    const I32 pos = FindCodeMarkerLocked(m, addr);
    return pos >= 0 && m.Markers[pos].Kind == CORE_MARKER_DATA;
}

// Valid cached instruction outside data markers.
bool IsInstAddrLocked(MODULE& m, U64 addr)
{
    const CORE_INST_INFO* rec = CachedRecordLocked(m, addr);
    return rec && rec->Len > 0 && !InDataMarkerLocked(m, addr);
}

// The whole range must lie in one block; a range that runs across two adjoining blocks is not
// found. The last test rejects a range whose end wraps past the top of the address space. The
// pointer refers to the block's own storage, so use it under the lock.
const U8* FindImageLocked(MODULE& m, U64 addr, U32 length)
{
    for (const IMAGE_BLOCK& b : m.Image)
        if (addr >= b.RunAddr && addr + length <= b.RunAddr + b.Size && addr + length >= addr)
            return b.Data.get() + (addr - b.RunAddr);
    return nullptr;
}

// Takes no lock itself, so callers can keep the plugin call outside the mutex. A missing plugin or
// callback gives -1, like a failed decode.
int CallAnalyze(U64 addr, CORE_INST_INFO* info, U32 align)
{
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    if (!api || !api->pfAnalyzeInst)
        return -1;
    return api->pfAnalyzeInst(addr, info, align);
}

// A record for addr: from the cache, else from the plugin. False when neither gives one.
bool RecordFor(U64 addr, CORE_INST_INFO* info)
{
    if (Core::GetCachedInstInfo(info, addr) == 0)
        return true;
    // The plugin's answer is not put in the cache; AnalyzeAdd is what fills it.
    return CallAnalyze(addr, info, Core::GetStaticInfo().InstAlign) == 0 && info->Len > 0;
}

int ReadStaticInfo(CORE_STATIC_INFO* info)
{
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    if (!api || !api->pfGetStaticInfo || api->pfGetStaticInfo(info, sizeof(*info)) != 0) {
        Core::Message("Error reading static core information from plugin", 0);
        return -1;
    }
    return 0;
}

// Sizes all register arrays to NumRegs, with every status starting as invalid. Running out of
// memory becomes -1 instead of an exception leaving Init.
int AllocRegBuffers(MODULE& m)
{
    const U32 n = m.Info.NumRegs;
    try {
        m.RegIndexList.assign(n, 0);
        m.RegValues.assign(n, 0);
        m.RegValues2.assign(n, 0);
        m.RegStatus.assign(n, DATACACHE_STATE_INVALID);
        m.RegStatus2.assign(n, DATACACHE_STATE_INVALID);
        m.RegSaveLocs.assign(n, CORE_LOC{});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

} // namespace

namespace Core {

// The pointer is kept, not owned. The next Init or AttachProgram picks it up.
void SetSymbols(ICoreSymbols* symbols)
{
    Lock lock(M().Mutex);
    M().Symbols = symbols;
}

bool IsInitialized()
{
    Lock lock(M().Mutex);
    return M().Initialized;
}

CORE_STATIC_INFO GetStaticInfo()
{
    Lock lock(M().Mutex);
    return M().Info;
}

CORE_PLUGIN_INIT GetInitRecord()
{
    Lock lock(M().Mutex);
    return M().Init;
}

const CORE_PLUGIN_API* API() { return CORE_GetPluginAPI(); }

void Message(const char* text, int level)
{
    const CORE_DEBUGGER_API* host = CORE_GetDebuggerAPI();
    if (host && host->pfMessage)
        host->pfMessage(text, level);
}

// Reports only the first failed test. The zero test on NumRegs comes before the index tests that
// compare against it. Messages worded as warnings fail the check too.
int CheckStaticInfo()
{
    const CORE_STATIC_INFO i = GetStaticInfo();
    const char* failure = nullptr;
    if (i.MinInstLen == 0 || i.MinInstLen > i.MaxInstLen)
        failure = "invalid minimum instruction length.";
    else if (i.MaxMnemonicLen == 0)
        failure = "invalid maximum mnemonic length";
    else if (i.InstAlign == 0)
        failure = "invalid instruction alignment";
    else if (i.NumRegs == 0)
        failure = "invalid register count";
    else if (i.RegSize == 0)
        failure = "invalid register size";
    else if (i.RegSize > 8)
        failure = "Warning: register sizes > 64 bit are not yet supported";
    else if (i.SPSize > 8)
        failure = "Error: SP register is larger than 64 bit. This is not supported. Check core plugin compatibility.";
    else if (i.PCSize > 8)
        failure = "Warning: PC register is larger than 64 bit. This is not yet supported";
    else if (i.SPReg >= i.NumRegs)
        failure = "invalid SP register index";
    else if (i.PCReg >= i.NumRegs)
        failure = "invalid PC register index";
    else if (i.LRReg >= i.NumRegs)
        failure = "invalid LR register index";
    else if (i.CFAReg >= i.NumRegs)
        failure = "invalid CFA register index";
    else if (i.MaxUnwindReg >= i.NumRegs)
        failure = "invalid maximum unwindable register index";
    if (!failure)
        return 0;
    Message(failure, 0);
    return -1;
}

// Publishes the static info before checking it, because CheckStaticInfo reads the shared copy.
// Failures after the plugin has loaded go through Exit, which also copes with a half-finished
// setup.
int Init(const CORE_PLUGIN_INIT* init)
{
    if (!init)
        return -1;
    // A second Init starts from a clean slate: the old plugin is unloaded before the new one is
    // loaded.
    if (IsInitialized())
        Exit();
    {
        Lock lock(M().Mutex);
        M().Init = *init;
    }
    if (CORE_Load(init) != 0)
        return -1;
    CORE_STATIC_INFO info;
    if (ReadStaticInfo(&info) != 0) {
        Exit();
        return -1;
    }
    {
        Lock lock(M().Mutex);
        M().Info = info;
    }
    if (CheckStaticInfo() != 0) {
        Exit();
        return -1;
    }
    {
        Lock lock(M().Mutex);
        if (AllocRegBuffers(M()) != 0) {
            // Exit locks again here while the mutex is already held, which needs the recursive
            // mutex.
            Exit();
            return -1;
        }
    }
    ICoreSymbols* symbols;
    {
        Lock lock(M().Mutex);
        symbols = M().Symbols;
    }
    // The symbols pointer was copied out under the lock so that GetOpenProgram runs without it.
    // Having no open program is no error for Init, so the result is ignored.
    AttachProgram(symbols ? symbols->GetOpenProgram() : nullptr);
    const U32 depth = static_cast<U32>(SysVars::GetValueByIndex(PREF_CALLSTACK_DEPTH_LIMIT));
    // MaxUnwindReg is an index, hence the + 1: a highest register of 15 needs 16 entries per cell.
    // A depth limit of 0 still gets one frame.
    InitFrameRegTable(std::max<U32>(depth, 1), info.MaxUnwindReg + 1);
    DATACACHE_InitRegs(info.NumCacheRegs);
    DeviceHooks::SetCorePlugin(CORE_GetPluginAPI(), &info);
    Lock lock(M().Mutex);
    // Set last, so AnalyzeAdd refuses to run until the tables and device hooks are in place.
    M().Initialized = true;
    return 0;
}

// Drops what was read or decoded, but keeps the markers and the program image.
void ClearAnalysisCaches()
{
    DATACACHE_InvalidateAll();
    DATACACHE_InvalidateRegs();
    Lock lock(M().Mutex);
    FreeInstCacheLocked(M());
}

// Takes new settings without unloading the plugin. init must not be null. The caches go first
// because their records were decoded under the previous settings, and the device hooks get the new
// info only once it passes the check.
int ApplyReconfiguration(const CORE_PLUGIN_INIT* init)
{
    {
        Lock lock(M().Mutex);
        M().Init = *init;
    }
    ClearAnalysisCaches();
    CORE_STATIC_INFO info;
    if (ReadStaticInfo(&info) != 0)
        return -1;
    {
        Lock lock(M().Mutex);
        M().Info = info;
    }
    if (CheckStaticInfo() != 0)
        return -1;
    DeviceHooks::SetCorePlugin(CORE_GetPluginAPI(), &info);
    return 0;
}

int Exit()
{
    {
        Lock lock(M().Mutex);
        MODULE& m = M();
        // Defaults rather than zeros, so address arithmetic keeps a nonzero alignment after the
        // plugin is gone.
        m.Info = DefaultStaticInfo();
        memset(&m.Init, 0, sizeof(m.Init));
    }
    ClearAnalysisCaches();
    {
        Lock lock(M().Mutex);
        MODULE& m = M();
        m.RegIndexList.clear();
        m.RegValues.clear();
        m.RegValues2.clear();
        m.RegStatus.clear();
        m.RegStatus2.clear();
        m.RegSaveLocs.clear();
        // The image and the symbols pointer are left in place; only the program and its markers
        // are detached.
        DetachLocked(m);
        m.Initialized = false;
    }
    DATACACHE_ReleaseRegs();
    FreeFrameRegTable();
    // The device stops calling into the plugin before its library goes away.
    DeviceHooks::SetCorePlugin(nullptr, nullptr);
    DeviceHooks::SetRegIndexList({});
    CORE_Unload();
    return 0;
}

// ---- program image ----

int SetProgramImage(U32 count, const CORE_IMAGE_BLOCK_IN* blocks)
{
    // Tested before anything is cleared, so a rejected call leaves the previous image as it was.
    if (count == 0 || !blocks)
        return -1;
    Lock lock(M().Mutex);
    MODULE& m = M();
    m.Image.clear();
    m.LowLoad = ~0ull, m.HighLoad = 0, m.LowRun = ~0ull, m.HighRun = 0;
    for (U32 i = 0; i < count; i++) {
        const CORE_IMAGE_BLOCK_IN& in = blocks[i];
        // Blocks without data, and below those whose copy cannot be allocated, are left out; the
        // bounds cover only the stored blocks.
        if (in.Size == 0 || !in.Data)
            continue;
        IMAGE_BLOCK b{in.LoadAddr, in.RunAddr, in.Size, std::unique_ptr<U8[]>(new (std::nothrow) U8[in.Size])};
        if (!b.Data)
            continue;
        memcpy(b.Data.get(), in.Data, in.Size);
        m.LowLoad = std::min(m.LowLoad, in.LoadAddr);
        // The high bounds are exclusive: a block at 0x1000 of size 0x100 gives 0x1100.
        m.HighLoad = std::max(m.HighLoad, in.LoadAddr + in.Size);
        m.LowRun = std::min(m.LowRun, in.RunAddr);
        m.HighRun = std::max(m.HighRun, in.RunAddr + in.Size);
        m.Image.push_back(std::move(b));
    }
    return 0;
}

void ClearProgramImage()
{
    Lock lock(M().Mutex);
    M().Image.clear();
    M().LowLoad = ~0ull, M().HighLoad = 0, M().LowRun = ~0ull, M().HighRun = 0;
}

bool HasImageData(U64 addr, U32 length)
{
    Lock lock(M().Mutex);
    return FindImageLocked(M(), addr, length) != nullptr;
}

// All or nothing, by run address: returns length when the full range is in one block, otherwise
// -1. Zero length returns 0 before buffer is looked at.
int ReadImageMem(U64 addr, U32 length, void* buffer)
{
    if (length == 0)
        return 0;
    if (!buffer)
        return -1;
    Lock lock(M().Mutex);
    const U8* p = FindImageLocked(M(), addr, length);
    if (!p)
        return -1;
    memcpy(buffer, p, length);
    return static_cast<int>(length);
}

int ReadImageValue(U64 addr, U32 size, U64* value)
{
    if (!value || (size != 1 && size != 2 && size != 4 && size != 8))
        return -1;
    U8 b[8];
    if (ReadImageMem(addr, size, b) != static_cast<int>(size))
        return -1;
    bool big;
    {
        Lock lock(M().Mutex);
        big = M().ProgCoreEndian == 1;
    }
    U64 v = 0;
    // Builds the value from its most significant byte down. For the two bytes 12 34, big-endian
    // adds 0x12 << 8 and 0x34 to give 0x1234; little-endian takes the last byte first and gives
    // 0x3412.
    for (U32 i = 0; i < size; i++)
        v |= static_cast<U64>(b[big ? i : size - 1 - i]) << (8 * (size - 1 - i));
    *value = v;
    return 0;
}

// Returns all ones when no block is stored; GetLowestRunAddr does the same.
U64 GetLowestLoadAddr()
{
    Lock lock(M().Mutex);
    return M().LowLoad;
}

U64 GetLowestRunAddr()
{
    Lock lock(M().Mutex);
    return M().LowRun;
}

// ---- registers ----

int BuildRegIndexList(U32 n)
{
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    std::vector<U32> list;
    // Registers the plugin maps to a negative index are dropped and the list closes up, so a
    // position is not a register number: mappings 5, -1, 7, 8 give 5, 7, 8.
    if (api && api->pfMapReg)
        for (U32 r = 0; r < n; r++) {
            const int idx = api->pfMapReg(r);
            if (idx >= 0)
                list.push_back(static_cast<U32>(idx));
        }
    Lock lock(M().Mutex);
    MODULE& m = M();
    // RegIndexList keeps its NumRegs length, and entries beyond keep retain what they held. The
    // device gets only the kept part.
    const size_t keep = std::min(list.size(), m.RegIndexList.size());
    std::copy(list.begin(), list.begin() + keep, m.RegIndexList.begin());
    DeviceHooks::SetRegIndexList(std::vector<U32>(list.begin(), list.begin() + keep));
    return static_cast<int>(keep);
}

std::vector<U32> GetRegIndexList()
{
    Lock lock(M().Mutex);
    return M().RegIndexList;
}

void SetRegIndexList(const std::vector<U32>& indexes)
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    const size_t n = std::min(indexes.size(), m.RegIndexList.size());
    std::copy(indexes.begin(), indexes.begin() + n, m.RegIndexList.begin());
    DeviceHooks::SetRegIndexList(std::vector<U32>(indexes.begin(), indexes.begin() + n));
}

int ReadCoreRegs(U32 count, U32 valueBytes, void* values, U8* status)
{
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    if (!api || !api->pfReadRegs || !api->pfMapReg || count == 0 || !values || !status)
        return -1;
    // Keeps the request within the plugin's register file; with no registers count becomes 0 and
    // the loops below do nothing.
    count = std::min(count, GetStaticInfo().NumRegs);
    // Map the first count registers; unmapped ones answer status 1 and value 0.
    std::vector<U32> idx;
    // Position of each register in the compact request, or -1 if unmapped. Mappings 5, -1, 7 give
    // slots 0, -1, 1 and a request for 5 and 7.
    std::vector<int> slot(count, -1);
    for (U32 r = 0; r < count; r++) {
        const int i = api->pfMapReg(r);
        if (i >= 0) {
            slot[r] = static_cast<int>(idx.size());
            idx.push_back(static_cast<U32>(i));
        }
    }
    std::vector<U64> v(std::max<size_t>(idx.size(), 1));
    // Status starts at 1, so an entry the plugin leaves alone reads the same as an unmapped
    // register.
    std::vector<U8> s(std::max<size_t>(idx.size(), 1), 1);
    int result = 0;
    if (!idx.empty())
        result = api->pfReadRegs(static_cast<U32>(idx.size()), idx.data(), static_cast<U32>(idx.size() * 8), 0,
                                 v.data(), s.data());
    // The output buffer is split evenly: 16 bytes for 4 registers gives 4 each, taken from the
    // start of the 64-bit value. At most 8 bytes per entry are written, so wider entries keep
    // their remaining bytes. The zero test avoids a division by zero.
    const U32 each = count ? valueBytes / count : 0;
    const U32 copy = std::min<U32>(each, 8);
    for (U32 r = 0; r < count; r++) {
        const U64 value = slot[r] >= 0 ? v[slot[r]] : 0;
        status[r] = slot[r] >= 0 ? s[slot[r]] : 1;
        memcpy(static_cast<U8*>(values) + r * each, &value, copy);
    }
    return result;
}

// ---- frame register table ----

int InitFrameRegTable(U32 frames, U32 registers)
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    // Destroys all cells, so pointers handed out by GetFrameRegCell or GetCurrentFrameCell are no
    // longer valid.
    m.Cells.clear();
    m.FrameRows = 2;
    m.FrameCols = std::max<U32>(frames, 1);
    m.FrameRegs = registers;
    // Fills the table with null entries; a cell's memory is spent only when the cell is first
    // created.
    m.Cells.resize(static_cast<size_t>(m.FrameRows) * m.FrameCols);
    m.CurRow = m.CurCol = -1;
    return 0;
}

void FreeFrameRegTable()
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    m.Cells.clear();
    // With zero rows and columns, CellLocked refuses every index until the table is set up again.
    m.FrameRows = m.FrameCols = m.FrameRegs = 0;
    m.CurRow = m.CurCol = -1;
}

// Returns null for an index outside the table, and also for an untouched cell when create is
// false. With 64 columns, row 1 column 3 is entry 67.
static FRAME_CELL* CellLocked(MODULE& m, U32 row, U32 col, bool create)
{
    if (row >= m.FrameRows || col >= m.FrameCols)
        return nullptr;
    auto& c = m.Cells[static_cast<size_t>(row) * m.FrameCols + col];
    if (!c && create) {
        c = std::make_unique<FRAME_CELL>();
        c->Values.assign(m.FrameRegs, 0);
        c->States.assign(m.FrameRegs, CORE_REG_STATE_INVALID);
        c->SaveLocs.assign(m.FrameRegs, CORE_LOC{});
        c->Regs.NumRegs = m.FrameRegs;
        c->Regs.RegSize = 8;
        // Taken after the vectors have their final size, since assigning a larger size could move
        // the storage.
        c->Regs.paValue = c->Values.data();
        c->Regs.paState = c->States.data();
        c->Regs.paSaveLoc = c->SaveLocs.data();
    }
    return c.get();
}

// Makes sure the cell exists; a cell already there keeps its contents.
int InitFrameRegCell(U32 row, U32 column)
{
    Lock lock(M().Mutex);
    return CellLocked(M(), row, column, true) ? 0 : -1;
}

// Works through the pointers in the given cell without looking it up in the table, so all three
// arrays must hold NumRegs entries. It clears save locations too and marks registers invalid.
int ResetFrameRegCell(CORE_FRAME_REGS* cell)
{
    if (!cell)
        return -1;
    Lock lock(M().Mutex);
    for (U32 i = 0; i < cell->NumRegs; i++) {
        cell->paValue[i] = 0;
        cell->paState[i] = CORE_REG_STATE_INVALID;
        cell->paSaveLoc[i] = CORE_LOC{};
    }
    return 0;
}

// Unlike ResetFrameRegCell, this marks registers as unknown rather than invalid and leaves their
// save locations alone.
int InvalidateFrameRegCell(U32 row, U32 column)
{
    Lock lock(M().Mutex);
    FRAME_CELL* c = CellLocked(M(), row, column, true);
    if (!c)
        return -1;
    std::fill(c->Values.begin(), c->Values.end(), 0);
    std::fill(c->States.begin(), c->States.end(), U8(CORE_REG_STATE_UNKNOWN));
    return 0;
}

int SetFrameRegValue(U32 row, U32 column, U32 reg, U64 value, U8 state)
{
    Lock lock(M().Mutex);
    FRAME_CELL* c = CellLocked(M(), row, column, true);
    if (!c || reg >= c->Values.size())
        return -1;
    c->Values[reg] = value;
    c->States[reg] = state;
    return 0;
}

// Source cells that were never created are skipped, so the matching destination cells keep their
// old contents.
int CopyFrameRegCells(U32 count, U32 srcRow, U32 dstRow)
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    if (srcRow >= m.FrameRows || dstRow >= m.FrameRows || count > m.FrameCols)
        return -1;
    for (U32 col = 0; col < count; col++) {
        FRAME_CELL* s = CellLocked(m, srcRow, col, false);
        if (!s)
            continue;
        FRAME_CELL* d = CellLocked(m, dstRow, col, true);
        const U32 n = std::min(s->Regs.NumRegs, d->Regs.NumRegs);
        std::copy_n(s->Values.begin(), n, d->Values.begin());
        std::copy_n(s->States.begin(), n, d->States.begin());
        std::copy_n(s->SaveLocs.begin(), n, d->SaveLocs.begin());
        // Copied field by field: assigning Regs as a whole would point the destination at the
        // source cell's arrays.
        d->Regs.FuncStart = s->Regs.FuncStart;
        d->Regs.FuncEnd = s->Regs.FuncEnd;
    }
    return 0;
}

// Never creates a cell, so an untouched one gives null. The pointer stays good until the table is
// set up again or freed, but the lock does not cover its use by the caller.
CORE_FRAME_REGS* GetFrameRegCell(U32 row, U32 column)
{
    Lock lock(M().Mutex);
    FRAME_CELL* c = CellLocked(M(), row, column, false);
    return c ? &c->Regs : nullptr;
}

int SetCurrentFrameCell(U32 row, U32 column)
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    // Creates the cell, so that GetCurrentFrameCell, which does not create, finds it.
    if (!CellLocked(m, row, column, true))
        return -1;
    m.CurRow = static_cast<I32>(row);
    m.CurCol = static_cast<I32>(column);
    return 0;
}

void ClearCurrentFrameCell()
{
    Lock lock(M().Mutex);
    M().CurRow = M().CurCol = -1;
}

CORE_FRAME_REGS* GetCurrentFrameCell()
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    if (m.CurRow < 0 || m.CurCol < 0)
        return nullptr;
    FRAME_CELL* c = CellLocked(m, static_cast<U32>(m.CurRow), static_cast<U32>(m.CurCol), false);
    return c ? &c->Regs : nullptr;
}

// ---- program attachment and markers ----

int AttachProgram(ICoreProgram* program)
{
    ICoreSymbols* symbols;
    CORE_STATIC_INFO info;
    {
        Lock lock(M().Mutex);
        // Detaching comes first, so passing a null program serves as a detach, even though the
        // call then returns -1.
        DetachLocked(M());
        symbols = M().Symbols;
        info = M().Info;
    }
    // Done before the null test, so the symbols object learns the alignment and stack register
    // even without a program.
    if (symbols) {
        symbols->SetInstAlign(info.InstAlign);
        symbols->SetStackPointerReg(info.SPReg);
    }
    if (!program)
        return -1;

    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    U32 dataEndian = 0, coreEndian = 0;
    if (api && api->pfGetByteOrder && program->Header())
        api->pfGetByteOrder(CORE_ELF_HEADER_SIZE, program->Header(), &dataEndian, &coreEndian);

    // Marker collection calls the plugin, so it runs before the table is published under the lock.
    std::vector<MARKER> markers;
    const U32 numSyms = program->NumSyms();
    char prefix[8] = "";
    const bool havePrefix = api && api->pfGetMarkerPrefix && api->pfGetMarkerPrefix(prefix, sizeof(prefix)) != 0;
    // Ends the prefix within its 8 bytes whatever the plugin wrote, so strlen cannot run past the
    // buffer.
    prefix[sizeof(prefix) - 1] = 0;
    if (havePrefix) {
        const size_t plen = strlen(prefix);
        for (U32 i = 0; i < numSyms; i++) {
            CORE_PROG_SYM sym;
            if (!program->GetSym(i, &sym) || sym.Type != 0 || sym.Bind != 0 || !sym.Name)
                continue;
            // A symbol tied to a section passes only if that section has flag 0x4, the same flag
            // AnalyzeProgram asks for; section index 0 skips the test.
            if (sym.Shndx != 0) {
                CORE_PROG_SECTION sec;
                if (!program->GetSection(sym.Shndx, &sec) || !(sec.Flags & 0x4))
                    continue;
            }
            if (strncmp(sym.Name, prefix, plen) != 0)
                continue;
            // Counts as code unless the plugin classifies it otherwise; a nonzero result from the
            // classifier drops the symbol.
            CORE_MARKER_INFO mi{CORE_MARKER_CODE, 0};
            if (api->pfClassifyMarker && api->pfClassifyMarker(sym.Name, &mi, nullptr, 0) != 0)
                continue;
            markers.push_back(MARKER{sym.Value, i, mi.Kind, sym.Name});
        }
    }
    // FindCodeMarkerLocked does a binary search and needs address order. The sort is stable, so
    // markers at one address stay in symbol order and the highest symbol index wins.
    std::stable_sort(markers.begin(), markers.end(), [](const MARKER& a, const MARKER& b) { return a.Addr < b.Addr; });

    Lock lock(M().Mutex);
    MODULE& m = M();
    m.Markers = std::move(markers);
    m.SymToMarker.assign(numSyms, -1);
    // Filled after sorting, because only then are the positions final.
    for (size_t p = 0; p < m.Markers.size(); p++)
        m.SymToMarker[m.Markers[p].SymIndex] = static_cast<I32>(p);
    const U32 numSegs = program->NumSegments();
    for (U32 s = 0; s < numSegs; s++) {
        CORE_PROG_SEGMENT seg;
        if (!program->GetSegment(s, &seg))
            continue;
        // Covers only the bytes present in the file; addresses in the rest of a segment find no
        // marker. The memo takes four bytes per file byte, so 64 KiB of segment costs 256 KiB.
        m.SegCaches.push_back(SEG_CACHE{seg.VAddr, seg.FileSize, std::vector<I32>(seg.FileSize, -1)});
    }
    m.SymEnd = program->SymExtentEnd();
    m.ProgDataEndian = dataEndian;
    m.ProgCoreEndian = coreEndian;
    m.Program = program;
    return 0;
}

ICoreProgram* GetAttachedProgram()
{
    Lock lock(M().Mutex);
    return M().Program;
}

I32 FindCodeMarker(U64 addr)
{
    Lock lock(M().Mutex);
    return FindCodeMarkerLocked(M(), addr);
}

// Each output pointer may be null. On false nothing is written.
bool GetMarker(I32 pos, U64* addr, U32* symIndex, U8* kind, const char** name, U64* next)
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    if (pos < 0 || static_cast<size_t>(pos) >= m.Markers.size())
        return false;
    const MARKER& mk = m.Markers[pos];
    if (addr)
        *addr = mk.Addr;
    if (symIndex)
        *symIndex = mk.SymIndex;
    if (kind)
        *kind = mk.Kind;
    if (name)
        *name = mk.Name;
    if (next)
        *next = MarkerEndLocked(m, pos);
    return true;
}

// Zero means the address is not in data. Otherwise the item stops at the marker's end: with the
// end at 0x106 and a maximum of 4, address 0x104 gives 2.
U32 GetDataItemSize(U64 addr)
{
    Lock lock(M().Mutex);
    MODULE& m = M();
    const I32 pos = FindCodeMarkerLocked(m, addr);
    if (pos < 0 || m.Markers[pos].Kind != CORE_MARKER_DATA)
        return 0;
    const U64 end = MarkerEndLocked(m, pos);
    if (end <= addr)
        return 0;
    return static_cast<U32>(std::min<U64>(end - addr, m.Info.MaxDataItemSize));
}

U32 GetItemSize(U64 addr)
{
    {
        Lock lock(M().Mutex);
        const I32 pos = FindCodeMarkerLocked(M(), addr);
        if (pos >= 0 && M().Markers[pos].Kind == CORE_MARKER_DATA)
            return GetDataItemSize(addr);
    }
    // Called after the lock is released, since GetInstLength may go on to call the plugin.
    return GetInstLength(addr);
}

bool IsSameInstAddr(U64 a, U64 b)
{
    const U32 align = GetStaticInfo().InstAlign;
    return AlignDown(a, align) == AlignDown(b, align);
}

// Kinds 2 and 13 search functions, 1 and 0 search those symbol types, and -1 tries functions, then
// 1, then 0. Returns the symbol index or -1; the name points at the program's own string, and end
// is exclusive.
I64 GetSymbolAtAddr(U64 addr, bool exact, int kind, const char** name, U64* start, U64* end)
{
    ICoreProgram* prog = GetAttachedProgram();
    if (!prog)
        return -1;
    I64 found = -1;
    if (kind == 2 || kind == 13 || kind == -1)
        found = prog->FindFuncSymIndexByAddr(addr);
    CORE_PROG_SYM sym;
    // Function values compare as instruction addresses: a Thumb pointer (bit 0 set) names its function.
    auto atAddr = [addr](const CORE_PROG_SYM& s) {
        return (s.Type == 2 || s.Type == 13) ? IsSameInstAddr(s.Value, addr) : s.Value == addr;
    };
    // Dropping a function that merely contains the address gives the searches below their chance
    // when kind is -1.
    if (found >= 0 && exact && (!prog->GetSym(static_cast<U32>(found), &sym) || !atAddr(sym)))
        found = -1;
    if (found < 0 && (kind == 1 || kind == -1))
        found = prog->FindSymAtAddr(addr, exact, 1);
    if (found < 0 && (kind == 0 || kind == -1))
        found = prog->FindSymAtAddr(addr, exact, 0);
    if (found < 0 || !prog->GetSym(static_cast<U32>(found), &sym))
        return -1;
    if (exact && !atAddr(sym))
        return -1;
    const char* n = sym.Name ? sym.Name : "";
    // Local labels and marker-like names are not offered as symbols, even where they match the
    // address exactly.
    if (strncmp(n, ".L", 2) == 0 || n[0] == '$' || n[0] == '?')
        return -1;
    if (name)
        *name = n;
    if (start)
        *start = sym.Value;
    if (end)
        *end = sym.Value + sym.Size;
    return found;
}

// Returns -1 if there is no program or the pointer cannot be read, and 0 if it was read but has no
// symbol; value is set in that second case. A relocation at addr is preferred to a search by
// value.
I64 GetPointerSymbol(U64 addr, bool exact, int kind, const char** name, U64* value, U64* end)
{
    ICoreProgram* prog = GetAttachedProgram();
    if (!prog)
        return -1;
    U64 ptr = 0;
    // The pointer is read at the plugin's maximum data item size, which has to be 1, 2, 4 or 8 for
    // ReadImageValue to accept it.
    const U32 size = GetStaticInfo().MaxDataItemSize;
    if (ReadImageValue(addr, size, &ptr) != 0)
        return -1;
    if (value)
        *value = ptr;
    auto sameValue = [](const CORE_PROG_SYM& s, U64 v) {
        if (s.Type == 2 || s.Type == 13)
            return IsSameInstAddr(s.Value, v);
        return s.Value == v;
    };
    const I64 rel = prog->GetRelocSymAtAddr(addr);
    CORE_PROG_SYM sym;
    if (rel >= 0 && prog->GetSym(static_cast<U32>(rel), &sym)) {
        // In exact mode the relocation counts only if the stored value still matches its symbol
        // and the symbol has a name; otherwise the search by value follows.
        if (!exact || (sameValue(sym, ptr) && sym.Name && sym.Name[0])) {
            if (name)
                *name = sym.Name ? sym.Name : "";
            if (end)
                *end = sym.Value + sym.Size;
            return rel;
        }
    }
    if (ptr == 0)
        return 0;
    const char* n = nullptr;
    U64 start = 0, e = 0;
    const I64 idx = GetSymbolAtAddr(ptr, exact, kind, &n, &start, &e);
    // The value must match the symbol's start even when exact is false, so a pointer into the
    // middle of an object yields 0.
    if (idx < 0 || !prog->GetSym(static_cast<U32>(idx), &sym) || !sameValue(sym, ptr))
        return 0;
    if (name)
        *name = n;
    if (end)
        *end = e;
    return idx;
}

void SetDisasmViewAddr(U64 addr)
{
    const U32 align = GetStaticInfo().InstAlign;
    Lock lock(M().Mutex);
    M().DisasmViewAddr = AlignDown(addr, align);
}

// Shortens a range so it stops at the next marker, a segment start or the disassembly view
// address. Four bytes at 0x100 with a marker at 0x102 become 2.
U32 LimitToMarker(U64 addr, U32 length)
{
    if (length == 0)
        return 0;
    Lock lock(M().Mutex);
    MODULE& m = M();
    U64 end = addr + length;
    const I32 pos = FindCodeMarkerLocked(m, addr);
    if (pos >= 0) {
        const U64 next = MarkerEndLocked(m, pos);
        if (next > addr && next < end)
            end = next;
    }
    for (const SEG_CACHE& seg : m.SegCaches)
        if (seg.VAddr > addr && seg.VAddr < end) {
            end = seg.VAddr;
            break;
        }
    // An item that straddles the view address is cut there, so the next item can begin exactly at
    // it.
    if (m.DisasmViewAddr > addr && m.DisasmViewAddr < end)
        end = m.DisasmViewAddr;
    return static_cast<U32>(end - addr);
}

// ---- instructions ----

U32 AnalyzeAdd(U64 start, U64 end, const U8* programBytes)
{
    if (!IsInitialized()) {
        Message("Failed to analyze instruction byte stream: module not initialized", 1);
        return 0;
    }
    if (start >= end) {
        Message("Invalid address range input to function Core::AnalyzeAdd", 1);
        return 0;
    }
    // Null means the range has no file bytes and adds nothing. Otherwise the pointer only permits
    // the run: the plugin is asked by address.
    if (!programBytes)
        return 0;
    // The cache directory covers 32-bit addresses only, so larger ones could not be stored.
    if (start >= 0xFFFFFFFFull || end >= 0xFFFFFFFFull) {
        Message("Cannot add to instruction cache outside 32-bit address range", 1);
        return 0;
    }
    const U32 align = GetStaticInfo().InstAlign;
    U32 sum = 0;
    for (U64 a = AlignDown(start, align); a < end;) {
        CORE_INST_INFO info{};
        if (CallAnalyze(a, &info, align) != 0) {
            a += align;
            continue;
        }
        {
            // Locked only for the store, so other threads can use the module while the plugin
            // decodes. A record with Len 0 is stored as well, and lookups treat it as absent.
            Lock lock(M().Mutex);
            StoreRecordLocked(M(), a, info);
        }
        if (info.Len > 0)
            sum += static_cast<U32>(info.Len);
        // Moves on by at least one alignment unit: with align 2, a length of 4 advances 4, while 1
        // or 0 advances 2. Stepping over the whole instruction keeps its second half from being
        // recorded as a start.
        a += std::max<U64>(info.Len > 0 ? static_cast<U64>(info.Len) : 0, align);
    }
    return sum;
}

// Copies the record out, so the result stays good after the cache is cleared. info may be null to
// test for presence only.
int GetCachedInstInfo(CORE_INST_INFO* info, U64 addr)
{
    Lock lock(M().Mutex);
    const CORE_INST_INFO* rec = CachedRecordLocked(M(), addr);
    if (!rec || rec->Len <= 0)
        return -1;
    if (info)
        *info = *rec;
    return 0;
}

// A negative plugin result leaves info zeroed rather than partly filled. The fresh decode is not
// cached.
int AnalyzeInst(U64 addr, CORE_INST_INFO* info)
{
    if (!info)
        return -1;
    if (IsInitialized() && GetCachedInstInfo(info, addr) == 0)
        return 0;
    const int r = CallAnalyze(addr, info, GetStaticInfo().InstAlign);
    if (r < 0)
        memset(info, 0, sizeof(*info));
    return r;
}

bool IsInstAddr(U64 addr)
{
    Lock lock(M().Mutex);
    return IsInstAddrLocked(M(), addr);
}

// Tries the nearest candidate first: with align 2 and a maximum length of 4, address 0x108 tries
// 0x106, then 0x104. The d <= addr test stops the subtraction from wrapping. addr is passed by
// value, so out may point at the caller's own address variable.
int FindPrevInstAddr(U64 addr, U64* out)
{
    const CORE_STATIC_INFO i = GetStaticInfo();
    Lock lock(M().Mutex);
    for (U64 d = i.InstAlign; d <= i.MaxInstLen && d <= addr; d += i.InstAlign)
        if (IsInstAddrLocked(M(), addr - d)) {
            if (out)
                *out = addr - d;
            return 0;
        }
    return -1;
}

int FindNextInstAddr(U64 addr, U64* out)
{
    const CORE_STATIC_INFO i = GetStaticInfo();
    Lock lock(M().Mutex);
    for (U64 d = i.InstAlign; d <= i.MaxInstLen; d += i.InstAlign)
        if (IsInstAddrLocked(M(), addr + d)) {
            if (out)
                *out = addr + d;
            return 0;
        }
    return -1;
}

U8 GetInstLength(U64 addr)
{
    const CORE_STATIC_INFO i = GetStaticInfo();
    if (IsInstAddr(addr)) {
        CORE_INST_INFO info{};
        if (GetCachedInstInfo(&info, addr) == 0)
            return static_cast<U8>(info.Len);
        // The lock is released between the two lookups, so the record may be gone by now; the
        // plugin is then asked instead.
        return CallAnalyze(addr, &info, i.InstAlign) == 0 && info.Len > 0 ? static_cast<U8>(info.Len) : 0;
    }
    U64 next = 0;
    // Inside an instruction this gives the rest of it: halfway through a 4-byte one at 0x100,
    // address 0x102 sees the next start at 0x104 and returns 2. With no start in reach the minimum
    // length is used.
    if (FindNextInstAddr(addr, &next) == 0 && next > addr && next - addr <= i.MaxInstLen)
        return static_cast<U8>(next - addr);
    return static_cast<U8>(i.MinInstLen);
}

I64 GetITBlockStart(U64 addr)
{
    CORE_INST_INFO info{};
    if (!IsInstAddr(addr) || !RecordFor(addr, &info) || !(info.Flags & CORE_INST_FLAG_IT_BLOCK))
        return -1;
    // By the analysed instruction starts: a 32-bit instruction's second half and literal data are none.
    U64 at = addr;
    // An IT instruction governs at most four instructions, so four steps back must reach it. From
    // the third 2-byte instruction of a block whose IT is at 0x100, the walk goes 0x106, 0x104,
    // 0x102, 0x100.
    for (int k = 0; k < 4; ++k) {
        if (FindPrevInstAddr(at, &at) != 0 || !RecordFor(at, &info))
            return -1;
        if (info.Flags & CORE_INST_FLAG_IT)
            return I64(at);
        if (!(info.Flags & CORE_INST_FLAG_IT_BLOCK))
            return -1;
    }
    return -1;
}

// Looks only at known instruction starts; data and addresses never analysed are passed over, so a
// range with no records counts as straight. A call flagged as not falling through is accepted
// unless it is also flagged as a possible branch.
bool IsStraightLineRange(U64 start, U64 end)
{
    const U32 align = GetStaticInfo().InstAlign;
    for (U64 a = AlignDown(start, align); a < end; a += align) {
        if (!IsInstAddr(a))
            continue;
        CORE_INST_INFO info{};
        if (!RecordFor(a, &info))
            continue;
        if ((info.Flags & CORE_INST_FLAG_MAY_BRANCH) ||
            ((info.Flags & CORE_INST_FLAG_NO_FALLTHROUGH) && !(info.Flags & CORE_INST_FLAG_CALL)))
            return false;
    }
    return true;
}

// Splits each section with flag 0x4 into marker runs and analyses those that are not data. Returns
// the number of instruction bytes found, or the partial sum when stopped.
U32 AnalyzeProgram(const std::atomic<bool>* stop)
{
    ICoreProgram* prog = GetAttachedProgram();
    if (!prog)
        return 0;
    const U32 align = GetStaticInfo().InstAlign;
    U32 sum = 0;
    const U32 numSecs = prog->NumSections();
    for (U32 s = 0; s < numSecs; s++) {
        CORE_PROG_SECTION sec;
        if (!prog->GetSection(s, &sec) || !(sec.Flags & 0x4))
            continue;
        const U64 secEnd = sec.Addr + sec.Size;
        for (U64 pos = sec.Addr; pos < secEnd;) {
            // Checked once per run, so a run already handed to AnalyzeAdd is finished first.
            // Relaxed order is enough, as the flag guards no other data.
            if (stop && stop->load(std::memory_order_relaxed))
                return sum;
            const I32 mpos = FindCodeMarker(pos);
            U64 maddr = 0, next = 0;
            U32 symIndex = 0;
            U8 kind = 0;
            // With no usable marker at this position the rest of the section is skipped.
            if (mpos < 0 || !GetMarker(mpos, &maddr, &symIndex, &kind, nullptr, &next) || symIndex < 1)
                break;
            // Clips the run to the section: a marker covering 0x100 to 0x200 in a section starting
            // at 0x180 gives 0x180 to 0x200.
            const U64 from = std::max(maddr, sec.Addr);
            const U64 to = std::min(next, secEnd);
            bool indexed;
            {
                Lock lock(M().Mutex);
                indexed = symIndex < M().SymToMarker.size() && M().SymToMarker[symIndex] == mpos;
            }
            if (from >= to || !indexed || to <= pos) {
                // An unusable run still has to move pos forward, or the loop would never end.
                pos += align;
                continue;
            }
            if (kind != CORE_MARKER_DATA) {
                const U8* bytes = nullptr;
                // Markers are looked up at relocated addresses while segments are matched by their
                // unrelocated ones, so the run is translated first. Its full length must fit one
                // segment's file data, or bytes stays null and AnalyzeAdd adds nothing.
                const U64 ufrom = prog->HasRelocations() ? prog->UnrelocateAddr(from) : from;
                const U64 uto = ufrom + (to - from);
                const U32 numSegs = prog->NumSegments();
                for (U32 g = 0; g < numSegs && !bytes; g++) {
                    CORE_PROG_SEGMENT seg;
                    if (prog->GetSegment(g, &seg) && seg.FileData && ufrom >= seg.VAddr &&
                        uto <= seg.VAddr + seg.FileSize)
                        bytes = seg.FileData + (ufrom - seg.VAddr);
                }
                sum += AnalyzeAdd(from, to, bytes);
            }
            pos = to;
        }
    }
    return sum;
}

// ---- disassembly texts ----

namespace {

// What an item's texts depend on, looked up once for both texts.
struct ITEM
{
    U32 DataSize = 0; // 0: an instruction
    U32 Len = 0;
    U32 Cut = 0; // what is left of Len before the next marker; looked up on first need
    bool CutKnown = false;
};

ITEM LookUpItem(U64 addr)
{
    ITEM item;
    item.DataSize = GetDataItemSize(addr);
    item.Len = item.DataSize > 0 ? item.DataSize : GetInstLength(addr);
    return item;
}

// Asks for the text at full length first. If a boundary cuts the item, the buffer is overwritten
// with data text for the part before it: a 4-byte instruction with a marker 2 bytes in is shown as
// 2 bytes of data. A missing plugin callback gives -1.
int ItemText(const CORE_PLUGIN_API* api, U64 addr, ITEM& item, char* buffer, U32 size, bool encoding)
{
    auto dataText = [&](U32 len) {
        auto fn = encoding ? api->pfGetDataBytesText : api->pfGetDataText;
        return fn ? fn(addr, len, buffer, size) : -1;
    };
    int r;
    if (item.DataSize > 0) {
        r = dataText(item.Len);
    } else {
        auto fn = encoding ? api->pfGetInstBytesText : api->pfGetInstText;
        r = fn ? fn(addr, item.Len, buffer, size) : -1;
    }
    if (r > 0) {
        if (!item.CutKnown) {
            item.Cut = LimitToMarker(addr, item.Len);
            item.CutKnown = true;
        }
        if (item.Cut > 0 && item.Cut < item.Len)
            r = dataText(item.Cut);
    }
    return r;
}

int ItemText(U64 addr, char* buffer, U32 size, bool encoding)
{
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    if (!api || !buffer || size == 0)
        return -1;
    ITEM item = LookUpItem(addr);
    return ItemText(api, addr, item, buffer, size, encoding);
}

} // namespace

int Disassemble(U64 addr, char* buffer, U32 size) { return ItemText(addr, buffer, size, false); }

// The buffer must hold 128 characters, as no size is passed; the same goes for bytes in
// DisassembleWithBytes.
int GetInstBytesText(U64 addr, char* buffer) { return ItemText(addr, buffer, 128, true); }

int DisassembleWithBytes(U64 addr, char* buffer, U32 size, char* bytes)
{
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    if (!api || !buffer || size == 0 || !bytes)
        return -1;
    // The decoder keeps its last decoding: the encoding right after the text costs no second one.
    ITEM item = LookUpItem(addr);
    const int r = ItemText(api, addr, item, buffer, size, false);
    // A failed encoding only leaves bytes empty; the return value speaks for the disassembly text
    // alone.
    if (ItemText(api, addr, item, bytes, 128, true) < 0)
        bytes[0] = 0;
    return r;
}

} // namespace Core
