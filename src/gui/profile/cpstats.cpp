// Code profile statistics: two sparse counter tables, five result caches and the registry of cached ranges
// with its interval tree, which finds the cached ranges that contain a changed slot.
#include "gui/profile/cpstats.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "foundation/itree.h"
#include "foundation/log.h"
#include "gui/framework/colors.h"
#include "symbols/symsrclines.h"

#include <QHash>
#include <QSet>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace CPStats {

// StoreInstStats replaces this with the job's absolute total, AddTraceAddrs raises it by the
// addresses it counted, and Reset zeroes it.
U64 TotalFetchCount = 0;
U64 TotalNotExecCount = 0;

} // namespace CPStats

namespace {

constexpr U32 kPages = 4096;        // one per megabyte
constexpr U32 kPageSlots = 0x80000; // one per halfword of the megabyte
constexpr U32 kNoAddr = 0xFFFFFFFFu;

// Two-level table: the address bits from 20 up pick the page, bits 1 to 19 the slot in it, and bit
// 0 is dropped. Address 0x08001234 lands in page 0x80, slot 0x91A. A page takes 4 MB, so it is
// allocated at the first write to its megabyte, and a null page stands for zeros.
struct CP_COUNTER_TABLE
{
    std::unique_ptr<std::unique_ptr<U64[]>[]> Pages; // null: the table is absent
};

CP_COUNTER_TABLE FetchTable;
CP_COUNTER_TABLE NotExecTable;

// A value may stay in these caches only while its range is also in Registry and RangeTree, because
// invalidation finds its keys through those two.
QHash<CP_RANGE_KEY, U64> FetchSums;
QHash<CP_RANGE_KEY, U64> NotExecSums;
QHash<CP_RANGE_KEY, U64> CoveredInsts;
QHash<CP_RANGE_KEY, U64> CoveredLines;
QHash<CP_RANGE_KEY, CP_COVERAGE> Grades;
// Keys stay here after their values are dropped, until Reset, so a recomputed range does not enter
// the tree a second time.
QSet<CP_RANGE_KEY> Registry;
ITREE RangeTree = {0, nullptr};
// Result buffer of the last tree query, owned here and released with free() before the next query
// and in Reset.
ITREE_LIST Overlaps = {0, 0, nullptr};

// The page directory must exist; StoreInstStats tests it before its loop. The trailing () in the
// allocation zeroes the new page, so its untouched slots still read 0.
U64* HIST_SetAddrValue(CP_COUNTER_TABLE& table, U32 addr, U64 value)
{
    std::unique_ptr<U64[]>& page = table.Pages[addr >> 20];
    if (!page)
        page.reset(new U64[kPageSlots]());
    page[(addr >> 1) & (kPageSlots - 1)] = value;
    return page.get();
}

// Needs the page directory too, which AddTraceAddrs checks once for the whole trace.
U64* HIST_IncAddrCount(U32 addr)
{
    std::unique_ptr<U64[]>& page = FetchTable.Pages[addr >> 20];
    if (!page)
        page.reset(new U64[kPageSlots]());
    ++page[(addr >> 1) & (kPageSlots - 1)];
    return page.get();
}

// Reading does not allocate: an absent table, an untouched megabyte and the kNoAddr sentinel all
// give 0.
U64 ReadCounter(const CP_COUNTER_TABLE& table, U32 addr)
{
    if (!table.Pages || addr == kNoAddr)
        return 0;
    const std::unique_ptr<U64[]>& page = table.Pages[addr >> 20];
    return page ? page[(addr >> 1) & (kPageSlots - 1)] : 0;
}

// The result serves as divisor and loop step, so a reported 0 must not get through: it would
// divide by zero and stall the slot loops.
U32 InstAlign()
{
    const U32 a = Core::GetStaticInfo().InstAlign;
    return a ? a : 2;
}

// At least 1, so that widening start == end by this length gives a range that is not empty.
U32 MinInstLen()
{
    const U32 l = Core::GetStaticInfo().MinInstLen;
    return l ? l : 1;
}

// The core's cached instruction info is asked first, then the plugin's analysis. If neither
// answers, the flags are 0 and the instruction counts as unconditional.
U32 FlagsOf(U32 addr)
{
    CORE_INST_INFO info;
    memset(&info, 0, sizeof(info));
    if (Core::IsInitialized() && Core::GetCachedInstInfo(&info, addr) == 0)
        return info.Flags;
    const CORE_PLUGIN_API* api = Core::API();
    if (api && api->pfAnalyzeInst && api->pfAnalyzeInst(addr, &info, InstAlign()) >= 0)
        return info.Flags;
    return 0;
}

bool IsValidLoc(const CSrcLoc& loc)
{
    return loc.FileIndex != 0 && loc.FileIndex != kNoAddr && loc.Line != 0 && loc.Line != kNoAddr;
}

// Calls f(slot) for every instruction slot of [start, end); never wraps past the top of the address space.
template <class F>
void ForEachSlot(U32 start, U64 end, F f)
{
    // The start is rounded down to a slot: with alignment 2, [0x1003, 0x1008) visits 0x1002,
    // 0x1004 and 0x1006. The counter is 64 bits wide, so it can step past 0xFFFFFFFF and end the
    // loop instead of restarting at 0.
    const U32 a = InstAlign();
    for (U64 s = start - start % a; s < end; s += a)
        f(U32(s));
}

// The common frame of the cached range operations: checks, start == end, cache look-up and store.
template <class T, class F>
T CachedRange(QHash<CP_RANGE_KEY, T>& cache, U32 start, U32 end, bool adjustSingle, F compute)
{
    if (start == kNoAddr || end < start)
        return T(0);
    if (CPStats::IsByteLimitExceeded(I64(end) - I64(start)))
        return T(0);
    // A single address becomes the range of a minimum-length instruction before the key is built.
    // With a length of 2, (0x100, 0x100) and (0x100, 0x102) therefore share one key.
    if (adjustSingle && start == end)
        end = start + MinInstLen();
    const CP_RANGE_KEY key{start, end};
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    // compute may enter CachedRange again for another cache, as the coverage grade does with the
    // fetch sum.
    const T value = compute(start, end);
    // Ranges of up to 4 bytes are cheap to sum and are computed anew each time: [0x100, 0x104) is
    // not stored, [0x100, 0x106) is. Storing and registering belong together, since an
    // unregistered value would survive a counter change and go stale.
    if (end > start + 4) {
        cache.insert(key, value);
        CPStats::RegisterRange(start, end);
    }
    return value;
}

// The cached ranges that hold any of the traced addresses lose their values. A trace read brings up to
// half a million addresses, mostly repeats, so the addresses are marked in a bitmap of halfwords and every
// registered range is tested once against it, instead of one tree query per address.
void InvalidateTraced(U32 count, const U32* addrs)
{
    static QHash<U32, std::vector<U64>> marks; // megabyte -> one bit per halfword
    for (U32 i = 0; i < count; ++i) {
        const U32 a = addrs[i];
        if (a >= 0xFFFFFFF0u)
            continue;
        std::vector<U64>& bits = marks[a >> 20];
        // One bitmap is 8192 words, 64 KB, for each megabyte the trace touches.
        if (bits.empty())
            bits.assign(kPageSlots / 64, 0);
        const U32 slot = (a >> 1) & (kPageSlots - 1);
        // Address 0x08001234 has slot 2330, which is bit 26 of word 36.
        bits[slot >> 6] |= U64(1) << (slot & 63);
    }
    const auto marked = [&](U32 a) {
        const auto it = marks.constFind(a >> 20);
        if (it == marks.constEnd())
            return false;
        const U32 slot = (a >> 1) & (kPageSlots - 1);
        return (((*it)[slot >> 6] >> (slot & 63)) & 1) != 0;
    };
    QList<CP_RANGE_KEY> hit;
    for (const CP_RANGE_KEY& key : std::as_const(Registry)) {
        // The end is exclusive, and the 64-bit counter cannot wrap for ranges that reach the top
        // addresses. One marked halfword is enough to drop the range.
        for (U64 a = key.Start & ~1u; a < key.End; a += 2)
            if (marked(U32(a))) {
                hit.append(key);
                break;
            }
    }
    for (const CP_RANGE_KEY& key : hit) {
        NotExecSums.remove(key);
        FetchSums.remove(key);
        CoveredInsts.remove(key);
        CoveredLines.remove(key);
        Grades.remove(key);
    }
    // The map is static, so marks left behind would invalidate ranges the next trace does not
    // touch.
    marks.clear();
}

} // namespace

namespace CPStats {

// Creates the page directories. Until this has run, the store functions return without effect and
// the counters read 0.
void Init()
{
    FetchTable.Pages.reset(new std::unique_ptr<U64[]>[kPages]);
    NotExecTable.Pages.reset(new std::unique_ptr<U64[]>[kPages]);
    Reset();
}

// Drops the counter pages but keeps the directories, so counting can go on without another Init.
// Caches, registry and tree must go together, because each relies on the others' keys.
void Reset()
{
    TotalFetchCount = 0;
    TotalNotExecCount = 0;
    for (CP_COUNTER_TABLE* t : {&FetchTable, &NotExecTable})
        if (t->Pages)
            for (U32 i = 0; i < kPages; ++i)
                t->Pages[i].reset();
    FetchSums.clear();
    NotExecSums.clear();
    CoveredInsts.clear();
    CoveredLines.clear();
    Grades.clear();
    Registry.clear();
    if (RangeTree.root)
        ITREE_FreeNode(RangeTree.root);
    RangeTree = {0, nullptr};
    free(Overlaps.items);
    Overlaps = {0, 0, nullptr};
}

// The limit itself is still accepted: 10000000 passes, 10000001 is logged and refused. A negative
// size passes too, so callers compare start and end first.
bool IsByteLimitExceeded(I64 numBytes)
{
    if (numBytes <= CP_MAX_BYTES)
        return false;
    LOG_ErrorMsg(QStringLiteral("code profile analysis aborted: byte size exceeded"));
    return true;
}

// The registry check keeps the tree free of duplicate ranges when a dropped value is computed and
// stored again.
void RegisterRange(U32 start, U32 end)
{
    const CP_RANGE_KEY key{start, end};
    if (Registry.contains(key))
        return;
    Registry.insert(key);
    ITREE_Insert(&RangeTree, start, end);
}

void InvalidateAddr(U32 addr)
{
    // The old result is released before the early return as well, so Overlaps does not keep items
    // of an earlier query.
    free(Overlaps.items);
    Overlaps = {0, 0, nullptr};
    if (!RangeTree.root)
        return;
    ITREE_FindOverlaps(RangeTree.root, addr, addr, &Overlaps);
    for (U64 i = 0; i < Overlaps.count; ++i) {
        const ITREE_ITEM& it = Overlaps.items[i];
        // Range ends are exclusive: a change at 0x110 leaves the values of [0x100, 0x110) in
        // place.
        if (I64(addr) >= it.hi)
            continue;
        const CP_RANGE_KEY key{U32(it.lo), U32(it.hi)};
        NotExecSums.remove(key);
        FetchSums.remove(key);
        CoveredInsts.remove(key);
        CoveredLines.remove(key);
        Grades.remove(key);
    }
}

// Tells whether a value is present now, which differs from being registered: an invalidated range
// stays registered but gives false here until it is computed again.
bool IsRangeCached(U32 start, U32 end)
{
    const CP_RANGE_KEY key{start, end};
    return FetchSums.contains(key) || NotExecSums.contains(key) || CoveredInsts.contains(key) ||
           CoveredLines.contains(key) || Grades.contains(key);
}

int GetRegisteredRangeCount() { return int(Registry.size()); }

void StoreInstStats(U32 start, U32 count, U64 totalFetches, U64 totalNotExec, const U64* fetches,
                    const U64* notExecuted)
{
    if (start == kNoAddr || count == 0 || !fetches || !notExecuted)
        return;
    if (IsByteLimitExceeded(count))
        return;
    if (!FetchTable.Pages || !NotExecTable.Pages)
        return;
    // The totals are absolute values of the whole job and are replaced, not added up over blocks.
    TotalFetchCount = totalFetches;
    TotalNotExecCount = totalNotExec;
    const U32 a = InstAlign();
    for (U32 i = 0; i < count; ++i) {
        // Computed in 64 bits so that a block running over the top is noticed instead of wrapping
        // to address 0.
        const U64 addr64 = U64(start) + U64(i) * a;
        if (addr64 > 0xFFFFFFFFull)
            break; // a block never wraps past the top of the address space
        const U32 addr = U32(addr64);
        bool changed = false;
        // Comparing first means an unchanged counter drops no cached range, and a 0 for an
        // untouched megabyte allocates no page.
        if (fetches[i] != ReadCounter(FetchTable, addr)) {
            HIST_SetAddrValue(FetchTable, addr, fetches[i]);
            changed = true;
        }
        if (notExecuted[i] != ReadCounter(NotExecTable, addr)) {
            HIST_SetAddrValue(NotExecTable, addr, notExecuted[i]);
            // Both counters are written before the caches are dropped, and a slot where both
            // changed costs one tree query, not two.
            InvalidateAddr(addr);
        } else if (changed) {
            InvalidateAddr(addr);
        }
    }
}

void AddTraceAddrs(U32 count, const U32* addrs)
{
    if (!FetchTable.Pages || !addrs)
        return;
    if (IsByteLimitExceeded(count))
        return;
    U64 n = 0;
    for (U32 i = 0; i < count; ++i)
        if (addrs[i] < 0xFFFFFFF0u) {
            HIST_IncAddrCount(addrs[i]);
            ++n;
        }
    // Without registered ranges nothing is cached, so the bitmap pass can be skipped.
    if (!Registry.isEmpty())
        InvalidateTraced(count, addrs);
    // Adds the counted addresses, not count, because markers in the buffer are no fetches.
    TotalFetchCount += n;
}

U64 GetFetchCount(U32 addr) { return ReadCounter(FetchTable, addr); }

U64 GetExecCount(U32 addr)
{
    if (addr == kNoAddr)
        return 0;
    const U64 f = ReadCounter(FetchTable, addr);
    if (!NotExecTable.Pages)
        return f;
    const U64 n = ReadCounter(NotExecTable, addr);
    // Clamped because the counters are unsigned: 10 fetches with 3 not executed give 7, while 3
    // with 5 give 0 instead of a huge number.
    return f > n ? f - n : 0;
}

// For 10 fetches, 0 not executed means always, 4 means partly and 10 or more means never executed.
// The zero-fetch test comes first, since 0 >= 0 would otherwise report never executed.
CP_INST_STATE GetInstState(U32 addr)
{
    const U64 f = ReadCounter(FetchTable, addr);
    if (f == 0)
        return CP_INST_NOT_FETCHED;
    const U64 n = ReadCounter(NotExecTable, addr);
    if (n >= f)
        return CP_INST_NEVER_EXECUTED;
    return n == 0 ? CP_INST_ALWAYS_EXECUTED : CP_INST_PARTLY_EXECUTED;
}

bool IsCondInst(U32 addr) { return (FlagsOf(addr) & CORE_INST_FLAG_CONDITIONAL) != 0; }

// Relies on the cached instruction info alone; unlike FlagsOf it does not fall back to the plugin.
bool IsNopInst(U32 addr)
{
    if (!Core::IsInstAddr(addr))
        return false;
    CORE_INST_INFO info;
    memset(&info, 0, sizeof(info));
    if (Core::GetCachedInstInfo(&info, addr) != 0)
        return false;
    return (info.Flags & CORE_INST_FLAG_NOP) != 0;
}

// A conditional instruction is covered once it has been both executed and skipped, so always
// executed is not enough for it. The partly executed case is settled first, which saves the flag
// look-up.
bool IsInstCovered(U32 addr)
{
    const CP_INST_STATE s = GetInstState(addr);
    if (s == CP_INST_PARTLY_EXECUTED)
        return true;
    if (IsCondInst(addr))
        return false;
    return s == CP_INST_ALWAYS_EXECUTED;
}

QRgb GetInstColor(U32 addr)
{
    const QRgb good = GUI_GetColor(COLOR_EXEC_PROFILE_GOOD_INSTR).rgb() | 0xFF000000u;
    const QRgb bad = GUI_GetColor(COLOR_EXEC_PROFILE_BAD_INSTR).rgb() | 0xFF000000u;
    const CP_INST_STATE s = GetInstState(addr);
    if (s == CP_INST_NOT_FETCHED)
        return CP_NO_COLOR;
    // A conditional instruction is good only if both outcomes were seen; an unconditional one is
    // good as soon as it was fetched.
    if (IsCondInst(addr))
        return s == CP_INST_PARTLY_EXECUTED ? good : bad;
    return good;
}

U64 GetRangeFetchCount(U32 start, U32 end)
{
    if (!FetchTable.Pages)
        return 0;
    return CachedRange(FetchSums, start, end, true, [](U32 s, U32 e) {
        U64 sum = 0;
        ForEachSlot(s, e, [&](U32 a) { sum += ReadCounter(FetchTable, a); });
        return sum;
    });
}

U64 GetRangeNotExecCount(U32 start, U32 end)
{
    if (!NotExecTable.Pages)
        return 0;
    return CachedRange(NotExecSums, start, end, true, [](U32 s, U32 e) {
        U64 sum = 0;
        ForEachSlot(s, e, [&](U32 a) { sum += ReadCounter(NotExecTable, a); });
        return sum;
    });
}

// Subtracts the two range sums instead of adding clamped slot results. Slots with 5 fetched, 2 not
// executed and 1 fetched, 3 not executed give 6 - 5 = 1, not 3 + 0.
U64 GetRangeExecCount(U32 start, U32 end)
{
    const U64 f = GetRangeFetchCount(start, end);
    const U64 n = GetRangeNotExecCount(start, end);
    return f > n ? f - n : 0;
}

U64 GetRangeCoveredInstCount(U32 start, U32 end)
{
    if (!FetchTable.Pages)
        return 0;
    return CachedRange(CoveredInsts, start, end, true, [](U32 s, U32 e) {
        U64 n = 0;
        ForEachSlot(s, e, [&](U32 a) { n += IsInstCovered(a) ? 1 : 0; });
        return n;
    });
}

U64 GetRangeCoveredLineCount(U32 start, U32 end)
{
    if (start == kNoAddr || end < start)
        return 0;
    if (IsByteLimitExceeded(I64(end) - I64(start)))
        return 0;
    // Leaving before CachedRange keeps this 0 out of the cache, so the range is computed properly
    // once the core is initialized.
    if (start != end && !Core::IsInitialized())
        return 0;
    return CachedRange(CoveredLines, start, end, true, [](U32 s, U32 e) {
        // Keyed by line number alone: the same line of two files in one range is one line.
        QHash<U32, U32> insts;
        QHash<U32, U32> covered;
        CSrcLoc last;
        bool haveLast = false;
        ForEachSlot(s, e, [&](U32 a) {
            if (!Core::IsInstAddr(a))
                return;
            CSrcLoc loc = ELFAPI_GetCachedSrcLocByAddr(a);
            if (!IsValidLoc(loc)) {
                if (!haveLast)
                    return;
                loc = last; // no line information: counts for the line before
            } else {
                last = loc;
                haveLast = true;
            }
            ++insts[loc.Line];
            if (IsInstCovered(a))
                ++covered[loc.Line];
        });
        // A line counts when all its instructions are covered: 3 instructions with 2 covered do
        // not count. A line without covered ones reads 0 from the second map and cannot match.
        U64 n = 0;
        for (auto it = insts.constBegin(); it != insts.constEnd(); ++it)
            if (covered.value(it.key()) == it.value())
                ++n;
        return n;
    });
}

CP_COVERAGE GetRangeCoverage(U32 start, U32 end)
{
    if (start == 0 || start == kNoAddr || end < start)
        return CP_COVERAGE_NONE;
    if (IsByteLimitExceeded(I64(end) - I64(start)))
        return CP_COVERAGE_NONE;
    if (!Core::IsInitialized())
        return CP_COVERAGE_NONE;
    // Passes false, so start == end is not widened; GetRangeColor sends that case to GetInstColor
    // before it gets here.
    return CachedRange(Grades, start, end, false, [](U32 s, U32 e) {
        if (GetRangeFetchCount(s, e) == 0)
            return CP_COVERAGE_NONE;
        CP_COVERAGE grade = CP_COVERAGE_FULL;
        const U32 al = InstAlign();
        for (U64 a = s - s % al; a < e; a += al) {
            if (!Core::IsInstAddr(a))
                continue;
            const CP_INST_STATE st = GetInstState(U32(a));
            // One instruction that was not fetched, or a conditional one that went only one way,
            // settles the grade for the whole range.
            if (st == CP_INST_NOT_FETCHED ||
                (IsCondInst(U32(a)) && (st == CP_INST_NEVER_EXECUTED || st == CP_INST_ALWAYS_EXECUTED))) {
                grade = CP_COVERAGE_PARTIAL;
                break;
            }
        }
        return grade;
    });
}

QRgb GetRangeColor(U32 start, U32 end)
{
    if (start == end)
        return GetInstColor(start);
    switch (GetRangeCoverage(start, end)) {
    case CP_COVERAGE_FULL: return GUI_GetColor(COLOR_EXEC_PROFILE_GOOD_INSTR).rgb() | 0xFF000000u;
    case CP_COVERAGE_PARTIAL: return GUI_GetColor(COLOR_EXEC_PROFILE_BAD_INSTR).rgb() | 0xFF000000u;
    default: return CP_NO_COLOR;
    }
}

U64 GetRangesFetchCount(const QAddrRanges& ranges)
{
    U64 sum = 0;
    for (const CAddrRange& r : ranges) {
        // An end of 0x100000000 would become 0 in 32 bits, so the sum is made and tested in 64
        // bits.
        const U64 end = U64(r.Addr) + r.NumBytes;
        if (end >= 0x100000000ull)
            continue; // such a range adds 0
        sum += GetRangeFetchCount(r.Addr, U32(end));
    }
    return sum;
}

U32 GetFetchedSlotCount(const CAddrRange& range)
{
    if (range.Addr == kNoAddr || (range.Addr == 0 && range.NumBytes == 0))
        return 0;
    if (IsByteLimitExceeded(range.NumBytes))
        return 0;
    if (range.NumBytes == 0)
        return IsValidLoc(ELFAPI_GetCachedSrcLocByAddr(range.Addr)) ? 1 : 0;
    if (!FetchTable.Pages)
        return 0;
    U32 n = 0;
    // Counts slots with at least one fetch, not the fetches themselves.
    ForEachSlot(range.Addr, range.GetEnd(), [&](U32 a) { n += ReadCounter(FetchTable, a) ? 1 : 0; });
    return n;
}

U32 GetRangesFetchedSlotCount(const QAddrRanges& ranges)
{
    U32 n = 0;
    for (const CAddrRange& r : ranges)
        n += GetFetchedSlotCount(r);
    return n;
}

U32 GetRangesFetchedLineCount(const QAddrRanges& ranges)
{
    // Shared by all ranges of the list, so a line split over two ranges counts once. As only the
    // number is kept, equal line numbers of different files count once too.
    QSet<U32> lines;
    U32 n = 0;
    for (const CAddrRange& r : ranges) {
        if (r.Addr == kNoAddr || (r.Addr == 0 && r.NumBytes == 0))
            return 0;
        if (IsByteLimitExceeded(r.NumBytes))
            return 0;
        if (r.NumBytes == 0)
            return IsValidLoc(ELFAPI_GetCachedSrcLocByAddr(r.Addr)) ? 1 : 0;
        ForEachSlot(r.Addr, r.GetEnd(), [&](U32 a) {
            if (ReadCounter(FetchTable, a) == 0)
                return;
            const CSrcLoc loc = ELFAPI_GetCachedSrcLocByAddr(a);
            if (IsValidLoc(loc) && !lines.contains(loc.Line)) {
                lines.insert(loc.Line);
                ++n;
            }
        });
    }
    return n;
}

} // namespace CPStats
