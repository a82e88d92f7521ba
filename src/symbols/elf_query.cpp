// Queries of the ELF layer: look-ups by index, name and address, the program's line rows, member and local
// navigation, location classification, the symbol relocation table, the image block table and the
// address extent of the ELF symbols.
#include "symbols/elf_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Answers read-only questions about the loaded ELF program and keeps three derived sets of data:
// the relocation entries, the image blocks and the symbol extent. Most look-ups fetch the program
// context through a readiness gate and return a neutral value such as 0, -1 or null when it is
// refused. Symbol data is stored with link-time addresses; the relocating getters shift results on
// the way out and undo the shift on addresses coming in. The extent is computed from relocated
// values, so it has to be computed again after the relocation list changes.
ELF_SYM_RELOC* ELF_SymRelocs = nullptr;
int ELF_NumSymRelocs = 0;
int ELF_SymRelocCapacity = 0;
// One entry per program segment, in segment order. The table owns its entries, while pData points
// at bytes obtained from the context and is not released with it.
ELF_IMAGE_BLOCK* ELF_ImageBlocks = nullptr;
int ELF_NumImageBlocks = 0;
// Low above End (0xFFFFFFFF and 0) is the empty state, chosen so that the first symbol compared
// replaces both bounds.
U32 ELF_SymExtentLow = 0xFFFFFFFF;
U32 ELF_SymExtentEnd = 0;
U32 ELF_SymExtentCount = 0;

namespace {

// The order of the tests matters: State is read from ctx after _IsFirstCtx has accepted the
// pointer.
bool _Ready(const ELF_CTX* ctx) { return _IsFirstCtx(ctx) && !ELF_Busy && !ELF_Closing && ctx->State != 0; }

// The program file: the only context the layer serves. (ELF_CurrentCtx follows a data file opened
// beside the program and is cleared when that file closes, so it is not used for queries.)
ELF_CTX* _Program() { return _Ready(ELF_Contexts[0]) ? ELF_Contexts[0] : nullptr; }

// Does not ask for readiness, so section addresses and sizes can be read while the file is still
// being loaded. Callers that need a settled context test _Ready first.
const ELF32_SHDR* _Sec(const ELF_CTX* ctx, int n)
{
    return _IsFirstCtx(ctx) && ctx->Sections && n >= 0 && n < ctx->Header->e_shnum ? &ctx->Sections[n] : nullptr;
}

const ELF_SRC_LINE* _Row(ELF_CTX* ctx, int row)
{
    if (!ctx || row < 0 || row >= ctx->SrcLines.count)
        return nullptr;
    return &ctx->SrcLines.items[row];
}

// A null row is accepted and gives null, so callers can pass the result of _Row straight in; a
// non-null result therefore proves that the row exists too.
const ELF_SRC_LINE_FILE* _RowFile(ELF_CTX* ctx, const ELF_SRC_LINE* r)
{
    if (!r || r->PathIndex >= ctx->SrcLinePaths.count)
        return nullptr;
    return static_cast<const ELF_SRC_LINE_FILE*>(ctx->SrcLinePaths.items[r->PathIndex]);
}

// A number of a range selector in C notation, saturated to the signed 32-bit range.
I64 _SelectorNumber(const char* text, bool* ok)
{
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    *ok = end != text;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return v;
}

// Tells whether a + offset stays within 32 bits. For a = 0x10 and offset = -0x20 the test is 0x10
// >= 0x20, so the move is refused. Widening before the negation keeps the lowest I32 value from
// overflowing.
bool _CanAdd(U32 a, I32 offset)
{
    return offset < 0 ? U64(a) >= U64(-I64(offset)) : U64(a) <= 0xFFFFFFFFull - U64(offset);
}

bool _IsAggregate(int tag)
{
    return tag == DW_TAG_class_type || tag == DW_TAG_enumeration_type || tag == DW_TAG_structure_type ||
           tag == DW_TAG_union_type;
}

// Maps a variable, member or type to the class, struct, union or enumeration behind it, passing
// through typedefs and qualifiers. ELF_ResolveType stops at a pointer or array, which is no
// aggregate, so those give null. A declaration is exchanged for its definition when one is found.
Dwarf_Die _AggregateOf(Dwarf_Die die)
{
    if (!die)
        return nullptr;
    Dwarf_Die t = _IsAggregate(_DieTag(die)) ? die : ELF_ResolveType(die, 1);
    if (!t || !_IsAggregate(_DieTag(t)))
        return nullptr;
    Dwarf_Die def = _GetDefinition(t);
    return def ? def : t;
}

// Depth-first search in three passes: direct members, then base classes, then the contents of
// unnamed aggregate members, so a derived class's own member hides one of the same name in a base.
// The depth limit of 10 ends recursion through types that refer back to each other.
ELF_SYM_HANDLE _FindMemberIn(ELF_CTX* ctx, Dwarf_Die type, const char* name, int maxPath, int* path, int depth)
{
    if (depth >= 10 || !type || !name)
        return 0;
    U32 owner = ELF_GetDieIndex(type);
    // Runs only after a hit, so failed branches leave path untouched, and the deepest level is
    // written first as the recursion unwinds. For a name at position 2 of an unnamed union that is
    // member 1, path[1] = 2 is stored, then path[0] = 1. Levels from maxPath on are dropped
    // without failing the search.
    auto record = [&](int pos) {
        if (path && depth < maxPath)
            path[depth] = pos;
    };
    for (int i = 0; Dwarf_Die m = _GetMember(owner, i); ++i) {
        const char* n = _GetDieName(m, 0);
        if (n && std::strcmp(n, name) == 0) {
            record(i);
            return ELF_MakeDieHandle(ctx, m);
        }
    }
    // A position recorded here counts in the base class list, not the member list; path itself
    // does not say which list a number belongs to.
    for (int i = 0; Dwarf_Die b = _GetBaseClass(owner, i); ++i) {
        if (ELF_SYM_HANDLE h =
                _FindMemberIn(ctx, _AggregateOf(ELF_ResolveType(b, 0)), name, maxPath, path, depth + 1)) {
            record(i);
            return h;
        }
    }
    // Members of an unnamed struct or union are reached in C as if they belonged to the enclosing
    // type, hence the descent into members without a name.
    for (int i = 0; Dwarf_Die m = _GetMember(owner, i); ++i) {
        if (_DieName(m) || _GetDieName(m, 0))
            continue;
        Dwarf_Die t = ELF_ResolveType(m, 0);
        if (!t || !_IsAggregate(_DieTag(t)))
            continue;
        if (ELF_SYM_HANDLE h = _FindMemberIn(ctx, _AggregateOf(t), name, maxPath, path, depth + 1)) {
            record(i);
            return h;
        }
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Relocation

int ELF_ResolveRelocSelector(const char* selector, U32* start, U32* end)
{
    if (!selector || !start || !end)
        return -1;
    // The end is exclusive, so 0xFFFFFFFE and 0xFFFFFFFF stay outside the range and the "no
    // address" value 0xFFFFFFFF is not shifted.
    if (std::strcmp(selector, "*") == 0) {
        *start = 0;
        *end = 0xFFFFFFFE;
        return 0;
    }
    if (const char* dash = std::strchr(selector, '-')) {
        char first[68] = {};
        std::snprintf(first, sizeof first, "%.*s", int(dash - selector), selector);
        bool ok1 = false, ok2 = false;
        I64 a = _SelectorNumber(first, &ok1), b = _SelectorNumber(dash + 1, &ok2);
        *start = U32(a);
        *end = U32(b);
        // Text without digits reads as 0, so "a-b" is rejected in the same way as "0-0". Both
        // outputs have already been overwritten with 0 by then.
        return a == 0 && b == 0 ? -1 : 0;
    }
    ELF_CTX* ctx = ELF_Contexts[0];
    if (!ctx)
        return -1;
    int sec = _FindSection(ctx, selector);
    if (sec >= 0) {
        *start = ctx->Sections[sec].sh_addr;
        *end = ctx->Sections[sec].sh_addr + ctx->Sections[sec].sh_size;
        return 0;
    }
    int sym = ELF_FindElfSymByName(selector);
    if (sym >= 0) {
        U32 pair[2] = {};
        if (ELF_GetSymAddrRanges(ELF_MakeElfSymHandle(ctx, sym), 1, pair) > 0) {
            *start = pair[0];
            *end = pair[1];
            return 0;
        }
    }
    return -1;
}

// Appends an entry even when its selector does not resolve yet: the range is then 0 to 0, which
// matches no address, and the result is still 0. A result of -1 means memory ran out and the list
// is unchanged.
int ELF_AddSymbolRelocation(const char* selector, I32 offset)
{
    // Grows one entry early: with capacity 4, adding the fourth entry finds 3 + 1 >= 4 and doubles
    // the table to 8.
    if (ELF_NumSymRelocs + 1 >= ELF_SymRelocCapacity) {
        int capacity = ELF_SymRelocCapacity ? ELF_SymRelocCapacity * 2 : 4;
        // The result goes to a separate pointer because realloc leaves the old table alive on
        // failure, and ELF_SymRelocs must keep pointing to it.
        auto* grown =
            static_cast<ELF_SYM_RELOC*>(std::realloc(ELF_SymRelocs, size_t(capacity) * sizeof(ELF_SYM_RELOC)));
        if (!grown)
            return -1;
        ELF_SymRelocs = grown;
        ELF_SymRelocCapacity = capacity;
    }
    ELF_SYM_RELOC& r = ELF_SymRelocs[ELF_NumSymRelocs++];
    // Memory from realloc is not cleared, so the entry is zeroed before its fields are set.
    r = {};
    r.Offset = offset;
    std::snprintf(r.acSelector, 65, "%s", selector ? selector : "");
    if (char* dash = std::strchr(r.acSelector, '-')) {
        // A range keeps only its first number as its text; it is resolved from the full selector now.
        if (ELF_ResolveRelocSelector(selector, &r.Start, &r.End) != 0)
            r.Start = r.End = 0;
        *dash = 0;
    } else if (r.acSelector[0] && ELF_ResolveRelocSelector(r.acSelector, &r.Start, &r.End) != 0) {
        r.Start = r.End = 0;
    }
    return 0;
}

// Fills in entries added before their names could be found. A range entry has no dash left in its
// text, so that text goes through the name look-ups, and its stored range stands when nothing
// matches.
void ELF_ResolveSymbolRelocations()
{
    // A selector that does not resolve in this file leaves its range as it was.
    for (int i = 0; i < ELF_NumSymRelocs; ++i)
        if (ELF_SymRelocs[i].acSelector[0])
            ELF_ResolveRelocSelector(ELF_SymRelocs[i].acSelector, &ELF_SymRelocs[i].Start, &ELF_SymRelocs[i].End);
}

void ELF_ClearSymbolRelocations()
{
    std::free(ELF_SymRelocs);
    ELF_SymRelocs = nullptr;
    ELF_NumSymRelocs = ELF_SymRelocCapacity = 0;
}

// The first matching entry wins and shifts are not added up, so the order of adding matters. With
// below 1 and above 0 the range is start <= addr < end; with 0 and 1 it is start < addr <= end,
// which suits exclusive end addresses. For 0x1000-0x2000 shifted by 0x100, 0x1FFF becomes 0x20FF,
// while 0x2000 moves only in the second mode.
U32 ELF_RelocateAddr(U32 addr, int below, int above)
{
    for (int i = 0; i < ELF_NumSymRelocs; ++i) {
        const ELF_SYM_RELOC& r = ELF_SymRelocs[i];
        if (U64(r.Start) < U64(addr) + U64(below) && U64(addr) < U64(r.End) + U64(above) && _CanAdd(addr, r.Offset))
            return U32(I64(addr) + r.Offset);
    }
    return addr;
}

// Compares with the shifted ranges: for 0x1000-0x2000 moved by 0x100, 0x1180 lies in 0x1100-0x2100
// and gives 0x1080. The sums are 64-bit, so a shifted bound may lie below 0 or above 32 bits
// without wrapping.
U32 ELF_UnrelocateAddr(U32 addr, int below, int above)
{
    for (int i = 0; i < ELF_NumSymRelocs; ++i) {
        const ELF_SYM_RELOC& r = ELF_SymRelocs[i];
        I64 start = I64(r.Start) + r.Offset, end = I64(r.End) + r.Offset;
        if (start < I64(addr) + below && I64(addr) < end + above && _CanAdd(addr, I32(-I64(r.Offset))))
            return U32(I64(addr) - r.Offset);
    }
    return addr;
}

void ELF_RelocateSymLoc(ELF_SYM_LOC* dst, const ELF_SYM_LOC* src)
{
    if (!dst || !src)
        return;
    *dst = *src;
    for (ELF_SYM_LOC_PIECE& p : dst->Pieces) {
        p.Addr = ELF_RelocateAddr(p.Addr, 1, 0);
        p.SubAddr = ELF_RelocateAddr(p.SubAddr, 1, 0);
    }
}

ELF_SYM_LOC ELF_GetRelocatedSymLoc(ELF_SYM_HANDLE handle, U32 pc)
{
    // The pc values 0 and 0xFFFFFFFF go through as they are, since a range moved over either would
    // otherwise change them. Any other pc is turned back first because the location is evaluated
    // in link-time addresses.
    ELF_SYM_LOC loc = ELF_GetSymLoc(handle, pc == 0xFFFFFFFF || pc == 0 ? pc : ELF_UnrelocateAddr(pc, 1, 0));
    ELF_SYM_LOC out = {};
    ELF_RelocateSymLoc(&out, &loc);
    return out;
}

U32 ELF_GetEntryPoint()
{
    ELF_CTX* ctx = _Program();
    if (!ctx)
        return 0xFFFFFFFF;
    U32 e = ctx->Header->e_entry;
    // Rounds down to an instruction boundary, so 0x8001 with alignment 2 gives 0x8000. The value
    // 0xFFFFFFFF is exempt, as rounding would turn it into an ordinary-looking address.
    if (e != 0xFFFFFFFF && ELF_InstAlign > 1)
        e -= e % ELF_InstAlign;
    return ELF_RelocateAddr(e, 1, 0);
}

U32 ELF_GetSectionAddrRelocated(const ELF_CTX* ctx, int n)
{
    return ELF_RelocateAddr(ELF_GetSectionAddr(ctx, n), 1, 0);
}

U32 ELF_GetElfSymValueRelocated(ELF_SYM_HANDLE handle) { return ELF_RelocateAddr(ELF_GetElfSymValue(handle), 1, 0); }

U32 ELF_GetSrcLineAddr(ELF_CTX* ctx, int row)
{
    const ELF_SRC_LINE* r = _Ready(ctx) ? _Row(ctx, row) : nullptr;
    if (!r || !(r->Flags & ELF_SRC_LINE_HAS_ADDR))
        return 0xFFFFFFFF;
    return ELF_RelocateAddr(r->Addr, 1, 0);
}

// The whole range has to lie in one block; a range spanning two adjacent blocks gives null. The
// result points into the segment's bytes rather than to a copy.
const U8* ELF_GetImageDataRelocated(U32 start, U32 end)
{
    start = ELF_UnrelocateAddr(start, 1, 0);
    // The end is exclusive and may equal the end of a moved range, so it is matched with the upper
    // bound included and the lower one left out.
    end = ELF_UnrelocateAddr(end, 0, 1);
    if (start >= end)
        return nullptr;
    for (int i = 0; i < ELF_NumImageBlocks; ++i) {
        const ELF_IMAGE_BLOCK& b = ELF_ImageBlocks[i];
        // The 64-bit sum matters for a block that reaches the top of memory: 0xFFFF0000 + 0x10000
        // would wrap to 0 in 32 bits.
        if (b.pData && b.VirtAddr <= start && U64(b.VirtAddr) + b.FileSize >= end)
            return b.pData + (start - b.VirtAddr);
    }
    return nullptr;
}

int ELF_FindElfSymIndexByAddrRelocated(U32 addr)
{
    return ELF_FindElfSymIndexByAddr(_Program(), ELF_UnrelocateAddr(addr, 1, 0), 1);
}

// Replaces the previous table. The count is set last, so an early return leaves an empty table and
// not a count without entries.
void ELF_BuildImageBlocks()
{
    std::free(ELF_ImageBlocks);
    ELF_ImageBlocks = nullptr;
    ELF_NumImageBlocks = 0;
    ELF_CTX* ctx = ELF_Contexts[0];
    int n = ctx ? ELF_GetNumSegments(ctx) : 0;
    if (n <= 0 || !ctx->Segments)
        return;
    ELF_ImageBlocks = static_cast<ELF_IMAGE_BLOCK*>(std::calloc(size_t(n), sizeof(ELF_IMAGE_BLOCK)));
    if (!ELF_ImageBlocks)
        return;
    for (int i = 0; i < n; ++i) {
        const ELF32_PHDR& ph = ctx->Segments[i];
        ELF_ImageBlocks[i] = {ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_type, ELF_GetSegmentData(ctx, i)};
        // A segment whose bytes do not lie in the file offers none.
        if (!ELF_ImageBlocks[i].pData)
            ELF_ImageBlocks[i].FileSize = 0;
    }
    ELF_NumImageBlocks = n;
}

void ELF_FreeImageBlocks()
{
    std::free(ELF_ImageBlocks);
    ELF_ImageBlocks = nullptr;
    ELF_NumImageBlocks = 0;
}

// Uses aligned, relocated symbol values. Without a context the extent stays in its empty state
// with a count of 0.
void ELF_ComputeSymExtent()
{
    ELF_SymExtentLow = 0xFFFFFFFF;
    ELF_SymExtentEnd = 0;
    ELF_SymExtentCount = 0;
    ELF_CTX* ctx = ELF_Contexts[0];
    if (!ctx)
        return;
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        U32 v = ELF_RelocateAddr(_AlignedValue(&ctx->Syms[i]), 1, 0);
        U32 end = v + ctx->Syms[i].st_size;
        if (v < ELF_SymExtentLow)
            ELF_SymExtentLow = v;
        if (end > ELF_SymExtentEnd)
            ELF_SymExtentEnd = end;
    }
    ELF_SymExtentCount = ctx->NumSyms;
}

// ---------------------------------------------------------------------------------------------
// Look-ups

ELF_SYM_HANDLE ELF_GetElfSymHandle(const ELF_CTX* ctx, I64 n) { return _Ready(ctx) ? ELF_MakeElfSymHandle(ctx, n) : 0; }

int ELF_FindElfSymIndexByAddr(const ELF_CTX* ctx, U32 addr, int bExact)
{
    const ELF32_SYM* sym = nullptr;
    if (!_Ready(ctx) || ELF_GetFuncAddrSyms(ctx, addr, bExact, &sym) != 1 || !sym)
        return -1;
    // The subtraction is an index because sym points into the ctx->Syms array.
    return int(sym - ctx->Syms);
}

U32 ELF_GetSectionFlags(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Ready(ctx) ? _Sec(ctx, n) : nullptr;
    return sh ? sh->sh_flags : 0;
}

U32 ELF_GetSectionType(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Ready(ctx) ? _Sec(ctx, n) : nullptr;
    return sh ? sh->sh_type : 0;
}

U32 ELF_GetSectionSize(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Sec(ctx, n);
    return sh ? sh->sh_size : 0;
}

U32 ELF_GetSectionAddr(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Sec(ctx, n);
    return sh ? sh->sh_addr : 0;
}

U32 ELF_GetSegmentFileSize(const ELF_CTX* ctx, int n)
{
    if (!_Ready(ctx) || !ctx->Segments || n < 0 || n >= ELF_GetNumSegments(ctx))
        return 0;
    return ctx->Segments[n].p_filesz;
}

int ELF_FindElfSymByName(const char* name)
{
    ELF_CTX* ctx = _Program();
    if (!ctx || !name)
        return -1;
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        const char* n = _GetElfSymNameOf(ctx, i);
        if (n && std::strcmp(n, name) == 0)
            return int(i);
    }
    return -1;
}

int ELF_FindSectionByName(const char* name)
{
    ELF_CTX* ctx = ELF_Contexts[0];
    return ctx && name ? _FindSection(ctx, name) : -1;
}

// Returns the first match in section table order; type -1 accepts any type. The end is computed in
// 64 bits, so a section that ends exactly at 4 GB still contains its last addresses.
int ELF_FindSectionByAddr(U32 addr, int type)
{
    ELF_CTX* ctx = _Program();
    int n = ctx ? ELF_GetNumSections(ctx) : 0;
    for (int i = 0; i < n; ++i) {
        const ELF32_SHDR& sh = ctx->Sections[i];
        if (sh.sh_addr <= addr && U64(addr) < U64(sh.sh_addr) + sh.sh_size && (type == -1 || sh.sh_type == U32(type)))
            return i;
    }
    return -1;
}

// Goes from the address to its section, then to the relocation section that refers to that
// section, and binary-searches the entries there. This relies on entries sorted by ascending
// Offset and needs an exact match. The optional outputs name and value are written on a hit only.
int ELF_GetRelocSymAtAddr(U32 addr, const char** name, U32* value)
{
    ELF_CTX* ctx = _Program();
    int sec = ctx ? ELF_FindSectionByAddr(addr, -1) : -1;
    int rel = sec >= 0 ? _FindSectionByInfo(ctx, U32(sec)) : -1;
    U32 count = rel >= 0 ? ELF_GetSectionNumEntries(ctx, rel) : 0;
    // Signed 64-bit bounds let hi become -1, both for an empty table and when the search moves
    // below entry 0; an unsigned bound would wrap there.
    I64 lo = 0, hi = I64(count) - 1;
    ELF_RELOC_ENTRY e = {};
    while (lo <= hi) {
        I64 mid = lo + (hi - lo) / 2;
        if (ELF_GetRelocEntry(ctx, rel, U32(mid), &e) != 0)
            return -1;
        if (e.Offset == addr) {
            if (e.SymIndex >= ctx->NumSyms)
                return -1;
            if (name)
                *name = _GetElfSymNameOf(ctx, e.SymIndex);
            if (value)
                *value = _GetElfSymAlignedValue(ctx, e.SymIndex);
            return int(e.SymIndex);
        }
        if (e.Offset < addr)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

U32 ELF_GetMaxElfSymSize(int type)
{
    ELF_CTX* ctx = _Program();
    U32 best = 0;
    // The low four bits of st_info hold the symbol type and the high four its binding, so the
    // binding is masked off before comparing.
    for (U32 i = 0; ctx && i < ctx->NumSyms; ++i)
        if ((ctx->Syms[i].st_info & 0xF) == type && ctx->Syms[i].st_size > best)
            best = ctx->Syms[i].st_size;
    return best;
}

int ELF_FindMBXControlBlock(const ELF_CTX* ctx)
{
    if (!_Ready(ctx))
        return -1;
    for (int i = 0; i < ctx->GlobalVars.count; ++i) {
        const char* n = _GetDieName(ELF_GetGlobalVarDie(i), 0);
        if (n && std::strcmp(n, "_CORVANE_MBX") == 0)
            return i;
    }
    return -1;
}

// Two failures are told apart: 0 means no program is ready, -1 means the row is out of range or
// carries no line number. The column getter follows the same rule.
int ELF_GetSrcLineNumber(int row)
{
    ELF_CTX* ctx = _Program();
    if (!ctx)
        return 0;
    const ELF_SRC_LINE* r = _Row(ctx, row);
    if (!r || !(r->Flags & ELF_SRC_LINE_HAS_LINE))
        return -1;
    return int(r->Line);
}

int ELF_GetSrcLineColumn(int row)
{
    ELF_CTX* ctx = _Program();
    if (!ctx)
        return 0;
    const ELF_SRC_LINE* r = _Row(ctx, row);
    if (!r || !(r->Flags & ELF_SRC_LINE_HAS_COLUMN))
        return -1;
    return int(r->Column);
}

const char* ELF_GetSrcLineFile(int row)
{
    // The result lives in one static buffer that the next successful call overwrites, so callers
    // must copy it to keep it. Paths over 1023 characters are cut.
    static char path[1024];
    ELF_CTX* ctx = _Program();
    const ELF_SRC_LINE_FILE* f = ctx ? _RowFile(ctx, _Row(ctx, row)) : nullptr;
    if (!f || !f->HasPath)
        return nullptr;
    std::snprintf(path, sizeof path, "%s", f->Path);
    return path;
}

I64 ELF_GetSrcLineUnitOffset(int row)
{
    ELF_CTX* ctx = _Program();
    const ELF_SRC_LINE_FILE* f = ctx ? _RowFile(ctx, _Row(ctx, row)) : nullptr;
    return f ? I64(f->UnitOffset) : -1;
}

I64 ELF_GetSrcLineFileNumber(int row)
{
    ELF_CTX* ctx = _Program();
    const ELF_SRC_LINE* r = ctx ? _Row(ctx, row) : nullptr;
    const ELF_SRC_LINE_FILE* f = ctx ? _RowFile(ctx, r) : nullptr;
    // Reading r here is covered by the test of f, because _RowFile gives null for a null row.
    if (!f || !(r->Flags & ELF_SRC_LINE_HAS_FILE_NUMBER))
        return -1;
    return I64(f->FileNumber);
}

bool ELF_IsSrcLineEndSequence(int row)
{
    ELF_CTX* ctx = _Program();
    const ELF_SRC_LINE* r = ctx ? _Row(ctx, row) : nullptr;
    return r && (r->Flags & ELF_SRC_LINE_END_SEQUENCE);
}

// ---------------------------------------------------------------------------------------------
// DIE navigation and counts

Dwarf_Die ELF_GetObjectPointerDie(Dwarf_Die die) { return die ? _GetRefDie(die, DW_AT_object_pointer) : nullptr; }
Dwarf_Die ELF_GetLocalAt(Dwarf_Die die, int i) { return die ? _GetLocal(ELF_GetDieIndex(die), i) : nullptr; }
Dwarf_Die ELF_GetMemberAt(Dwarf_Die die, int i) { return die ? _GetMember(ELF_GetDieIndex(die), i) : nullptr; }
Dwarf_Die ELF_GetBaseClassAt(Dwarf_Die die, int i) { return die ? _GetBaseClass(ELF_GetDieIndex(die), i) : nullptr; }

// Uses the DIE's own members first, then those of its definition, then those of the declaration it
// specifies. The tests against die stop direct self-references, and the depth limit of 21 ends
// longer loops. A missing info record gives -1, a null DIE 0.
int ELF_GetNumMembers(Dwarf_Die die, int depth)
{
    if (!die)
        return 0;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    if (!info)
        return -1;
    const I64 members = info->Extra ? info->Extra->Members.Count : 0;
    if (members || depth >= 21)
        return int(members);
    Dwarf_Die def = _GetDefinition(die);
    int n = def && def != die ? ELF_GetNumMembers(def, depth + 1) : 0;
    if (n > 0)
        return n;
    Dwarf_Die spec = _GetRefDie(die, DW_AT_specification);
    return spec && spec != die ? ELF_GetNumMembers(spec, depth + 1) : n;
}

int ELF_GetNumFuncLocals(ELF_SYM_HANDLE handle)
{
    Dwarf_Die die = ELF_GetDie(handle);
    if (!die)
        return 0;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    return info ? int(info->Extra ? info->Extra->Locals.Count : 0) : -1;
}

int ELF_GetNumBaseClasses(ELF_SYM_HANDLE handle)
{
    Dwarf_Die die = ELF_GetDie(handle);
    if (!die)
        return 0;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    return info ? int(info->Extra ? info->Extra->BaseClasses.Count : 0) : -1;
}

// A single piece of member kind is required; a location of several pieces or of another kind has
// no one offset and gives -1.
int ELF_GetDataMemberOffset(Dwarf_Die die)
{
    int tag = _DieTag(die);
    if (!die || (tag != DW_TAG_member && tag != DW_TAG_enumerator && tag != DW_TAG_subprogram))
        return -1;
    ELF_SYM_LOC loc = _EvalDieLoc(die, 0);
    return loc.NumPieces == 1 && loc.Pieces[0].Kind == ELF_LOC_MEMBER ? loc.Pieces[0].Offset : -1;
}

// Callers normally start with depth 0, since depth is both the first index written in path and the
// amount already used of the nesting limit.
ELF_SYM_HANDLE ELF_FindMember(ELF_SYM_HANDLE handle, const char* name, int maxPath, int* path, int depth)
{
    Dwarf_Die die = ELF_GetDie(handle);
    ELF_CTX* ctx = _Program();
    if (!die || !ctx)
        return 0;
    return _FindMemberIn(ctx, _AggregateOf(die), name, maxPath, path, depth);
}

ELF_SYM_LOC ELF_GetSymLoc(ELF_SYM_HANDLE handle, U32 pc)
{
    // A handle that no longer resolves (malformed, or made before the file was last reopened) has none.
    if (ELF_GetSymTag(handle) == ELF_TAG_NONE)
        return ELF_SYM_LOC{};
    return ELF_EvalSymLoc(handle, pc);
}

// ---------------------------------------------------------------------------------------------
// Location classification and names

bool ELF_IsMemLocPiece(const ELF_SYM_LOC_PIECE& piece)
{
    switch (piece.Kind) {
    case 2:
    case 3:
    case 6:
    case 10:
    case 11:
    case 12:
    case 15:
    case 16: return true;
    default: return false;
    }
}

// The count is tested first, so an empty location is not constant, whatever its first piece holds.
bool ELF_IsConstLoc(const ELF_SYM_LOC& loc)
{
    return loc.NumPieces > 0 && loc.Pieces[0].Kind == ELF_LOC_CONST && !ELF_IsMixedLoc(loc);
}

bool ELF_IsLocAvailable(const ELF_SYM_LOC& loc) { return loc.NumPieces > 0 && _IsLocAvailable(loc); }

// Compares the end of the name, since a directory may precede the pseudo name: "/work/<stdin>" has
// 13 characters and the pattern 7, so the comparison starts at index 6. The length test keeps the
// start from falling before the name.
bool ELF_IsPseudoFileName(const char* name)
{
    if (!name)
        return false;
    size_t len = std::strlen(name);
    for (const char* pattern : {"<built-in>", "<stdin>"}) {
        size_t p = std::strlen(pattern);
        if (len >= p && std::strcmp(name + len - p, pattern) == 0)
            return true;
    }
    return false;
}
