/*
 * Splits address ranges into code and data and finds the address ranges that belong to source
 * lines. The ELFAPI_Get functions take the query lock, check that the model is ready and call the
 * _ELFAPI_Compute functions; the line queries also look in the caches first and store new results
 * there. Code and data are told apart by walking the sorted symbol addresses, lines by stepping
 * through the range one instruction alignment at a time. Instruction alignment and data markers
 * come from the core plugin, which must be set and initialized before line analyses give results.
 */
#include "symbols/symanalysis.h"

#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <algorithm>

namespace {

// Not owned, and null while no plugin is set; each access tests for that. The plugin object has to
// live as long as it is set here.
ISymCoreAnalysis* g_core = nullptr;

// Ranges above this many bytes are not analysed: the line analyses visit every aligned address.
const U32 ANALYSIS_LIMIT = 10000000;
const int ELF_TYPE_OBJECT = 1;

// 0xFFFFFFFF stands for "no address" and must survive unchanged. Otherwise 0x1003 with an
// alignment of 2 becomes 0x1002. The alignment must not be 0.
U32 AlignDown(U32 addr, U32 align) { return addr == 0xFFFFFFFFu ? addr : addr - addr % align; }

// The line at an address as the line walks see it: none (0, 0) inside a data marker, the line recorded
// most recently at the address when it is valid, else the line before it continues.
CSrcLineKey LineAt(U32 addr, const CSrcLineKey& previous)
{
    if (SymModel_IsDataMarkerAt(addr))
        return CSrcLineKey();
    const CSrcLoc loc = ELFAPI_GetCachedSrcLocByAddr(addr);
    if (loc.IsValid())
        return CSrcLineKey{loc.FileIndex, loc.Line};
    return previous;
}

bool IsValidLine(const CSrcLineKey& line) { return CSrcLoc(line.FileIndex, line.Line).IsValid(); }

void LogOversize(const char* what, U32 addr, const char* analysis)
{
    LOG_ErrorMsg(QStringLiteral("Size of %1 @ %2 exceeds limit for %3")
                     .arg(QLatin1String(what), TextUtil::FormatHex(addr, 0, true, false), QLatin1String(analysis)));
}

U32 RangeKeyHash(const CAddrRange& range)
{
    // The end is summed in 64 bits, and one beyond the 32-bit space counts as 0: address
    // 0xFFFFFFF0 with 0x10 bytes ends at 0x100000000, so 0 enters the hash.
    const U64 sum = U64(range.Addr) + range.NumBytes;
    const U32 end = sum < 0x100000000ull ? U32(sum) : 0;
    return 22103u + 31u * range.Addr + end;
}

bool ByAddr(const CAddrRange& a, const CAddrRange& b) { return a.Addr < b.Addr; }

// Called ahead of the cache inserts, so that the model knows how to drop the results before there
// are any.
void RegisterReset() { SymModel_AddCacheReset(&SymModel_ResetAnalysisCaches); }

// A result computed without a core support plugin (or without a loaded file) is a neutral answer and must
// not be served once the plugin is there.
bool MayCache() { return SymModel_IsReady() && SymModel_IsCoreInitialized(); }

} // namespace

// A range query fills counts and ranges under the same key, so a later count query need not copy
// the range list.
QHash<CAnalysisKey, U32> AnalysisCounts;
QHash<CAnalysisKey, QAddrRanges> AnalysisRanges;
QHash<U32, U32> FileInstCounts;

void SymModel_SetCoreAnalysis(ISymCoreAnalysis* core) { g_core = core; }
ISymCoreAnalysis* SymModel_GetCoreAnalysis() { return g_core; }

bool SymModel_IsCoreInitialized() { return g_core && g_core->IsCoreInitialized(); }

U32 SymModel_GetInstAlign()
{
    const U32 align = g_core ? g_core->GetInstAlign() : 2;
    // A reported alignment of 0 becomes 1: AlignDown divides by this value, and the line walks use
    // it as their step and would never advance.
    return align ? align : 1;
}

bool SymModel_IsDataMarkerAt(U32 addr) { return g_core && g_core->IsDataMarkerAt(addr); }

CAnalysisKey SymModel_FileAnalysisKey(U32 fileIndex) { return {CAnalysisKey::KIND_FILE, fileIndex, {fileIndex}}; }

CAnalysisKey SymModel_RangeAnalysisKey(const CAddrRange& range)
{
    return {CAnalysisKey::KIND_RANGE, RangeKeyHash(range), {range.Addr, range.NumBytes}};
}

// Values holds address and size pairs in list order, so the same ranges in another order give
// different Values.
CAnalysisKey SymModel_RangeListAnalysisKey(const QAddrRanges& ranges)
{
    CAnalysisKey key{CAnalysisKey::KIND_RANGE_LIST, HashAddrRanges(ranges), {}};
    key.Values.reserve(ranges.size() * 2);
    for (const CAddrRange& r : ranges)
        key.Values << r.Addr << r.NumBytes;
    return key;
}

// The column is left out on purpose of the key: the analysis compares only file and line, so
// locations that differ just in column share one result.
CAnalysisKey SymModel_LineInRangeAnalysisKey(const CSrcLoc& loc, const CAddrRange& range)
{
    const U32 lineKey = 22103u + 31u * loc.FileIndex + loc.Line;
    const U32 hash = 31u * (lineKey + RangeKeyHash(range)) + 23u;
    return {CAnalysisKey::KIND_LINE_IN_RANGE, hash, {loc.FileIndex, loc.Line, range.Addr, range.NumBytes}};
}

void SymModel_ResetAnalysisCaches()
{
    QMutexLocker lock(&SymModelLock);
    AnalysisCounts.clear();
    AnalysisRanges.clear();
    FileInstCounts.clear();
}

// ---------------------------------------------------------------------------------------- analyses

int _ELFAPI_ClassifyAddr(U32 addr)
{
    // Gives 1 for data, 0 for an address where a source line starts and -1 when neither is known.
    // The lock is taken again by callers and callees that already hold it, so SymModelLock has to
    // be recursive.
    QMutexLocker lock(&SymModelLock);
    if (SymModel_IsDataMarkerAt(addr))
        return 1;
    const ELF_SYM_HANDLE sym = ELFAPI_GetElfSymByAddr(addr);
    if (sym && ELFAPI_GetSymTag(sym) == ELF_TYPE_OBJECT)
        return 1;
    const CSrcLoc loc = ELFAPI_GetCachedSrcLocByAddr(addr);
    // The line must map back to this very address; an address in the middle of a line's code does
    // not give 0.
    if (loc.IsValid() && ELFAPI_GetAddrBySrcLoc(loc) == I64(addr))
        return 0;
    return -1;
}

// Index of the last symbol address at or below addr, or -1 outside the table. ElfSymAddrs must be
// sorted ascending. For 0x100, 0x200, 0x200, 0x300 the address 0x200 gives index 2, the later
// duplicate, and 0x310 gives -1.
int _ELFAPI_FindElfSymAddrIndex(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (ElfSymAddrs.isEmpty() || addr < ElfSymAddrs.first() || addr > ElfSymAddrs.last())
        return -1;
    const auto it = std::upper_bound(ElfSymAddrs.cbegin(), ElfSymAddrs.cend(), addr);
    return int(it - ElfSymAddrs.cbegin()) - 1;
}

// Walks the symbols after the range start and cuts where the class changes between data and
// anything else. With code at 0x100, data at 0x120 and code at 0x130, the range 0x100 to 0x140
// gives 0x100 with 0x20 bytes and 0x130 with 0x10. Without symbols, above the limit or with a
// start outside the table, the whole range counts as code.
QAddrRanges _ELFAPI_ComputeCodeRanges(const CAddrRange& range)
{
    QMutexLocker lock(&SymModelLock);
    if (ElfSymList.isEmpty())
        return {range};
    if (range.NumBytes > ANALYSIS_LIMIT) {
        LogOversize("symbol", range.Addr, "line count analysis");
        return {range};
    }
    const int first = _ELFAPI_FindElfSymAddrIndex(range.Addr);
    if (first < 0)
        return {range};

    const U32 align = SymModel_GetInstAlign();
    const U64 end = range.GetEnd();
    // Aligning a symbol down can put it before the piece start: 0x103 with alignment 4 becomes
    // 0x100, below a start of 0x102. The piece then gets 0 bytes instead of a wrapped size.
    auto piece = [](U64 start, U64 stop) { return CAddrRange(U32(start), stop > start ? U32(stop - start) : 0); };

    QAddrRanges result;
    bool inData = _ELFAPI_ClassifyAddr(ElfSymAddrs[first]) == 1;
    U64 pieceStart = range.Addr;
    for (int i = first + 1; i < ElfSymAddrs.size(); ++i) {
        const U32 e = AlignDown(ElfSymAddrs[i], align);
        const bool isData = _ELFAPI_ClassifyAddr(e) == 1;
        // A symbol at or past the end no longer belongs to the range, so the class of the symbol
        // before it decides on the last piece.
        if (e >= end) {
            if (!inData)
                result << piece(pieceStart, end);
            return result;
        }
        if (inData && !isData)
            pieceStart = e;
        else if (!inData && isData)
            result << piece(pieceStart, e);
        inData = isData;
    }
    if (!inData)
        result << piece(pieceStart, end);
    return result;
}

QAddrRanges _ELFAPI_ComputeLineRanges(const CAddrRange& range)
{
    QMutexLocker lock(&SymModelLock);
    if (range.Addr == 0xFFFFFFFFu || range.NumBytes == 0 || !SymModel_IsCoreInitialized())
        return {};
    if (range.NumBytes > ANALYSIS_LIMIT) {
        LogOversize("function", range.Addr, "line count analysis");
        return {};
    }
    const U32 align = SymModel_GetInstAlign();
    const U64 end = range.GetEnd();

    // One range per line, kept in the order the lines are first met.
    QAddrRanges result;
    QHash<CSrcLineKey, int> posOfLine;
    CSrcLineKey previous;
    // The counter has 64 bits because the end may be 0x100000000, which a 32-bit counter could
    // never pass.
    for (U64 c = AlignDown(range.Addr, align); c <= end; c += align) {
        // At the end only the previous line is closed.
        const CSrcLineKey current = c < end ? LineAt(U32(c), previous) : CSrcLineKey();
        if (!(current == previous) || c == end) {
            const auto held = posOfLine.constFind(previous);
            if (held != posOfLine.constEnd()) {
                CAddrRange& r = result[held.value()];
                r.NumBytes = U32(c - r.Addr);
            }
            // A line met again keeps its first start; only its size grows when it is left once
            // more.
            if (c < end && IsValidLine(current) && !posOfLine.contains(current)) {
                posOfLine.insert(current, int(result.size()));
                result << CAddrRange(U32(c), 0);
            }
        }
        previous = current;
    }
    return result;
}

// Each range is analysed on its own, so a line found in two of them appears, and is counted,
// twice.
QAddrRanges _ELFAPI_ComputeLineRangesOfRanges(const QAddrRanges& ranges)
{
    QMutexLocker lock(&SymModelLock);
    QAddrRanges result;
    for (const CAddrRange& r : ranges)
        result << _ELFAPI_ComputeLineRanges(r);
    if (!result.isEmpty())
        std::sort(result.begin(), result.end(), ByAddr);
    return result;
}

QAddrRanges _ELFAPI_ComputeLineRangesOfSrcLoc(const CSrcLoc& loc, const CAddrRange& range)
{
    QMutexLocker lock(&SymModelLock);
    if (range.Addr == 0xFFFFFFFFu || range.NumBytes == 0 || !SymModel_IsCoreInitialized())
        return {};
    if (range.NumBytes > ANALYSIS_LIMIT) {
        LogOversize("function", range.Addr, "instruction analysis");
        return {};
    }
    const U32 align = SymModel_GetInstAlign();
    const U64 end = range.GetEnd();
    const CSrcLineKey wanted{loc.FileIndex, loc.Line};
    const bool anyLine = !loc.IsValid();

    QAddrRanges result;
    CSrcLineKey previous;
    for (U64 c = AlignDown(range.Addr, align); c <= end; c += align) {
        const CSrcLineKey current = c < end ? LineAt(U32(c), previous) : CSrcLineKey();
        if (current == previous && c != end)
            continue;
        // For a location of 0, 0 the initial previous line already equals the wanted one, before
        // any range exists to be closed.
        if (previous == wanted && !result.isEmpty())
            result.last().NumBytes = U32(c - result.last().Addr);
        if (c < end && (anyLine || current == wanted))
            result << CAddrRange(U32(c), 0);
        previous = current;
    }
    return result;
}

// ---------------------------------------------------------------------------------------- cached queries

QAddrRanges ELFAPI_GetLineRanges(const CAddrRange& range)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    const CAnalysisKey key = SymModel_RangeAnalysisKey(range);
    const auto it = AnalysisRanges.constFind(key);
    if (it != AnalysisRanges.constEnd())
        return it.value();
    const QAddrRanges ranges = _ELFAPI_ComputeLineRanges(range);
    // An empty result for an oversized range is stored too, so its error is logged once and not
    // again until the caches are reset.
    if (MayCache()) {
        RegisterReset();
        AnalysisCounts.insert(key, U32(ranges.size()));
        AnalysisRanges.insert(key, ranges);
    }
    return ranges;
}

U32 ELFAPI_GetLineCountOfRange(const CAddrRange& range)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return 0;
    const auto it = AnalysisCounts.constFind(SymModel_RangeAnalysisKey(range));
    if (it != AnalysisCounts.constEnd())
        return it.value();
    // On a miss the range query does the work and stores the count as well. It takes the query
    // lock again, so that lock has to allow nesting.
    return U32(ELFAPI_GetLineRanges(range).size());
}

QAddrRanges ELFAPI_GetLineRangesOfRanges(const QAddrRanges& ranges)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    const CAnalysisKey key = SymModel_RangeListAnalysisKey(ranges);
    const auto it = AnalysisRanges.constFind(key);
    if (it != AnalysisRanges.constEnd())
        return it.value();
    // The single ranges are computed directly: their own cache entries are neither used nor
    // filled.
    const QAddrRanges result = _ELFAPI_ComputeLineRangesOfRanges(ranges);
    if (MayCache()) {
        RegisterReset();
        AnalysisCounts.insert(key, U32(result.size()));
        AnalysisRanges.insert(key, result);
    }
    return result;
}

U32 ELFAPI_GetLineCountOfRanges(const QAddrRanges& ranges)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return 0;
    const auto it = AnalysisCounts.constFind(SymModel_RangeListAnalysisKey(ranges));
    if (it != AnalysisCounts.constEnd())
        return it.value();
    return U32(ELFAPI_GetLineRangesOfRanges(ranges).size());
}

QAddrRanges ELFAPI_GetLineRangesOfSrcLoc(const CSrcLoc& loc, const CAddrRange& range)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    const CAnalysisKey key = SymModel_LineInRangeAnalysisKey(loc, range);
    const auto it = AnalysisRanges.constFind(key);
    if (it != AnalysisRanges.constEnd())
        return it.value();
    const QAddrRanges result = _ELFAPI_ComputeLineRangesOfSrcLoc(loc, range);
    if (MayCache()) {
        RegisterReset();
        AnalysisRanges.insert(key, result);
    }
    return result;
}

// Returns what the code ranges leave over, computed anew on each call. Where
// _ELFAPI_ComputeCodeRanges falls back to the whole range, the answer is therefore "no data".
QAddrRanges ELFAPI_GetDataRanges(const CAddrRange& range)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    QAddrRanges code = _ELFAPI_ComputeCodeRanges(range);
    if (code.isEmpty())
        return {range};
    // The gap walk pairs each piece's end with the next piece's start and so needs ascending
    // order.
    std::sort(code.begin(), code.end(), ByAddr);
    if (code.first() == range)
        return {};

    QAddrRanges gaps;
    auto addGap = [&gaps](U64 from, U64 to) {
        if (to > from)
            gaps << CAddrRange(U32(from), U32(to - from));
    };
    // Code at 0x100 to 0x120 and 0x130 to 0x140 in a range of the same outer bounds leaves one
    // gap, 0x120 with 0x10 bytes; the gaps before and after are empty and dropped.
    addGap(range.Addr, code.first().Addr);
    for (int i = 0; i + 1 < code.size(); ++i)
        addGap(code[i].GetEnd(), code[i + 1].Addr);
    addGap(code.last().GetEnd(), range.GetEnd());
    return gaps;
}
