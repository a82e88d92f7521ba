#include "symbols/symfuncs.h"

#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "symbols/elf_internal.h"
#include "symbols/symattr.h"
#include "symbols/symfiles.h"
#include "symbols/symlines.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace {

CIntervalTree FuncTreeRoot;

// The address runs of each handle asked for: the load steps ask for every function several times, and
// the interval tree and the run at an address need every run of a handle with several (an inline
// expansion at -O2 often has) again. One open-addressing array of cells rather than a node per handle; a
// handle with several runs keeps them in one shared array, its cell marked by a flipped bit of the handle
// marker (no handle the cache holds has it flipped: only handles with the marker are kept).
class CAddrRangeCache
{
public:
    // The first run of a handle found here, and its runs when it has several (else null). The runs are
    // valid until the next Insert.
    bool Find(ELF_SYM_HANDLE h, CAddrRange* first, const CAddrRange** runs, int* count) const
    {
        if (m_cells.empty())
            return false;
        for (size_t i = Slot(h);; i = (i + 1) & (m_cells.size() - 1)) {
            const Cell& c = m_cells[i];
            if (c.Key == h) {
                *first = {c.Addr, c.Data};
                *runs = nullptr;
                *count = 1;
                return true;
            }
            if (c.Key == (h ^ MultiMark)) {
                *runs = m_runs.data() + c.Data + 1;
                *count = int(m_runs[c.Data].Addr);
                *first = **runs;
                return true;
            }
            if (!c.Key)
                return false;
        }
    }
    static bool Keeps(ELF_SYM_HANDLE h) { return (h & ELF_HANDLE_MARKER_MASK) == ELF_HANDLE_MARKER; }
    // Keeps the runs of a handle for which Keeps() holds and Find() does not.
    void Insert(ELF_SYM_HANDLE h, const CAddrRange* runs, int count)
    {
        if ((m_count + 1) * 4 > m_cells.size() * 3)
            Grow(std::max<size_t>(1024, m_cells.size() * 2));
        if (count > 1) {
            Place({h ^ MultiMark, runs[0].Addr, U32(m_runs.size())});
            m_runs.push_back({U32(count), 0});
            m_runs.insert(m_runs.end(), runs, runs + count);
        } else {
            const CAddrRange first = count > 0 ? runs[0] : CAddrRange();
            Place({h, first.Addr, first.NumBytes});
        }
    }
    // Room for n handles without growing.
    void Reserve(size_t n)
    {
        size_t size = 1024;
        while (size * 3 < n * 4)
            size *= 2;
        if (size > m_cells.size())
            Grow(size);
    }
    // An upper bound of the runs kept for handles with several.
    size_t RunCount() const { return m_runs.size(); }
    void Clear()
    {
        std::vector<Cell>().swap(m_cells);
        std::vector<CAddrRange>().swap(m_runs);
        m_count = 0;
    }

private:
    static constexpr ELF_SYM_HANDLE MultiMark = ELF_SYM_HANDLE(1) << 40; // a bit of the handle marker
    struct Cell
    {
        ELF_SYM_HANDLE Key = 0; // 0: empty (no handle is 0)
        U32 Addr = 0;
        U32 Data = 0; // the byte count of the one run, else the place of the runs' count in m_runs
    };
    // The product's top bits: they depend on every bit of the handle (its index sits in the low half).
    size_t Slot(ELF_SYM_HANDLE h) const { return size_t((h * 0x9E3779B97F4A7C15ull) >> m_shift); }
    void Place(const Cell& c)
    {
        size_t i = Slot(c.Key | MultiMark); // the handle itself has the bit set
        while (m_cells[i].Key)
            i = (i + 1) & (m_cells.size() - 1);
        m_cells[i] = c;
        ++m_count;
    }
    void Grow(size_t size)
    {
        std::vector<Cell> old;
        old.swap(m_cells);
        m_cells.resize(size);
        m_shift = 64;
        for (size_t n = size; n > 1; n >>= 1)
            --m_shift;
        m_count = 0;
        for (const Cell& c : old)
            if (c.Key)
                Place(c);
    }
    // Size a power of two, at most three quarters full: every page of it is touched, and at half full
    // the cells of a large C++ program took 8 MB.
    std::vector<Cell> m_cells;
    std::vector<CAddrRange> m_runs; // per handle with several runs: {count, 0}, then the runs
    size_t m_count = 0;
    int m_shift = 64; // 64 - log2 of the size
};

CAddrRangeCache AddrRangeCache;
bool AddrRangeResetRegistered = false;

void ResetAddrRangeCache() { AddrRangeCache.Clear(); }

// Real answers come from a completely loaded file, or from the load's own steps (whose caller holds
// the lock, so no other thread can see the half-built model).
bool CanAnswer() { return SymModel_IsElfUsable() && (SymModel_IsReady() || bSymModelBusy); }

constexpr U64 AddrSpaceEnd = 0x100000000ull;

// The interval of a range: its last 2-byte unit (a 1-byte range keeps its one address).
U64 IntervalStop(const CAddrRange& r)
{
    const U64 end = U64(r.Addr) + r.NumBytes;
    if (end > AddrSpaceEnd)
        return 0xFFFFFFFEull;
    return r.NumBytes >= 2 ? end - 2 : r.Addr;
}

bool HasCode(const CAddrRange& r) { return r.Addr != 0 && r.NumBytes != 0; }

// ARM code, ARM or Thumb, is at least 2-byte aligned: bit 0 of a code address is the Thumb state.
bool IsArmProgram() { return ProgramElf && ProgramElf->Header && ProgramElf->Header->e_machine == 40; }

// The call-site location of an inline expansion. Read straight from the DIE when it carries a call line,
// so that it is available while the file loads; the source line queries answer the rare rest.
CSrcLoc CallSiteSrcLoc(ELF_SYM_HANDLE x)
{
    int found = 0;
    ELF_GetAttrUnsigned(ELF_GetDie(x), DW_AT_call_line, &found);
    return found ? _ELFAPI_GetDieSrcLoc(x, ELFAPI_SRCLOC_CALL_SITE) : ELFAPI_GetCallSiteSrcLoc(x);
}

// The line-table address where an inline expansion is entered: its entry address (DW_AT_entry_pc, else the
// start of its code) when a row lies there, else the first row of the code run that holds the entry; -1 when
// there is none. The entry of an expansion whose code was all moved elsewhere may lie outside its code, at
// rows of its own that carry no instruction. Lock held, LineAddrs sorted.
I64 InlineEntryLineAddr(ELF_SYM_HANDLE x)
{
    int found = 0;
    U64 entry = ELF_GetAttrUnsigned(ELF_GetDie(x), DW_AT_entry_pc, &found);
    const CAddrRange first = ELFAPI_GetAddrRange(x);
    if (found && entry <= 0xFFFFFFFFull) {
        if (ELF_NumSymRelocs > 0)
            entry = ELF_RelocateAddr(U32(entry), 1, 0);
    } else {
        entry = first.Addr;
    }
    auto at = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), U32(entry));
    if (at != LineAddrs.end() && *at == U32(entry))
        return entry;
    CAddrRange run = ELFAPI_GetAddrRangeAt(x, U32(entry));
    const bool inside = run.Addr <= entry && entry < run.GetEnd();
    if (!inside)
        run = first;
    at = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), inside ? U32(entry) : run.Addr);
    return at != LineAddrs.end() && *at < run.GetEnd() ? I64(*at) : -1;
}

// The functions at an address stay the same between two interval boundaries. A walk over consecutive
// addresses (an export, a screen of disassembly) asks each address once or twice; a memo per address
// grew by one node per instruction, so the last two stretches between boundaries are kept instead.
struct CFuncStretch
{
    U64 Lo = 1, Hi = 0; // inclusive; empty
    QList<ELF_SYM_HANDLE> Funcs;
    ELF_SYM_HANDLE Outer = 0, Inner = 0; // _ELFAPI_SelectFunc of Funcs
};
CFuncStretch FuncStretches[2];
int NextFuncStretch = 0;
// Every interval's start and end, sorted: made with the tree by the load (a sort of a large program's
// functions would hold the first look-up of an address on the GUI thread).
std::vector<U64> IntervalStarts, IntervalStops;

void ResetFuncStretches()
{
    for (CFuncStretch& s : FuncStretches)
        s = CFuncStretch();
}

void MakeIntervalBounds()
{
    std::vector<U64>().swap(IntervalStarts);
    std::vector<U64>().swap(IntervalStops);
    // Only bounds that describe the whole tree may widen an answer beyond its one address.
    if (FuncIntervals.size() != FuncTree->Count())
        return;
    IntervalStarts.reserve(FuncIntervals.size());
    IntervalStops.reserve(FuncIntervals.size());
    for (const CInterval& iv : FuncIntervals) {
        IntervalStarts.push_back(iv.Start);
        IntervalStops.push_back(iv.Stop);
    }
    std::sort(IntervalStarts.begin(), IntervalStarts.end());
    std::sort(IntervalStops.begin(), IntervalStops.end());
}

} // namespace

std::vector<CInterval> FuncIntervals;
CIntervalTree* FuncTree = &FuncTreeRoot;
std::vector<U32> PrologueEndAddrs;
std::vector<U32> MultiRowAddrs;
std::vector<U32> RepeatRowAddrs;

namespace {
// Per unit DIE offset (bit 63: a type unit): whether the unit describes a variable by a location list.
QHash<U64, bool> UnitHasLocLists;
} // namespace

// ---------------------------------------------------------------------------------------------
// Address ranges

namespace {

constexpr int MaxPieces = 100;

// Every contiguous run of the handle's address pieces into runs (room for MaxPieces); their count.
int ComputeRuns(ELF_SYM_HANDLE handle, CAddrRange* runs)
{
    U32 pairs[2 * MaxPieces];
    int n = ELF_GetSymAddrRanges(handle, MaxPieces, pairs);
    n = std::clamp(n, 0, MaxPieces);
    // An empty piece covers nothing (DWARF lets it be ignored); GCC starts the ranges of an inline expansion
    // with one at -O2, which would otherwise leave the expansion without code.
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (pairs[2 * i] == pairs[2 * i + 1] && (kept > 0 || i + 1 < n))
            continue;
        pairs[2 * kept] = pairs[2 * i];
        pairs[2 * kept + 1] = pairs[2 * i + 1];
        ++kept;
    }
    n = kept;
    if (n == 0)
        return 0;
    // The assembler writes the Thumb bit into the low PC of a function it describes: such a piece starts
    // (and ends) one byte late. Function symbols come aligned from the ELF layer once a core plugin has set
    // the alignment; before that, an ARM program's still carry the Thumb bit, and keyed by it each function
    // was listed twice, by its symbol and by its debug information.
    const U32 align = ELF_InstAlign > 1 ? ELF_InstAlign : (IsArmProgram() ? 2 : 1);
    if (align > 1 && pairs[0] % align) {
        if (ELFAPI_IsFunc(handle)) {
            for (int i = 0; i < n; ++i) {
                const U32 skew = pairs[2 * i] % align;
                pairs[2 * i] -= skew;
                pairs[2 * i + 1] -= std::min(skew, pairs[2 * i + 1]);
            }
        }
    }
    if (ELF_NumSymRelocs > 0) {
        for (int i = 0; i < n; ++i) {
            pairs[2 * i] = ELF_RelocateAddr(pairs[2 * i], 1, 0);
            pairs[2 * i + 1] = ELF_RelocateAddr(pairs[2 * i + 1], 0, 1);
        }
    }
    int count = 0;
    for (int i = 0; i < n;) {
        const U32 start = pairs[2 * i];
        U32 end = pairs[2 * i + 1];
        ++i;
        while (i < n && pairs[2 * i] == end)
            end = pairs[2 * i++ + 1];
        runs[count++] = {start, end > start ? end - start : 0};
    }
    return count;
}

void WarnMultiPiece(U32 addr)
{
    // The text is only made where the warning goes somewhere: C++ at -O2 has tens of thousands of them.
    if (!LOG_IsTargetActive(MSG_FLAG_STDOUT | MSG_FLAG_LOGFILE))
        return;
    LOG_WarnMsg(QStringLiteral("Function with multi-piece address range @ ") + TextUtil::FormatHex(addr, 0, true) +
                QStringLiteral(". Currently not supported and reduced to first piece."));
}

// The runs of a handle (not 0), computed and kept on first use: *first is the first run ({0, 0} for none);
// the runs are returned (valid until the next computation), the one run in *first for a handle with one.
// The caller holds the lock and CanAnswer().
const CAddrRange* CachedRuns(ELF_SYM_HANDLE handle, CAddrRange* first, int* count)
{
    const CAddrRange* runs = nullptr;
    if (!AddrRangeCache.Find(handle, first, &runs, count)) {
        if (!AddrRangeResetRegistered) {
            SymModel_AddCacheReset(&ResetAddrRangeCache);
            AddrRangeResetRegistered = true;
        }
        CAddrRange computed[MaxPieces];
        const int n = ComputeRuns(handle, computed);
        if (n > 1)
            WarnMultiPiece(computed[0].Addr);
        *first = n > 0 ? computed[0] : CAddrRange();
        *count = 1;
        if (!CAddrRangeCache::Keeps(handle))
            return first; // no debug information behind it: nothing to keep
        AddrRangeCache.Insert(handle, computed, n);
        if (!AddrRangeCache.Find(handle, first, &runs, count))
            return first;
    }
    return runs ? runs : first;
}

CAddrRange CachedRange(ELF_SYM_HANDLE handle)
{
    CAddrRange first;
    int count = 0;
    CachedRuns(handle, &first, &count);
    return first;
}

// The ranges as ELFAPI_GetAddrRange answers them, for a load step: the step holds the lock, so whether
// the model may answer is asked once.
class CStepRanges
{
public:
    CAddrRange operator()(ELF_SYM_HANDLE h) const { return h && m_answer ? CachedRange(h) : CAddrRange(); }

private:
    bool m_answer = CanAnswer();
};

} // namespace

std::vector<CAddrRange> _ELFAPI_ComputeAddrRuns(ELF_SYM_HANDLE handle)
{
    CAddrRange runs[MaxPieces];
    const int n = ComputeRuns(handle, runs);
    return std::vector<CAddrRange>(runs, runs + n);
}

CAddrRange _ELFAPI_ComputeAddrRange(ELF_SYM_HANDLE handle)
{
    CAddrRange runs[MaxPieces];
    const int n = ComputeRuns(handle, runs);
    if (n > 1)
        WarnMultiPiece(runs[0].Addr);
    return n > 0 ? runs[0] : CAddrRange();
}

CAddrRange ELFAPI_GetAddrRange(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    return CachedRange(handle);
}

CAddrRange ELFAPI_GetAddrRangeAt(ELF_SYM_HANDLE handle, U32 addr)
{
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    CAddrRange one;
    int count = 0;
    const CAddrRange* runs = CachedRuns(handle, &one, &count);
    const CAddrRange first = runs[0];
    for (int i = 0; i < count; ++i)
        if (addr >= runs[i].Addr && U64(addr) < U64(runs[i].Addr) + runs[i].NumBytes)
            return runs[i];
    return first;
}

// ---------------------------------------------------------------------------------------------
// Load step 6: line mapping

void SymModel_InitLineMapping()
{
    QMutexLocker lock(&SymModelLock);
    ELF_CTX* ctx = SymModel_IsElfUsable() ? ProgramElf : nullptr;
    const qsizetype n = ctx ? ctx->SrcLines.count : 0;
    const ELF_SRC_LINE* rows = ctx ? ctx->SrcLines.items : nullptr;
    LineAddrs.clear();
    LineAddrs.reserve(size_t(n));
    PrologueEndAddrs.clear();
    MultiRowAddrs.clear();
    RepeatRowAddrs.clear();
    // A row gives at most one record, after it has been read, and a record is as long as a row: the
    // records go over the rows already read, so that the line data is not held twice.
    static_assert(sizeof(ELF_SRC_LINE) == CSrcLineMap::RecordBytes);
    if (rows && SrcLineMap.Size() == 0)
        SrcLineMap.WriteInto(ctx->SrcLines.items, size_t(ctx->SrcLines.capacity) * sizeof(ELF_SRC_LINE));
    else
        SrcLineMap.Reserve(SrcLineMap.Size() + size_t(n));
    DroppedLineRows = 0;
    U32 prevFile = 0, prevLine = 0;

    // A row's address as the ELF layer gives it (relocated), 0xFFFFFFFF for none.
    const bool relocate = ELF_NumSymRelocs > 0;
    auto addrOf = [&](const ELF_SRC_LINE& r) {
        if (!(r.Flags & ELF_SRC_LINE_HAS_ADDR))
            return 0xFFFFFFFFu;
        return relocate ? ELF_RelocateAddr(r.Addr, 1, 0) : r.Addr;
    };

    // The path of a row is the same for every row of a unit with the same file number, and the ELF layer
    // composes it once for them (the row's path index): look the file index up once per path. Each file
    // gets a slot for its lowest and highest address, written to the state at the end.
    struct FileSpan
    {
        U32 File, Low, High;
        bool HasRows;
    };
    std::vector<FileSpan> spans;
    constexpr size_t NoSlot = ~size_t(0);
    std::vector<size_t> slotOfPath(ctx ? size_t(ctx->SrcLinePaths.count) : 0, NoSlot);
    QHash<U32, size_t> slotOfFile;
    auto slotOfRow = [&](qsizetype i) {
        const U32 path = rows[i].PathIndex;
        if (path < slotOfPath.size() && slotOfPath[path] != NoSlot)
            return slotOfPath[path];
        const U32 file = _ELFAPI_FileIndexOf(ELF_GetSrcLineFile(int(i)));
        auto s = slotOfFile.constFind(file);
        size_t slot = 0;
        if (s != slotOfFile.constEnd()) {
            slot = *s;
        } else {
            slot = spans.size();
            spans.push_back({file, 0, 0, false});
            slotOfFile.insert(file, slot);
        }
        if (path < slotOfPath.size())
            slotOfPath[path] = slot;
        return slot;
    };

    // The addresses entered so far (the first row of an address wins). Rows mostly come in ascending
    // runs, so a row above every address entered so far is new without a look-up. Otherwise: a bit per
    // byte of the rows' address span when that is small (it is for code in one flash), else an
    // open-addressing set bounded by the row count.
    U32 lowAddr = 0xFFFFFFFFu, highAddr = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const U32 addr = addrOf(rows[i]);
        if (addr == 0xFFFFFFFFu || addr < LowestFuncAddr || (rows[i].Flags & ELF_SRC_LINE_END_SEQUENCE))
            continue;
        lowAddr = std::min(lowAddr, addr);
        highAddr = std::max(highAddr, addr);
    }
    const U64 span = lowAddr <= highAddr ? U64(highAddr) - lowAddr + 1 : 0;
    const bool useBits = span / 8 <= U64(n) * 4 + 4096;
    std::vector<U64> bits(useBits ? size_t((span + 63) / 64) : 0, 0);
    size_t capacity = 16;
    while (!useBits && capacity < size_t(n) * 2)
        capacity <<= 1;
    std::vector<U32> seen(useBits ? 0 : capacity, 0xFFFFFFFFu);
    bool anyEntered = false;
    U32 highestEntered = 0;
    auto enter = [&](U32 addr) {
        if (useBits) {
            const U64 bit = U64(addr) - lowAddr;
            U64& word = bits[size_t(bit / 64)];
            const U64 mask = U64(1) << (bit % 64);
            if (word & mask)
                return false;
            word |= mask;
            return true;
        }
        size_t h = (size_t(addr) * 0x9E3779B1u) & (capacity - 1);
        if (anyEntered && addr > highestEntered) {
            // Above all entered addresses: new; only find its free cell.
            while (seen[h] != 0xFFFFFFFFu)
                h = (h + 1) & (capacity - 1);
        } else {
            while (seen[h] != 0xFFFFFFFFu) {
                if (seen[h] == addr)
                    return false;
                h = (h + 1) & (capacity - 1);
            }
        }
        seen[h] = addr;
        return true;
    };

    // The rows of one address within a sequence come one after another (several at -O2). The last of them
    // that is a statement, else the last of them, gives the address its line (what gdb answers and a user
    // expects: the line about to run); the lines of the others keep the address among theirs, so that a
    // breakpoint on such a line has it. Rows at the very address where their sequence ends cover no code
    // (the next unit's code often starts there), and rows of an address that an earlier run entered are
    // left out.
    struct RunRow
    {
        U32 Line, Column;
        size_t Slot;
        bool Stmt;
        bool PrologueEnd;
        bool Repeat;
    };
    std::vector<RunRow> run;
    std::vector<CSrcLoc> locs;
    U32 runAddr = 0;
    auto widen = [&](FileSpan& span, U32 addr) {
        if (!span.HasRows) {
            span.Low = span.High = addr;
            span.HasRows = true;
        } else {
            span.Low = std::min(span.Low, addr);
            span.High = std::max(span.High, addr);
        }
    };
    auto flush = [&](bool coversCode) {
        if (run.empty())
            return;
        if (!coversCode || !enter(runAddr)) {
            DroppedLineRows += I32(run.size());
            run.clear();
            return;
        }
        if (!anyEntered || runAddr > highestEntered)
            highestEntered = runAddr;
        anyEntered = true;
        // A row without a line number takes the line before it in the same file.
        locs.clear();
        size_t win = run.size() - 1;
        bool stmt = false;
        for (size_t k = 0; k < run.size(); ++k) {
            const U32 file = spans[run[k].Slot].File;
            U32 line = run[k].Line;
            if (line == 0 && file == prevFile)
                line = prevLine;
            prevLine = line;
            prevFile = file;
            locs.emplace_back(file, line, run[k].Column, 0);
            if (run[k].Stmt || !stmt)
                win = k;
            stmt = stmt || run[k].Stmt;
        }
        LineAddrs.push_back(runAddr);
        if (std::any_of(run.begin(), run.end(), [](const RunRow& r) { return r.PrologueEnd; }))
            PrologueEndAddrs.push_back(runAddr);
        if (run.size() > 1)
            MultiRowAddrs.push_back(runAddr);
        if (std::all_of(run.begin(), run.end(), [](const RunRow& r) { return r.Repeat; }))
            RepeatRowAddrs.push_back(runAddr);
        DroppedLineRows += I32(run.size() - 1);
        const auto sameLine = [&](size_t a, size_t b) {
            return locs[a].FileIndex == locs[b].FileIndex && locs[a].Line == locs[b].Line;
        };
        // A line is a statement at the address when one of its rows there is.
        const auto isStmt = [&](size_t k) {
            for (size_t j = 0; j < run.size(); ++j)
                if (run[j].Stmt && sameLine(j, k))
                    return true;
            return false;
        };
        SrcLineMap.Insert(runAddr, locs[win], isStmt(win));
        for (size_t k = 0; k < run.size(); ++k) {
            widen(spans[run[k].Slot], runAddr);
            bool known = sameLine(k, win);
            for (size_t j = 0; j < k && !known; ++j)
                known = sameLine(j, k);
            if (!known)
                SrcLineMap.InsertLineOnly(runAddr, locs[k], isStmt(k));
        }
        run.clear();
    };

    // gdb leaves out a row that repeats the line of the row before it in its sequence once that line has carried a
    // discriminator (a loop's blocks), so that its steps see no row start there: the line register and whether
    // the line carried a discriminator since it was set, the last row with a line and its file's slot.
    U32 lineRegister = 1, lastLine = 0;
    size_t lastSlot = NoSlot;
    bool lineDiscriminator = false;
    auto repeats = [&](qsizetype i) {
        const ELF_SRC_LINE& row = rows[i];
        const U32 line = (row.Flags & ELF_SRC_LINE_HAS_LINE) ? row.Line : 0;
        lineDiscriminator = (line == lineRegister && lineDiscriminator) || (row.Flags & ELF_SRC_LINE_DISCRIMINATOR);
        lineRegister = line;
        if (line == 0)
            return false;
        const size_t slot = slotOfRow(i);
        const bool repeat = line == lastLine && slot == lastSlot && lineDiscriminator;
        lastLine = line;
        lastSlot = slot;
        return repeat;
    };

    for (qsizetype i = 0; i < n; ++i) {
        const ELF_SRC_LINE& row = rows[i];
        const U32 addr = addrOf(row);
        const bool valid = addr != 0xFFFFFFFFu && addr >= LowestFuncAddr;
        const bool endSequence = (row.Flags & ELF_SRC_LINE_END_SEQUENCE) != 0;
        if (!valid || endSequence || addr != runAddr)
            flush(!(valid && endSequence && addr == runAddr));
        const bool repeat = !endSequence && repeats(i);
        if (endSequence) {
            lineRegister = 1, lastLine = 0;
            lastSlot = NoSlot;
            lineDiscriminator = false;
        }
        if (!valid) {
            ++DroppedLineRows;
            continue;
        }
        if (endSequence) {
            // The first address after a sequence's code belongs to no line (it is often the first address
            // of the next unit's code); it still ends its file's span.
            ++DroppedLineRows;
            FileSpan& span = spans[slotOfRow(i)];
            if (span.HasRows && span.High < addr)
                span.High = addr;
            continue;
        }
        runAddr = addr;
        const U32 line = (row.Flags & ELF_SRC_LINE_HAS_LINE) ? row.Line : 0xFFFFFFFFu;
        const U32 column = (row.Flags & ELF_SRC_LINE_HAS_COLUMN) && I32(row.Column) >= 0 ? row.Column : 0;
        run.push_back({line, column, slotOfRow(i), (row.Flags & ELF_SRC_LINE_IS_STMT) != 0,
                       (row.Flags & ELF_SRC_LINE_PROLOGUE_END) != 0, repeat});
    }
    flush(true);
    std::vector<U32>().swap(seen);
    std::vector<U64>().swap(bits);
    if (!std::is_sorted(LineAddrs.begin(), LineAddrs.end())) {
        const int shift = CSrcLineMap::AddrBucketShift(lowAddr, highAddr, LineAddrs.size());
        CSrcLineMap::SortInBuckets<false>(
            LineAddrs.data(), LineAddrs.size(), size_t(U64(highAddr - lowAddr) >> shift) + 1,
            [=](U32 a) { return size_t(U64(a - lowAddr) >> shift); }, [](U32 a) { return a; });
    }
    std::sort(PrologueEndAddrs.begin(), PrologueEndAddrs.end());
    std::sort(MultiRowAddrs.begin(), MultiRowAddrs.end());
    std::sort(RepeatRowAddrs.begin(), RepeatRowAddrs.end());
    // Nothing reads the layer's rows after this step (the source file step came before it): the map keeps
    // their block. The map is sorted once the inline step has added the call sites.
    if (ctx) {
        const ELF_SRC_LINES taken = ELF_DetachSrcLines(ctx);
        if (!SrcLineMap.KeepBlock(taken.items))
            std::free(taken.items);
    }
    FileLowAddr.reserve(qsizetype(spans.size()));
    FileHighAddr.reserve(qsizetype(spans.size()));
    for (const FileSpan& span : spans) {
        if (!span.HasRows)
            continue;
        FileLowAddr.insert(span.File, span.Low);
        FileHighAddr.insert(span.File, span.High);
    }
}

// ---------------------------------------------------------------------------------------------
// Load step 7: inline expansions

void SymModel_InitInlineExpansions()
{
    QMutexLocker lock(&SymModelLock);
    InlineExpansions.reserve(InlineFuncList.size());
    AddrRangeCache.Reserve(size_t(DwarfFuncList.size() + ElfFuncSymList.size() + InlineFuncList.size()));
    const U32 align = ELF_InstAlign > 1 ? ELF_InstAlign : 2;
    for (ELF_SYM_HANDLE x : std::as_const(InlineFuncList)) {
        if (!x)
            continue;
        const ELF_SYM_HANDLE f = ELF_NavigateDie(_GetAbstractOrigin, x);
        InlineExpansions.insert(f, x);

        const CAddrRange r = ELFAPI_GetAddrRange(x);
        if (!HasCode(r))
            continue;
        const CSrcLoc site = CallSiteSrcLoc(x);
        if (site.Line == 0 || site.Line == 0xFFFFFFFFu || site.FileIndex == 0 || site.FileIndex == 0xFFFFFFFFu)
            continue;
        // The call line begins where the expansion is entered, not at every address of its code (at -O2 its
        // first run is often code hoisted out of the caller's loop).
        const I64 entry = InlineEntryLineAddr(x);
        if (entry >= 0 && U32(entry) % align == 0)
            SrcLineMap.InsertCallSite(U32(entry), site);
    }
    InlineFuncList.clear();
    SrcLineMap.Sort();
    SrcLineMap.Fit();
}

// ---------------------------------------------------------------------------------------------
// Load step 8: functions list

void SymModel_InitFuncList()
{
    QMutexLocker lock(&SymModelLock);
    const CStepRanges rangeOf;
    FuncList.clear();
    FuncsWithoutFile.clear();
    QHash<U32, U32> bestCount;
    QHash<U32, ELF_SYM_HANDLE> chosen;
    std::vector<std::pair<U32, ELF_SYM_HANDLE>> inlined; // functions known by their inline expansions alone
    AddrRangeCache.Reserve(size_t(DwarfFuncList.size() + ElfFuncSymList.size() + InlineFuncList.size()));
    bestCount.reserve(DwarfFuncList.size() + ElfFuncSymList.size());
    chosen.reserve(DwarfFuncList.size() + ElfFuncSymList.size());

    for (ELF_SYM_HANDLE f : std::as_const(DwarfFuncList)) {
        if (!f)
            continue;
        U32 start = 0;
        auto exp = InlineExpansions.constFind(f);
        if (exp == InlineExpansions.constEnd()) {
            const CAddrRange r = rangeOf(f);
            if (!HasCode(r))
                continue;
            auto best = bestCount.constFind(r.Addr);
            if (best != bestCount.constEnd() && *best >= r.NumBytes)
                continue;
            bestCount.insert(r.Addr, r.NumBytes);
            start = r.Addr;
        } else {
            // Listed under the start of its newest expansion with code. That expansion lies inside another
            // function, often at its very entry, which keeps its own place: both are listed.
            for (; exp != InlineExpansions.constEnd() && exp.key() == f; ++exp) {
                const CAddrRange r = rangeOf(*exp);
                if (HasCode(r)) {
                    start = r.Addr;
                    break;
                }
            }
            if (start)
                inlined.emplace_back(start, f);
            continue;
        }
        chosen.insert(start, f);
    }
    DwarfFuncList.clear();

    for (ELF_SYM_HANDLE e : std::as_const(ElfFuncSymList)) {
        if (!e)
            continue;
        const CAddrRange r = rangeOf(e);
        auto best = bestCount.constFind(r.Addr);
        if (best != bestCount.constEnd() && *best >= r.NumBytes)
            continue;
        if (HasCode(r)) {
            chosen.insert(r.Addr, e);
            bestCount.insert(r.Addr, r.NumBytes);
        }
    }
    ElfFuncSymList.clear();

    // In address order, so that the list does not depend on hashing; at one start the function that owns
    // the address comes first.
    std::vector<std::tuple<U32, bool, ELF_SYM_HANDLE>> byStart;
    byStart.reserve(size_t(chosen.size()) + inlined.size());
    for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it)
        byStart.emplace_back(it.key(), false, it.value());
    for (const auto& [start, f] : inlined)
        byStart.emplace_back(start, true, f);
    std::sort(byStart.begin(), byStart.end());
    FuncList.reserve(qsizetype(byStart.size()));
    for (const auto& p : byStart)
        FuncList.append(std::get<2>(p));
}

// ---------------------------------------------------------------------------------------------
// Load step 9: function interval tree

void SymModel_InitFuncTree()
{
    QMutexLocker lock(&SymModelLock);
    const CStepRanges rangeOf;
    FuncIntervals.clear();
    // At most one interval per function and per run of an expansion (every run is kept by now); room
    // reserved and not used costs no memory.
    FuncIntervals.reserve(size_t(FuncList.size() + InlineExpansions.size()) + AddrRangeCache.RunCount());
    auto addExpansions = [&rangeOf](ELF_SYM_HANDLE f) {
        // Every run of an expansion: at -O2 the code of an inlined call is spread over several, and an
        // address in any of them is inside the inline frame.
        for (auto x = InlineExpansions.constFind(f); x != InlineExpansions.constEnd() && x.key() == f; ++x) {
            if (!HasCode(rangeOf(*x)))
                continue;
            CAddrRange one;
            int count = 0;
            const CAddrRange* runs = CachedRuns(*x, &one, &count);
            for (int i = 0; i < count; ++i)
                if (HasCode(runs[i]))
                    FuncIntervals.push_back({runs[i].Addr, IntervalStop(runs[i]), *x});
        }
    };
    QSet<ELF_SYM_HANDLE> listed;
    listed.reserve(FuncList.size());
    for (ELF_SYM_HANDLE f : std::as_const(FuncList)) {
        if (!ELFAPI_IsFunc(f) || listed.contains(f))
            continue;
        listed.insert(f);
        const CAddrRange r = rangeOf(f);
        if (HasCode(r))
            FuncIntervals.push_back({r.Addr, IntervalStop(r), f});
        addExpansions(f);
    }
    // Expansions of a function that lost its start in the functions list to another function (an inlined
    // function listed under the start of an expansion that an enclosing expansion shares) are inline
    // frames all the same.
    for (auto it = InlineExpansions.keyBegin(); it != InlineExpansions.keyEnd(); ++it) {
        if (!listed.contains(*it)) {
            listed.insert(*it);
            addExpansions(*it);
        }
    }
    *FuncTree = CIntervalTree(FuncIntervals, 16, 64);
    MakeIntervalBounds();
    ResetFuncStretches();
}

// ---------------------------------------------------------------------------------------------
// Load step 10: file function mapping

void SymModel_InitFileFuncMap()
{
    QMutexLocker lock(&SymModelLock);
    FuncsByFile.reserve(FuncList.size() + InlineExpansions.size());
    const CStepRanges rangeOf;
    auto add = [&rangeOf](ELF_SYM_HANDLE h) {
        const CAddrRange r = rangeOf(h);
        if (r.Addr == 0)
            return;
        const I64 file = ELFAPI_GetSrcFileIndexOfAddr(r.Addr);
        if (file >= 0)
            FuncsByFile.insert(U32(file), h);
    };
    for (ELF_SYM_HANDLE f : std::as_const(FuncList))
        add(f);
    for (auto it = InlineExpansions.constBegin(); it != InlineExpansions.constEnd(); ++it)
        add(it.value());
}

// ---------------------------------------------------------------------------------------------
// Load step 11: file address ranges

void SymModel_InitFileRanges() { _ELFAPI_InitFileAddrRanges(); }

// ---------------------------------------------------------------------------------------------
// Load step 12: call frame information ranges

void SymModel_InitCfiRanges()
{
    QMutexLocker lock(&SymModelLock);
    CfiStarts.clear();
    CfiEnds.clear();
    const int n = SymModel_IsElfUsable() ? ProgramElf->NumFdes : 0;
    std::vector<std::pair<U32, U32>> fdes;
    fdes.reserve(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const U32 start = ELF_GetFdeStart(i);
        const U32 end = ELF_GetFdeEnd(i);
        if (end >= start)
            fdes.emplace_back(start, end);
    }
    std::sort(fdes.begin(), fdes.end());
    CfiStarts.reserve(qsizetype(fdes.size()));
    CfiEnds.reserve(qsizetype(fdes.size()));
    for (const auto& [start, end] : fdes) {
        if (!CfiStarts.isEmpty() && CfiStarts.last() == start)
            CfiEnds.last() = end; // sorted: the last of equal starts is the greatest end
        else {
            CfiStarts.append(start);
            CfiEnds.append(end);
        }
    }
}

void SymModel_ReleaseFuncs()
{
    QMutexLocker lock(&SymModelLock);
    std::vector<U32>().swap(PrologueEndAddrs);
    std::vector<U32>().swap(MultiRowAddrs);
    std::vector<U32>().swap(RepeatRowAddrs);
    UnitHasLocLists.clear();
    std::vector<CInterval>().swap(FuncIntervals);
    *FuncTree = CIntervalTree();
    MakeIntervalBounds();
    ResetFuncStretches();
    ResetAddrRangeCache();
}

// ---------------------------------------------------------------------------------------------
// Functions at an address

QList<ELF_SYM_HANDLE> _ELFAPI_FindFuncsAtAddr(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (!SymModel_IsReady())
        return {};
    if (!FuncsAtAddr.contains(addr)) {
        std::vector<CInterval> found;
        FuncTree->FindOverlapping(addr, addr, found);
        // Newest first in the map: walking backwards keeps the order of collection.
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            if (ELFAPI_IsFunc(it->Value))
                FuncsAtAddr.insert(addr, it->Value);
        if (found.empty())
            FuncsAtAddr.insert(addr, 0);
    }
    return FuncsAtAddr.values(addr);
}

ELF_SYM_HANDLE _ELFAPI_SelectFunc(const QList<ELF_SYM_HANDLE>& funcs, bool outerOnly)
{
    if (!outerOnly)
        for (qsizetype i = funcs.size() - 1; i >= 0; --i)
            if (funcs[i] && ELFAPI_GetSymTag(funcs[i]) == 0x1D)
                return funcs[i];
    for (ELF_SYM_HANDLE h : funcs)
        if (h && ELFAPI_GetSymTag(h) == 0x2E)
            return h;
    // A compiler-made function is known by its ELF symbol only; an expansion inlined into it may cover
    // the same range, and is never the outer function.
    for (ELF_SYM_HANDLE h : funcs)
        if (h && ELFAPI_GetSymTag(h) != 0x1D)
            return h;
    return funcs.isEmpty() ? 0 : funcs.first();
}

ELF_SYM_HANDLE ELFAPI_GetInlineCaller(ELF_SYM_HANDLE expansion)
{
    CSymQueryLock lock;
    if (!expansion || !SymModel_IsReady() || ELFAPI_GetSymTag(expansion) != DW_TAG_inlined_subroutine)
        return 0;
    Dwarf_Die die = ELF_GetDie(expansion);
    // Bounded: a damaged parent link must not loop.
    for (int depth = 0; die && depth < 256; ++depth) {
        die = _GetParentDie(die);
        const int tag = _DieTag(die);
        if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine)
            return ELF_MakeDieHandle(ProgramElf, die);
        if (tag == 0 || tag == DW_TAG_compile_unit || tag == DW_TAG_partial_unit)
            break;
    }
    return 0;
}

namespace {

const CFuncStretch* FindStretch(U32 addr)
{
    for (const CFuncStretch& s : FuncStretches)
        if (s.Lo <= addr && addr <= s.Hi)
            return &s;
    return nullptr;
}

} // namespace

ELF_SYM_HANDLE _ELFAPI_FindFuncInStretch(U32 addr, bool outerOnly)
{
    QMutexLocker lock(&SymModelLock);
    if (!SymModel_IsReady())
        return 0;
    const CFuncStretch* s = FindStretch(addr);
    if (!s) {
        (void)_ELFAPI_FindFuncsInStretch(addr);
        s = FindStretch(addr);
    }
    return s ? (outerOnly ? s->Outer : s->Inner) : 0;
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindFuncsInStretch(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (!SymModel_IsReady())
        return {};
    if (const CFuncStretch* s = FindStretch(addr))
        return s->Funcs;
    std::vector<CInterval> found;
    FuncTree->FindOverlapping(addr, addr, found);
    CFuncStretch& s = FuncStretches[NextFuncStretch];
    NextFuncStretch = (NextFuncStretch + 1) % 2;
    s.Lo = s.Hi = addr;
    // Only bounds that describe the whole tree may widen an answer beyond its one address.
    if (IntervalStarts.size() == FuncIntervals.size() && !FuncIntervals.empty()) {
        s.Lo = 0;
        s.Hi = 0xFFFFFFFFull;
        for (const CInterval& iv : found) {
            s.Lo = std::max(s.Lo, iv.Start);
            s.Hi = std::min(s.Hi, iv.Stop);
        }
        // No other interval may start or end within the stretch.
        const auto next = std::upper_bound(IntervalStarts.begin(), IntervalStarts.end(), U64(addr));
        if (next != IntervalStarts.end())
            s.Hi = std::min(s.Hi, *next - 1);
        const auto prev = std::lower_bound(IntervalStops.begin(), IntervalStops.end(), U64(addr));
        if (prev != IntervalStops.begin())
            s.Lo = std::max(s.Lo, *(prev - 1) + 1);
    }
    // As the per-address memo lists them: enclosing before nested.
    s.Funcs.clear();
    for (const CInterval& iv : found)
        if (ELFAPI_IsFunc(iv.Value))
            s.Funcs.append(iv.Value);
    if (found.empty())
        s.Funcs.append(0);
    s.Outer = _ELFAPI_SelectFunc(s.Funcs, true);
    s.Inner = _ELFAPI_SelectFunc(s.Funcs, false);
    return s.Funcs;
}

const char* ELFAPI_GetRegRuleName(U32 reg)
{
    thread_local char text[2048];
    if (reg == U32(ELF_REG_SAME_VALUE))
        return "same as caller";
    if (reg == U32(ELF_REG_UNDEFINED))
        return "<undefined>";
    std::snprintf(text, sizeof text, "R%u", unsigned(reg));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Where a function's body starts

namespace {

// Whether the DIE or one below it describes a variable by a location list (its place at each address): a
// list is a section offset (before DWARF 4 also a 4- or 8-byte constant), or an index (DWARF 5). Each level
// of children is walked to its end, which releases every child DIE.
void _FindLocList(Dwarf_Die die, bool isInfo, bool& found)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    const int own = _DieAttrInPlace(die, DW_AT_location, &form, &value);
    if (own < 0) {
        int has = 0;
        Dwarf_Attribute a = _FindOwnAttr(die, DW_AT_location, &has);
        if (!a || ELF_DW(dwarf_whatform, a, &form) != DW_DLV_OK)
            form = 0;
    } else if (own == 0) {
        form = 0;
    }
    found = form == DW_FORM_sec_offset || form == DW_FORM_loclistx || form == DW_FORM_data4 || form == DW_FORM_data8;
    if (found)
        return;
    for (Dwarf_Die c = _FirstChild(die); c; c = _NextSibling(c, isInfo))
        if (!found)
            _FindLocList(c, isInfo, found);
}

// Whether a unit describes some variable by a location list. Its compiler then gives every variable's place
// at every address of a function, the prologue included, and a debugger stops in such a unit's functions
// at their entry (gdb's rule). Cached per unit.
bool _UnitHasLocLists(Dwarf_Die unit)
{
    if (!unit)
        return false;
    const bool isInfo = _DieIsInfo(unit);
    const U64 key = U64(_DieOffset(unit)) | (isInfo ? 0 : U64(1) << 63);
    const auto known = UnitHasLocLists.constFind(key);
    if (known != UnitHasLocLists.constEnd())
        return known.value();
    bool found = false;
    _FindLocList(unit, isInfo, found);
    UnitHasLocLists.insert(key, found);
    return found;
}

bool _UnitIsAssembler(Dwarf_Die unit)
{
    constexpr Dwarf_Unsigned kLangAssembler = 0x8001; // DW_LANG_Mips_Assembler, as the GNU assembler names it
    Dwarf_Unsigned lang = 0;
    return unit && dwc_attrval_unsigned(unit, DW_AT_language, &lang) == DW_DLV_OK && lang == kLangAssembler;
}

} // namespace

I64 ELFAPI_GetFuncBodyAddr(ELF_SYM_HANDLE handle, bool stepInto)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return -1;
    const CAddrRange range = ELFAPI_GetAddrRange(handle);
    if (range.NumBytes == 0)
        return -1;
    // Code without a description of its own, or of a unit written in assembler (gdb skips no prologue there:
    // libgcc's soft-float routines are entered at their first row), has no prologue to pass. A unit's location
    // lists keep a breakpoint at the start, not a step into: a function kept unoptimised in an optimised unit
    // sets up its frame before the row of its first statement.
    Dwarf_Die die = ELF_GetDie(handle);
    if (!die || _UnitIsAssembler(_GetCompUnitOf(die)) || (!stepInto && _UnitHasLocLists(_GetCompUnitOf(die))))
        return I64(range.Addr);
    const U64 end = range.GetEnd();
    auto marked = std::lower_bound(PrologueEndAddrs.begin(), PrologueEndAddrs.end(), range.Addr);
    if (marked != PrologueEndAddrs.end() && U64(*marked) < end)
        return I64(*marked);
    // Without the mark the first row covers the prologue (the compilers give it the line of the opening
    // brace or of the declaration), and the second row starts the body: at the very start when the start
    // has two rows.
    if (std::binary_search(MultiRowAddrs.begin(), MultiRowAddrs.end(), range.Addr))
        return I64(range.Addr);
    auto second = std::upper_bound(LineAddrs.begin(), LineAddrs.end(), range.Addr);
    if (second != LineAddrs.end() && U64(*second) < end)
        return I64(*second);
    return I64(range.Addr);
}
