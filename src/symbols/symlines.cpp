/*
 * Answers which file, lines and code ranges belong to an address or a symbol, by joining the
 * address-to-location map, the sorted line-table addresses and the attributes of debug entries. A
 * load step gathers each file's functions into ranges, which the byte sum reads later. Address
 * queries try an exact line-table entry before the nearest one below; symbol queries try the
 * entry's own attributes and use the symbol's address where these fail. The functions call each
 * other while holding SymModelLock, so that lock has to allow the same thread to take it again.
 */
#include "symbols/symlines.h"

#include "foundation/textutil.h"
#include "symbols/elf_internal.h"
#include "symbols/symattr.h"
#include "symbols/symfiles.h"
#include "symbols/symfuncs.h"
#include "symbols/symindex.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <algorithm>

namespace {

// One past the highest 32-bit address, which is why it needs 64 bits.
constexpr U64 AddrSpaceEnd = 0x100000000ull;

// As for the address ranges: the load's own steps ask too, while their caller holds the lock.
bool CanAnswer() { return SymModel_IsElfUsable() && (SymModel_IsReady() || bSymModelBusy); }

// Greatest line-table address below addr; -1 when none.
I64 PrevLineAddr(U32 addr)
{
    // LineAddrs must be sorted. lower_bound stops at the first entry not below addr, so the one
    // before it is strictly below: with entries 0x100 and 0x110, addr 0x110 gives 0x100.
    auto it = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), addr);
    return it == LineAddrs.begin() ? -1 : I64(*(it - 1));
}

// The locations recorded for an address as the line queries give them: sorted when two or more.
QList<CSrcLoc> SortedLocsAt(U32 addr)
{
    QList<CSrcLoc> locs = SrcLocsByAddr.values(addr);
    if (locs.size() > 1)
        std::stable_sort(locs.begin(), locs.end(), SrcLocLess);
    return locs;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Load step 11: file address ranges

void _ELFAPI_InitFileAddrRanges()
{
    QMutexLocker lock(&SymModelLock);
    FileRanges.reserve(FilePathByIndex.size());
    FileRange.reserve(FilePathByIndex.size());
    for (auto file = FilePathByIndex.keyBegin(); file != FilePathByIndex.keyEnd(); ++file) {
        QAddrRanges ranges;
        // Entries of one file are adjacent in FuncsByFile, so the walk ends at the first other
        // key.
        for (auto it = FuncsByFile.constFind(*file); it != FuncsByFile.constEnd() && it.key() == *file; ++it) {
            // An inline expansion's code lies within the function it was expanded into, so it is
            // not counted for this file.
            if (ELF_GetSymTag(*it) == DW_TAG_inlined_subroutine)
                continue;
            ranges.append(ELFAPI_GetAddrRange(*it));
        }
        // The span below takes its start from the first range and its end from the last, so merged
        // ranges must be in address order.
        if (ranges.size() > 1) {
            TextUtil::MergeRanges(ranges, 0);
            std::sort(ranges.begin(), ranges.end(),
                      [](const CAddrRange& a, const CAddrRange& b) { return a.Addr < b.Addr; });
        }
        // A file without functions still gets empty entries, so a later lookup finds it and
        // FileRanges does not stay empty.
        if (ranges.isEmpty()) {
            FileRange.insert(*file, CAddrRange());
            FileRanges.insert(*file, QAddrRanges());
            continue;
        }
        const U32 first = ranges.first().Addr;
        // The span includes the gaps: ranges 0x100 (0x20 bytes) and 0x200 (0x10 bytes) give start
        // 0x100 and 0x110 bytes. The sum is made in 64 bits so that an end beyond the address
        // space is cut instead of wrapping.
        const U64 end = std::min<U64>(U64(ranges.last().Addr) + ranges.last().NumBytes, AddrSpaceEnd);
        FileRange.insert(*file, CAddrRange(first, U32(end - first)));
        FileRanges.insert(*file, ranges);
    }
}

// ---------------------------------------------------------------------------------------------
// File of an address

I64 ELFAPI_GetSrcFileIndexOfAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return -1;
    I64 a = addr;
    auto locs = SrcLocsByAddr.constFind(addr);
    if (locs == SrcLocsByAddr.constEnd()) {
        a = PrevLineAddr(addr);
        if (a < 0)
            return -1;
        locs = SrcLocsByAddr.constFind(U32(a));
    }
    const U32 file = locs != SrcLocsByAddr.constEnd() ? locs->FileIndex : 0;
    // A file without recorded bounds gets 0 for both, and the half-open test then fails for every
    // address. The test uses the line-table address found above, not addr itself.
    const U64 low = FileLowAddr.value(file, 0);
    const U64 high = FileHighAddr.value(file, 0);
    return low <= U64(a) && U64(a) < high ? I64(file) : -1;
}

// ---------------------------------------------------------------------------------------------
// Locations near an address

QList<CSrcLoc> _ELFAPI_GetSrcLocsNearAddr(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (!SymModel_IsReady())
        return {};
    if (SrcLocsByAddr.contains(addr))
        return SortedLocsAt(addr);
    if (addr == 0 || addr == 0xFFFFFFFFu)
        return {};
    const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(addr, false);
    if (!f)
        return {};
    const I64 d = PrevLineAddr(addr);
    // The distance limit and the function check keep an address from taking lines of unrelated
    // code before it. For addr 0x1100 a line entry at 0x1000 is 256 bytes away and accepted; one
    // at 0xFFF is not.
    if (d < 0 || addr - U32(d) > 256 || ELFAPI_GetFuncByAddr(U32(d), false) != f)
        return {};
    return SortedLocsAt(U32(d));
}

// Reads what the range step has stored and does not run it. Gaps do not count: the ranges 0x100
// (0x20 bytes) and 0x200 (0x10 bytes) sum to 0x30.
U64 _ELFAPI_SumFileRangeBytes(U32 fileIndex)
{
    QMutexLocker lock(&SymModelLock);
    if (!SymModel_IsReady())
        return 0;
    U64 sum = 0;
    auto it = FileRanges.constFind(fileIndex);
    if (it != FileRanges.constEnd())
        for (const CAddrRange& r : *it)
            sum += r.NumBytes;
    return sum;
}

// ---------------------------------------------------------------------------------------------
// Source locations of symbols

CSrcLoc _ELFAPI_GetDieSrcLoc(ELF_SYM_HANDLE handle, int selector)
{
    QMutexLocker lock(&SymModelLock);
    if (!CanAnswer())
        return {};
    Dwarf_Die die = ELF_GetDie(handle);
    if (!die)
        return {};
    const bool callSite = selector == ELFAPI_SRCLOC_CALL_SITE;
    int found = 0;
    const U64 line = ELF_GetAttrUnsigned(die, callSite ? DW_AT_call_line : DW_AT_decl_line, &found);
    // Without a call line there is no call site to report. A missing declaration line does not end
    // the query, because the file can still be determined.
    if (!found && callSite)
        return {};
    const U64 column = ELF_GetAttrUnsigned(die, callSite ? DW_AT_call_column : DW_AT_decl_column, nullptr);
    U32 file = _ELFAPI_FileIndexOf(ELF_GetDeclFilePath(die, callSite ? DW_AT_call_file : DW_AT_decl_file));
    // The path is not a registered file, so the file of the first location at the symbol's address
    // stands in, or 0. The check for addr >= 0 matters because -1 would become 0xFFFFFFFF in the
    // cast.
    if (file == 0xFFFFFFFFu) {
        const I64 addr = ELFAPI_GetSymAddr(handle, 1);
        auto it = addr >= 0 ? SrcLocsByAddr.constFind(U32(addr)) : SrcLocsByAddr.constEnd();
        file = it != SrcLocsByAddr.constEnd() ? it->FileIndex : 0;
    }
    return CSrcLoc(file, U32(line), U32(column), 0);
}

CSrcLoc _ELFAPI_ComputeFuncSrcLoc(ELF_SYM_HANDLE handle)
{
    QMutexLocker lock(&SymModelLock);
    if (!handle || !CanAnswer())
        return {};
    ELF_SYM_HANDLE b = handle;
    if (Dwarf_Die die = ELF_GetDie(handle)) {
        int isDecl = 0;
        ELF_GetAttrUnsigned(die, DW_AT_declaration, &isDecl);
        // isDecl tells whether the attribute is present. A mere declaration is replaced by its
        // definition; if none is found, the declaration itself is used.
        if (isDecl)
            if (ELF_SYM_HANDLE def = ELF_NavigateDie(_GetDefinition, handle))
                b = def;
    }
    // An expansion with no valid call site goes on to the steps for ordinary functions.
    if (ELF_GetSymTag(b) == DW_TAG_inlined_subroutine) {
        const CSrcLoc site = ELFAPI_GetCallSiteSrcLoc(b);
        if (site.IsValid())
            return site;
    }
    const CSrcLoc decl = _ELFAPI_GetDieSrcLoc(b, ELFAPI_SRCLOC_DECL);
    if (decl.IsValid())
        return decl;
    const I64 addr = ELFAPI_GetSymAddr(b, 1);
    if (addr >= 0 && ELFAPI_HasSrcLoc(U32(addr)))
        return ELFAPI_GetFirstSrcLocByAddr(U32(addr));
    const ELF_SYM_HANDLE enclosing = ELFAPI_GetEnclosingFunc(b);
    if (enclosing) {
        const CSrcLoc outer = _ELFAPI_GetDieSrcLoc(enclosing, ELFAPI_SRCLOC_DECL);
        if (outer.IsValid())
            return outer;
    }
    return {};
}

CSrcLoc _ELFAPI_GetSymSrcLocInFunc(ELF_SYM_HANDLE handle)
{
    const I64 addr = ELFAPI_GetSymAddr(handle, 1);
    QMutexLocker lock(&SymModelLock);
    if (!handle || !CanAnswer())
        return {};
    static const int funcTags[] = {DW_TAG_subprogram, DW_TAG_inlined_subroutine};
    // Expansions count as functions here, so a symbol inside one is held to the expansion's lines
    // and not to those of the surrounding function.
    const ELF_SYM_HANDLE func = ELFAPI_GetEnclosingScope(handle, 2, funcTags, &EnclosingFuncs);
    if (!func)
        return {};
    const CAddrRange range = ELFAPI_GetAddrRange(func);
    const CSrcLoc first = ELFAPI_GetFirstSrcLocByAddr(range.Addr);
    const U64 endSum = U64(range.Addr) + range.NumBytes;
    // The end is exclusive and may not fit 32 bits: a function at 0xFFFFFF00 with 0x100 bytes
    // passes 0.
    const U32 end = endSum > 0xFFFFFFFFull ? 0 : U32(endSum);
    const I64 lastAddr = ELFAPI_GetPrevLineTableAddr(end);
    const CSrcLoc last = lastAddr >= 0 ? ELFAPI_GetLastSrcLocByAddr(U32(lastAddr)) : CSrcLoc();
    if (addr < 0)
        return {};
    const QList<CSrcLoc> locs = ELFAPI_GetSrcLocsByAddr(U32(addr));
    for (auto it = locs.crbegin(); it != locs.crend(); ++it)
        if (it->FileIndex == first.FileIndex && it->Line >= first.Line && it->Line <= last.Line)
            return *it;
    return {};
}
