// Source line queries over the line mapping (SrcLocsByAddr, AddrsBySrcLoc, LineAddrs) and the source
// locations of symbols. The load steps ask some of these (the inline expansion step wants call-site
// locations) while the model is still loading: answers are then computed but never cached, so a cache
// holds only what the complete model says.
#include "symbols/symsrclines.h"

#include "symbols/elf_internal.h"
#include "symbols/symanalysis.h"
#include "symbols/symattr.h"
#include "symbols/symfiles.h"
#include "symbols/symfuncs.h"
#include "symbols/symindex.h"
#include "symbols/symlines.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// Set once the core support is there; read by the GUI thread too, also while a load holds the model.
std::atomic<ISymCoreInstructions*> CoreInstructions{nullptr};

// Per-handle location caches.
QHash<ELF_SYM_HANDLE, CSrcLoc> DeclSrcLocCache;
QHash<ELF_SYM_HANDLE, CSrcLoc> FuncSrcLocCache;
QHash<ELF_SYM_HANDLE, CSrcLoc> CallSiteSrcLocCache;
// Per file: its lines with code, ascending (made from AddrsBySrcLoc on first use), so that the neighbouring
// code line is a bisection instead of a walk over up to 2^32 line numbers.
QHash<U32, std::vector<U32>> CodeLinesByFile;
// Function spans, and per file the first lines of its functions (ascending).
QHash<ELF_SYM_HANDLE, std::pair<CSrcLoc, CSrcLoc>> FuncSpanCache;
QHash<U32, std::vector<std::pair<U32, ELF_SYM_HANDLE>>> FuncHeadsByFile;
// Per file, the functions of its lines known by their inline expansions alone (by the file of their first line).
QHash<U32, QList<ELF_SYM_HANDLE>> InlinedFuncsByFile;
bool InlinedFuncsMade = false;

void ResetCaches()
{
    DeclSrcLocCache.clear();
    FuncSrcLocCache.clear();
    CallSiteSrcLocCache.clear();
    CodeLinesByFile.clear();
    FuncSpanCache.clear();
    FuncHeadsByFile.clear();
    InlinedFuncsByFile.clear();
    InlinedFuncsMade = false;
}

// A query may answer: the model is complete, or its own load steps ask (ELFAPI_Init holds the lock across
// every step, so a caller that sees the busy flag under the lock is the load itself).
bool CanAnswer() { return SymModel_IsReady() || (SymModel_IsElfUsable() && bSymModelBusy); }

// Answers may be kept: only those of the complete model.
bool CanCache()
{
    static bool registered = false;
    if (!SymModel_IsReady())
        return false;
    if (!registered) {
        SymModel_AddCacheReset(&ResetCaches);
        registered = true;
    }
    return true;
}

U32 InstAlign()
{
    ISymCoreAnalysis* core = SymModel_GetCoreAnalysis();
    U32 align = core ? core->GetInstAlign() : 2;
    return align ? align : 2;
}

bool IsCoreInitialized()
{
    ISymCoreAnalysis* core = SymModel_GetCoreAnalysis();
    return core && core->IsCoreInitialized();
}

bool IsInstAddr(U32 addr)
{
    ISymCoreInstructions* core = CoreInstructions;
    return core ? core->IsInstAddr(addr) : true;
}

U32 MaxInstLen()
{
    ISymCoreInstructions* core = CoreInstructions;
    U32 len = core ? core->GetMaxInstLen() : 1;
    return len ? len : 1;
}

// Aligned down to the instruction alignment; all ones stays.
U64 AlignDown(U32 addr)
{
    if (addr == 0xFFFFFFFFu)
        return addr;
    return addr - addr % InstAlign();
}

CSrcLineKey KeyOf(const CSrcLoc& loc) { return CSrcLineKey{loc.FileIndex, loc.Line}; }

bool SameLine(const CSrcLoc& a, const CSrcLoc& b) { return a.FileIndex == b.FileIndex && a.Line == b.Line; }

// Greatest line-table address below bound (a 64-bit bound, so 2^32 means "below the end of the address
// space"); -1 when none.
I64 PrevLineAddrBelow(U64 bound)
{
    auto it = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), bound, [](U32 a, U64 b) { return U64(a) < b; });
    if (it == LineAddrs.begin())
        return -1;
    return *(it - 1);
}

// The address whose entries give the lines of addr: addr when it has entries, else the previous line-table
// address when it lies at most 256 bytes below in the same function. False when neither. Lock held.
bool LineAddrOf(U32 addr, U32* lineAddr)
{
    *lineAddr = addr;
    if (SrcLocsByAddr.contains(addr))
        return true;
    if (addr == 0 || addr == 0xFFFFFFFFu)
        return false;
    ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(addr, false);
    if (!func)
        return false;
    I64 prev = PrevLineAddrBelow(addr);
    if (prev < 0 || addr - U32(prev) > 256 || ELFAPI_GetFuncByAddr(U32(prev), false) != func)
        return false;
    *lineAddr = U32(prev);
    return true;
}

// The lines of an address (see LineAddrOf). Unsorted, most recent first. Lock held.
QList<CSrcLoc> LinesOfAddr(U32 addr)
{
    U32 lineAddr = 0;
    return LineAddrOf(addr, &lineAddr) ? SrcLocsByAddr.values(lineAddr) : QList<CSrcLoc>();
}

QList<CSrcLoc> SortedLinesOfAddr(U32 addr)
{
    QList<CSrcLoc> lines = LinesOfAddr(addr);
    if (lines.size() > 1)
        std::stable_sort(lines.begin(), lines.end(), SrcLocLess);
    return lines;
}

bool HasLine(const QList<CSrcLoc>& lines, const CSrcLoc& loc)
{
    for (const CSrcLoc& l : lines)
        if (SameLine(l, loc))
            return true;
    return false;
}

// Lines with code of every file, ascending, in one pass over the table.
QHash<U32, std::vector<U32>> MakeCodeLines()
{
    QHash<U32, std::vector<U32>> byFile;
    for (auto it = AddrsBySrcLoc.keyBegin(); it != AddrsBySrcLoc.keyEnd(); ++it)
        byFile[it->FileIndex].push_back(it->Line);
    for (auto& lines : byFile) {
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    }
    return byFile;
}

// The lines of a file that have code, ascending. Lock held; valid until the lock is released.
const std::vector<U32>& CodeLinesOf(U32 fileIndex)
{
    static const std::vector<U32> none;
    static std::vector<U32> uncached;
    if (!CanCache()) {
        uncached = MakeCodeLines().value(fileIndex);
        return uncached;
    }
    if (CodeLinesByFile.isEmpty())
        CodeLinesByFile = MakeCodeLines();
    auto it = CodeLinesByFile.constFind(fileIndex);
    return it == CodeLinesByFile.constEnd() ? none : it.value();
}

QList<U32> AddrsOf(const CSrcLoc& loc)
{
    QList<U32> addrs;
    for (auto it = AddrsBySrcLoc.constFind(KeyOf(loc)); it != AddrsBySrcLoc.constEnd() && it.key() == KeyOf(loc); ++it)
        addrs.append(it.value().Addr);
    std::sort(addrs.begin(), addrs.end());
    // A call site on the line of its own line-table row records the address twice.
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    return addrs;
}

// Whether any record of the address (its row, its other rows, its call sites) names the line. Lock held.
bool CarriesLine(U32 addr, const CSrcLoc& loc) { return HasLine(SrcLineMap.AllLinesAt(addr), loc); }

// Where a line's statements begin, ascending; lock held. The candidates are the addresses of its statement
// rows; a line without one has the entries of the inline expansions it calls, else its first row. Of the
// candidates in one inline expansion only the first counts (gdb's one location per block); in a function's
// own code, the first of each run of consecutive line-table addresses that carry the line (one per code
// block of the line, so a loop's head has one for its entry and one for its test). A run ends where inlined
// code ends; it goes on into the next function when that starts with the same line, as it always has.
QList<U32> LineStartsOf(const CSrcLoc& loc)
{
    QList<U32> stmts, calls;
    bool anyRow = false;
    U32 firstRow = 0;
    const CSrcLineKey key = KeyOf(loc);
    for (auto it = AddrsBySrcLoc.constFind(key); it != AddrsBySrcLoc.constEnd() && it.key() == key; ++it) {
        const U32 a = it.value().Addr;
        if (it.IsCallSite()) {
            calls.append(a);
            continue;
        }
        if (!anyRow || a < firstRow)
            firstRow = a;
        anyRow = true;
        if (it.IsStmt())
            stmts.append(a);
    }
    QList<U32> candidates = !stmts.isEmpty() ? stmts : calls;
    if (candidates.isEmpty())
        return anyRow ? QList<U32>{firstRow} : QList<U32>();
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    QList<U32> starts;
    QList<ELF_SYM_HANDLE> expansions;
    for (U32 a : std::as_const(candidates)) {
        const ELF_SYM_HANDLE block = ELFAPI_GetFuncByAddr(a, false);
        if (block && ELF_GetSymTag(block) == DW_TAG_inlined_subroutine) {
            if (!expansions.contains(block)) {
                expansions.append(block);
                starts.append(a);
            }
            continue;
        }
        bool continues = false;
        for (I64 p = PrevLineAddrBelow(a); p >= 0 && !continues && CarriesLine(U32(p), loc);
             p = PrevLineAddrBelow(U64(p))) {
            const ELF_SYM_HANDLE before = ELFAPI_GetFuncByAddr(U32(p), false);
            if (before != block && ELF_GetSymTag(before) == DW_TAG_inlined_subroutine)
                break;
            continues = std::binary_search(candidates.cbegin(), candidates.cend(), U32(p));
        }
        if (!continues)
            starts.append(a);
    }
    return starts;
}

// Whether the line has a line-table row that is a statement (not merely a call site on it). Lock held.
bool HasStmtRow(const CSrcLineKey& key)
{
    for (auto it = AddrsBySrcLoc.constFind(key); it != AddrsBySrcLoc.constEnd() && it.key() == key; ++it)
        if (!it.IsCallSite() && it.IsStmt())
            return true;
    return false;
}

// Whether the line has line-table rows and none of them is a statement. Lock held.
bool HasOnlyNonStmtRows(const CSrcLineKey& key)
{
    bool rows = false;
    for (auto it = AddrsBySrcLoc.constFind(key); it != AddrsBySrcLoc.constEnd() && it.key() == key; ++it) {
        if (it.IsCallSite())
            continue;
        if (it.IsStmt())
            return false;
        rows = true;
    }
    return rows;
}

CSrcLoc Cached(QHash<ELF_SYM_HANDLE, CSrcLoc>& cache, ELF_SYM_HANDLE handle, CSrcLoc (*compute)(ELF_SYM_HANDLE))
{
    auto it = cache.constFind(handle);
    if (it != cache.constEnd())
        return it.value();
    CSrcLoc loc = compute(handle);
    if (CanCache())
        cache.insert(handle, loc);
    return loc;
}

CSrcLoc ComputeDeclSrcLoc(ELF_SYM_HANDLE handle)
{
    // Without a link to a separate declaring DIE, the declaration is only found by name, and may be another unit's
    // extern prototype (startup code declaring main); a DIE that carries its own line is its own declaration.
    Dwarf_Die die = ELF_GetDie(handle);
    if (die && !_HasAttr(die, DW_AT_specification) && _HasAttr(die, DW_AT_decl_line)) {
        const CSrcLoc own = _ELFAPI_GetDieSrcLoc(handle, ELFAPI_SRCLOC_DECL);
        if (own.IsValid())
            return own;
    }
    ELF_SYM_HANDLE decl = ELF_NavigateDie(&_GetDeclaration, handle);
    return _ELFAPI_GetDieSrcLoc(decl ? decl : handle, ELFAPI_SRCLOC_DECL);
}

CSrcLoc ComputeCallSiteSrcLoc(ELF_SYM_HANDLE handle)
{
    Dwarf_Die die = ELF_GetDie(handle);
    if (die && _HasAttr(die, 0x59))
        return _ELFAPI_GetDieSrcLoc(handle, ELFAPI_SRCLOC_CALL_SITE);
    return _ELFAPI_GetSymSrcLocInFunc(handle);
}

// A function the compiler made that the functions list knows by its ELF symbol alone (a unit's static
// initialisation at -O0) as its debug information describes it, named as gdb names it rather than by its
// mangled symbol; any other as it is. Lock held.
ELF_SYM_HANDLE Described(ELF_SYM_HANDLE f)
{
    if (!f || !ELFAPI_IsElfSymHandle(f) || !ELFAPI_IsCompilerMade(f))
        return f;
    const ELF_SYM_HANDLE made = ELFAPI_GetCompilerMadeFunc(ELFAPI_GetAddrRange(f).Addr, true);
    return made ? made : f;
}

// The function code stands for: an inline expansion's or an out-of-line copy's abstract definition, else itself.
ELF_SYM_HANDLE OriginOf(ELF_SYM_HANDLE h)
{
    const ELF_SYM_HANDLE origin = h ? ELF_NavigateDie(_GetAbstractOrigin, h) : 0;
    return origin ? origin : h;
}

// Whether addr lies in the code of func: its own, an out-of-line copy of it or an inline expansion of it. Lock held.
bool InCodeOf(U32 addr, ELF_SYM_HANDLE func)
{
    const ELF_SYM_HANDLE origin = OriginOf(func);
    for (ELF_SYM_HANDLE h : _ELFAPI_FindFuncsAtAddr(addr))
        if (h && (h == func || OriginOf(h) == origin || Described(h) == func))
            return true;
    // A lambda's body is the code of the function around it.
    const ELF_SYM_HANDLE made = ELFAPI_GetCompilerMadeFunc(addr, false);
    if (made) {
        const QList<ELF_SYM_HANDLE> scopes = ELFAPI_GetScopeChain(OriginOf(made));
        return scopes.contains(func) || scopes.contains(origin);
    }
    return false;
}

// Of the functions and inline expansions given, the one whose function's span holds the line most narrowly
// (of equal ones the innermost, an expansion); 0 when none does. A function the compiler made counts only when
// asked for and no other holds the line: where its own code is the line's (an implicit destructor's at its
// class's line), not merely for its span around it. Lock held.
ELF_SYM_HANDLE NarrowestHolding(const QList<ELF_SYM_HANDLE>& funcs, const CSrcLoc& loc, bool compilerMade)
{
    ELF_SYM_HANDLE best = 0, bestMade = 0;
    U32 bestWidth = 0, bestMadeWidth = 0;
    for (ELF_SYM_HANDLE h : funcs) {
        const bool inlined = ELF_GetSymTag(h) == DW_TAG_inlined_subroutine;
        const ELF_SYM_HANDLE f = inlined ? ELF_NavigateDie(_GetAbstractOrigin, h) : h;
        const bool made = f && ELFAPI_IsCompilerMade(f);
        if (!f || (made && !compilerMade))
            continue;
        CSrcLoc first, last;
        ELFAPI_GetFuncSrcSpan(f, first, last);
        if (!first.IsValid() || first.FileIndex != loc.FileIndex || loc.Line < first.Line || loc.Line > last.Line)
            continue;
        const U32 width = last.Line - first.Line;
        ELF_SYM_HANDLE& chosen = made ? bestMade : best;
        U32& chosenWidth = made ? bestMadeWidth : bestWidth;
        if (!chosen || width < chosenWidth || (width == chosenWidth && inlined)) {
            chosen = h;
            chosenWidth = width;
        }
    }
    return best ? best : bestMade;
}

// Whether the code at addr is the compiler's own and no line's of the program's text: a function the compiler made
// that has no line of its own (a static initialisation, not a lambda's body nor a class's implicit member), where
// no function inlined into it holds the line (GCC gives a static initialisation the unit's last line). Lock held.
bool IsCompilersOwnCode(U32 addr, const CSrcLoc& loc)
{
    const ELF_SYM_HANDLE made = ELFAPI_GetCompilerMadeFunc(addr, false);
    if (!made || ELFAPI_GetDeclSrcLoc(OriginOf(made)).IsValid())
        return false;
    for (ELF_SYM_HANDLE scope : ELFAPI_GetScopeChain(OriginOf(made)))
        if (ELF_GetSymTag(scope) == DW_TAG_subprogram && scope != made && scope != OriginOf(made))
            return false;
    return NarrowestHolding(_ELFAPI_FindFuncsAtAddr(addr), loc, false) == 0;
}

// Whether a variable outside every function is defined (or declared) on the line. Lock held.
bool DefinesVariable(const CSrcLoc& loc)
{
    for (ELF_SYM_HANDLE h : _ELFAPI_GetSymsByDeclLine(CSrcLoc(loc.FileIndex, loc.Line)))
        if (ELF_GetSymTag(h) == DW_TAG_variable && !_IsInFunction(ELF_GetDie(h)))
            return true;
    return false;
}

// The first line of a function: the line of its definition (gdb's line of the function), also for a C++
// member declared in its class, when that lies in the file of its code; else its declaration's line there (a
// prototype in a header found by name does not count), else the first line of its code. Lock held.
CSrcLoc FuncHead(ELF_SYM_HANDLE handle)
{
    const CAddrRange range = ELFAPI_GetAddrRange(handle);
    CSrcLoc code;
    if (range.NumBytes != 0) {
        const I64 at = ELFAPI_HasSrcLoc(range.Addr) ? I64(range.Addr) : ELFAPI_GetNextLineTableAddr(range.Addr);
        if (at >= 0)
            code = ELFAPI_GetFirstSrcLocByAddr(U32(at));
    }
    auto inCodeFile = [&](const CSrcLoc& loc) {
        return loc.IsValid() && (!code.IsValid() || loc.FileIndex == code.FileIndex);
    };
    const CSrcLoc own = _ELFAPI_GetDieSrcLoc(handle, ELFAPI_SRCLOC_DECL);
    if (inCodeFile(own))
        return own;
    const CSrcLoc decl = ELFAPI_GetDeclSrcLoc(handle);
    return inCodeFile(decl) ? decl : code;
}

// The functions with inline expansions whose first line lies in the file, made for every file at once; an
// expansion without code of its own has no place in the file's functions (FuncsByFile). Lock held; valid until
// the lock is released.
const QList<ELF_SYM_HANDLE>& InlinedFuncsOf(U32 fileIndex)
{
    static QHash<U32, QList<ELF_SYM_HANDLE>> uncached;
    QHash<U32, QList<ELF_SYM_HANDLE>>& byFile = CanCache() ? InlinedFuncsByFile : uncached;
    if (!CanCache() || !InlinedFuncsMade) {
        byFile.clear();
        QSet<ELF_SYM_HANDLE> seen;
        for (auto it = InlineExpansions.keyBegin(); it != InlineExpansions.keyEnd(); ++it) {
            const ELF_SYM_HANDLE f = *it;
            if (!f || seen.contains(f))
                continue;
            seen.insert(f);
            if (!ELFAPI_IsFunc(f) || ELFAPI_IsCompilerMade(f))
                continue;
            const CSrcLoc head = FuncHead(f);
            if (head.IsValid())
                byFile[head.FileIndex].append(f);
        }
        InlinedFuncsMade = CanCache();
    }
    static const QList<ELF_SYM_HANDLE> none;
    auto found = byFile.constFind(fileIndex);
    return found == byFile.constEnd() ? none : found.value();
}

// The first lines of the functions of a file (those of its code, and those known by their inline expansions),
// ascending; those the compiler made have no text of their own (a static initialisation's first row is a line
// of the function it follows). Lock held; valid until the lock is released.
const std::vector<std::pair<U32, ELF_SYM_HANDLE>>& FuncHeadsOf(U32 fileIndex)
{
    static std::vector<std::pair<U32, ELF_SYM_HANDLE>> uncached;
    auto it = FuncHeadsByFile.constFind(fileIndex);
    if (it != FuncHeadsByFile.constEnd())
        return it.value();
    std::vector<std::pair<U32, ELF_SYM_HANDLE>> heads;
    QSet<ELF_SYM_HANDLE> seen;
    for (ELF_SYM_HANDLE f : FuncsByFile.values(fileIndex) + InlinedFuncsOf(fileIndex)) {
        if (ELF_GetSymTag(f) == DW_TAG_inlined_subroutine)
            f = ELF_NavigateDie(_GetAbstractOrigin, f);
        if (!f || seen.contains(f) || !ELFAPI_IsFunc(f) || ELFAPI_IsCompilerMade(f))
            continue;
        seen.insert(f);
        const CSrcLoc head = FuncHead(f);
        if (head.IsValid() && head.FileIndex == fileIndex)
            heads.emplace_back(head.Line, f);
    }
    std::sort(heads.begin(), heads.end());
    if (!CanCache()) {
        uncached = std::move(heads);
        return uncached;
    }
    return FuncHeadsByFile.insert(fileIndex, std::move(heads)).value();
}

// The first line after head of another function of head's file that is not nested in the function (a lambda's
// body is); 2^32 - 1 when there is none. Lock held.
U32 NextFuncHeadLine(ELF_SYM_HANDLE handle, const CSrcLoc& head)
{
    const auto& heads = FuncHeadsOf(head.FileIndex);
    for (auto it = std::upper_bound(heads.begin(), heads.end(), std::make_pair(head.Line, ~ELF_SYM_HANDLE(0)));
         it != heads.end(); ++it)
        if (it->second != handle && !ELFAPI_GetScopeChain(it->second).contains(handle))
            return it->first;
    return 0xFFFFFFFFu;
}

} // namespace

void SymModel_SetCoreInstructions(ISymCoreInstructions* core) { CoreInstructions = core; }

ISymCoreInstructions* SymModel_GetCoreInstructions() { return CoreInstructions; }

bool SrcLocLess(const CSrcLoc& a, const CSrcLoc& b)
{
    if (a.Line != b.Line)
        return a.Line < b.Line;
    if (a.Column != b.Column)
        return a.Column < b.Column;
    return a.FileIndex < b.FileIndex;
}

// ---- address to lines ----

QList<CSrcLoc> ELFAPI_GetSrcLocsByAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer() || SrcLocsByAddr.isEmpty() || addr == 0 || addr == 0xFFFFFFFFu)
        return {};
    return SortedLinesOfAddr(addr);
}

CSrcLoc ELFAPI_GetFirstSrcLocByAddr(U32 addr)
{
    CSymQueryLock lock;
    U32 lineAddr = 0;
    if (!CanAnswer() || SrcLocsByAddr.isEmpty() || addr == 0 || addr == 0xFFFFFFFFu || !LineAddrOf(addr, &lineAddr))
        return {};
    // The first of the sorted lines, without the list: an export asks this for every instruction.
    CSrcLoc first;
    bool any = false;
    for (auto it = SrcLocsByAddr.constFind(lineAddr); it != SrcLocsByAddr.constEnd() && it.key() == lineAddr; ++it)
        if (!any || SrcLocLess(*it, first)) {
            first = *it;
            any = true;
        }
    return first;
}

CSrcLoc ELFAPI_GetLastSrcLocByAddr(U32 addr)
{
    CSymQueryLock lock;
    QList<CSrcLoc> lines = ELFAPI_GetSrcLocsByAddr(addr);
    return lines.isEmpty() ? CSrcLoc() : lines.last();
}

CSrcLoc ELFAPI_GetCachedSrcLocByAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return {};
    auto it = SrcLocsByAddr.constFind(addr);
    return it == SrcLocsByAddr.constEnd() ? CSrcLoc() : it.value();
}

CSrcLoc ELFAPI_GetBaseSrcLocByAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return {};
    CSrcLoc base;
    for (auto it = SrcLocsByAddr.constFind(addr); it != SrcLocsByAddr.constEnd() && it.key() == addr; ++it)
        base = it.value();
    return base;
}

CSrcLoc ELFAPI_GetLineTableSrcLocByAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer() || addr == 0 || addr == 0xFFFFFFFFu)
        return {};
    if (SrcLocsByAddr.contains(addr))
        return ELFAPI_GetBaseSrcLocByAddr(addr);
    // Code without rows of its own (assembler) does not take the line of the function before it.
    const I64 row = PrevLineAddrBelow(addr);
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(addr, true);
    if (row < 0 || !func || ELFAPI_GetFuncByAddr(U32(row), true) != func)
        return {};
    return ELFAPI_GetBaseSrcLocByAddr(U32(row));
}

bool ELFAPI_IsStmtRowAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return false;
    // The row's record is the address's oldest: its call sites come after it.
    bool stmt = false;
    for (auto it = SrcLocsByAddr.constFind(addr); it != SrcLocsByAddr.constEnd() && it.key() == addr; ++it)
        stmt = it.IsStmt();
    return stmt;
}

bool ELFAPI_IsRepeatRowAddr(U32 addr)
{
    CSymQueryLock lock;
    return CanAnswer() && std::binary_search(RepeatRowAddrs.begin(), RepeatRowAddrs.end(), addr);
}

bool ELFAPI_HasSrcLoc(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return false;
    return SrcLocsByAddr.contains(addr) || !LinesOfAddr(addr).isEmpty();
}

bool ELFAPI_RangeHasSrcLoc(const CAddrRange& range)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return false;
    if (ELFAPI_HasSrcLoc(range.Addr))
        return true;
    I64 next = ELFAPI_GetNextLineTableAddr(range.Addr);
    return next >= 0 && U64(next) < range.GetEnd();
}

bool ELFAPI_IsSrcLineStart(U32 addr, const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || !SrcLocsByAddr.contains(addr))
        return false;
    return LineStartsOf(loc).contains(addr);
}

bool ELFAPI_IsSrcLineStart(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer() || !SrcLocsByAddr.contains(addr))
        return false;
    QList<CSrcLoc> seen;
    for (const CSrcLoc& loc : SrcLineMap.AllLinesAt(addr)) {
        if (HasLine(seen, loc))
            continue;
        seen.append(loc);
        if (LineStartsOf(loc).contains(addr))
            return true;
    }
    return false;
}

I64 ELFAPI_GetPrevLineTableAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return -1;
    return PrevLineAddrBelow(addr);
}

I64 ELFAPI_GetNextLineTableAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return -1;
    auto it = std::upper_bound(LineAddrs.begin(), LineAddrs.end(), addr);
    return it == LineAddrs.end() ? -1 : I64(*it);
}

int ELFAPI_FindNextLineChangeAddr(U32 addr, U32* pOut)
{
    CSymQueryLock lock;
    if (!CanAnswer() || !pOut)
        return -1;
    const CSrcLoc first = ELFAPI_GetFirstSrcLocByAddr(addr);
    const U32 align = InstAlign();
    const U64 limit = std::min<U64>(U64(addr) + 1000, HighestFuncEnd);
    for (U64 e = AlignDown(addr); e < limit; e += align) {
        auto it = SrcLocsByAddr.constFind(U32(e));
        if (it == SrcLocsByAddr.constEnd())
            continue;
        const CSrcLoc& line = it.value();
        if (line.IsValid() && !SameLine(line, first)) {
            *pOut = U32(e);
            return 0;
        }
    }
    return -1;
}

// ---- line to addresses ----

bool ELFAPI_HasSrcLocCode(const CSrcLoc& loc)
{
    // Locked although callers may hold the lock around it: the table is written by the loading thread.
    CSymQueryLock lock;
    if (!CanAnswer())
        return false;
    return AddrsBySrcLoc.contains(KeyOf(loc));
}

QList<U32> ELFAPI_GetAddrsOfSrcLoc(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || AddrsBySrcLoc.isEmpty())
        return {};
    return AddrsOf(loc);
}

QList<U32> ELFAPI_GetSrcLineStartAddrs(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || AddrsBySrcLoc.isEmpty())
        return {};
    return LineStartsOf(loc);
}

QList<U32> ELFAPI_GetSrcLineBreakAddrs(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || AddrsBySrcLoc.isEmpty())
        return {};
    // gdb's lines of "break FILE:LINE" are those of statement rows alone: a line whose rows are none has the
    // breakpoints of the next line of its file that has one (the rows of a constant hoisted before its
    // variable exists, an epilogue's), as a line without code would.
    const CSrcLineKey key = KeyOf(loc);
    const bool stmts = !HasOnlyNonStmtRows(key);
    QList<U32> gdbs;
    U32 gdbLine = loc.Line;
    if (stmts) {
        gdbs = LineStartsOf(loc);
    } else {
        const std::vector<U32>& lines = CodeLinesOf(loc.FileIndex);
        for (auto l = std::upper_bound(lines.cbegin(), lines.cend(), loc.Line); l != lines.cend(); ++l)
            if (HasStmtRow(CSrcLineKey{loc.FileIndex, *l})) {
                gdbLine = *l;
                break;
            }
        gdbs = LineStartsOf(CSrcLoc(loc.FileIndex, gdbLine));
    }
    // Unlike gdb's, a breakpoint never halts in another function than the one that holds the line: a closing
    // brace whose rows are all an epilogue's would halt in the next function of the file, the last one's in the
    // static initialisation after it (which begins with the line of that brace at -O0). The line's own start in
    // its function's code is taken instead, and none when the line has no code there.
    const auto own = [&loc](U32 a) { return !IsCompilersOwnCode(a, loc); };
    if (stmts && std::all_of(gdbs.cbegin(), gdbs.cend(), own))
        return gdbs;
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncOfSrcLine(loc);
    if (stmts) {
        // The static initialisation's code at the line of a variable it constructs is that line's.
        if (DefinesVariable(loc))
            return gdbs;
        QList<U32> starts;
        std::copy_if(gdbs.cbegin(), gdbs.cend(), std::back_inserter(starts), own);
        if (!starts.isEmpty() || !func || ELFAPI_IsCompilerMade(func))
            return starts;
    } else if (!func) {
        return gdbs;
    }
    const ELF_SYM_HANDLE origin = OriginOf(func);
    const auto inFunc = [func](U32 a) { return InCodeOf(a, func); };
    if (!stmts && !gdbs.isEmpty() && OriginOf(ELFAPI_GetFuncOfSrcLine(CSrcLoc(loc.FileIndex, gdbLine))) == origin &&
        std::all_of(gdbs.cbegin(), gdbs.cend(), inFunc))
        return gdbs;
    QList<U32> starts;
    if (!stmts)
        for (U32 a : LineStartsOf(loc))
            if (inFunc(a))
                starts.append(a);
    if (!starts.isEmpty())
        return starts;
    I64 first = -1;
    for (auto it = AddrsBySrcLoc.constFind(key); it != AddrsBySrcLoc.constEnd() && it.key() == key; ++it)
        if (!it.IsCallSite() && (first < 0 || it.value().Addr < U32(first)) && inFunc(it.value().Addr))
            first = it.value().Addr;
    return first >= 0 ? QList<U32>{U32(first)} : QList<U32>();
}

I64 ELFAPI_GetAddrBySrcLoc(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    const QList<U32> starts = ELFAPI_GetSrcLineStartAddrs(loc);
    return starts.isEmpty() ? -1 : I64(starts.first());
}

QList<U32> ELFAPI_GetBlockAddrs(const CSrcLoc& loc, I64 addr)
{
    CSymQueryLock lock;
    QList<U32> block;
    if (!CanAnswer() || addr < 0 || !IsCoreInitialized())
        return block;
    const U32 a = U32(addr);
    const U32 align = InstAlign();
    const U64 end = std::min<U64>(U64(a) + 256, 0x100000000ull);
    for (U64 b = AlignDown(a); b < end; b += align) {
        if (!IsInstAddr(U32(b)))
            continue;
        if (!HasLine(LinesOfAddr(U32(b)), loc))
            break;
        block.append(U32(b));
    }
    return block;
}

QList<U32> ELFAPI_GetFirstBlockAddrs(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    I64 addr = ELFAPI_GetAddrBySrcLoc(loc);
    if (addr < 0)
        return {};
    return ELFAPI_GetBlockAddrs(loc, addr);
}

QList<U32> ELFAPI_GetInstAddrsOfSrcLoc(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    QList<U32> result;
    const QList<U32> addrs = ELFAPI_GetAddrsOfSrcLoc(loc);
    if (addrs.isEmpty())
        return result;
    const U32 maxLen = MaxInstLen();
    QList<U32> lastBlock;
    for (qsizetype i = 0; i < addrs.size(); ++i) {
        if (i > 0 && addrs[i] - addrs[i - 1] <= maxLen)
            continue;
        if (lastBlock.contains(addrs[i]))
            continue;
        QList<U32> block = ELFAPI_GetBlockAddrs(loc, addrs[i]);
        // A literal pool right behind the line's last instruction carries the line too.
        if (block.size() >= 2 && _ELFAPI_ClassifyAddr(block.last()) == 1)
            block.removeLast();
        result.append(block);
        lastBlock = block;
    }
    return result;
}

bool ELFAPI_HasOwnCode(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || !loc.IsValid() || !AddrsBySrcLoc.contains(KeyOf(loc)))
        return false;
    const CSrcLoc next = ELFAPI_GetNextCodeSrcLoc(loc);
    if (!next.IsValid())
        return true;
    const QList<U32> own = AddrsOf(loc);
    const QList<U32> nextAddrs = AddrsOf(next);
    for (U32 a : own)
        if (nextAddrs.contains(a))
            return false;
    return true;
}

// ---- neighbouring lines ----

CSrcLoc ELFAPI_GetNextCodeSrcLoc(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || AddrsBySrcLoc.isEmpty())
        return {};
    const std::vector<U32>& lines = CodeLinesOf(loc.FileIndex);
    // line + 1 .. line + 1000 with 32-bit wrap-around: first the part up to 2^32 - 1, then from 0.
    const U64 last = U64(loc.Line) + 1000;
    auto it = std::upper_bound(lines.begin(), lines.end(), loc.Line);
    if (it != lines.end() && U64(*it) <= last)
        return CSrcLoc(loc.FileIndex, *it);
    if (last > 0xFFFFFFFFull && !lines.empty() && U64(lines.front()) <= last - 0x100000000ull)
        return CSrcLoc(loc.FileIndex, lines.front());
    return {};
}

CSrcLoc ELFAPI_GetPrevCodeSrcLoc(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || AddrsBySrcLoc.isEmpty())
        return {};
    const std::vector<U32>& lines = CodeLinesOf(loc.FileIndex);
    auto it = std::lower_bound(lines.begin(), lines.end(), loc.Line);
    if (it == lines.begin())
        return {};
    return CSrcLoc(loc.FileIndex, *(it - 1));
}

// ---- symbols ----

CSrcLoc ELFAPI_GetDeclSrcLoc(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    return Cached(DeclSrcLocCache, handle, &ComputeDeclSrcLoc);
}

CSrcLoc ELFAPI_GetFuncSrcLoc(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    return Cached(FuncSrcLocCache, handle, &_ELFAPI_ComputeFuncSrcLoc);
}

CSrcLoc ELFAPI_GetCallSiteSrcLoc(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    return Cached(CallSiteSrcLocCache, handle, &ComputeCallSiteSrcLoc);
}

CSrcLoc ELFAPI_GetSymFileLine(ELF_SYM_HANDLE handle)
{
    // One lock around the sequence, so that a reload cannot slip in between its queries.
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    if (ELFAPI_IsFunc(handle))
        return ELFAPI_GetFuncSrcLoc(handle);
    CSrcLoc decl = ELFAPI_GetDeclSrcLoc(handle);
    if (decl.IsValid())
        return decl;
    static const int funcTags[] = {0x2E, 0x1D};
    const QList<ELF_SYM_HANDLE> funcs = ELFAPI_FilterSymsByTag(ELFAPI_GetScopes(handle), 2, funcTags);
    return funcs.isEmpty() ? CSrcLoc() : ELFAPI_GetFuncSrcLoc(funcs.first());
}

QString ELFAPI_GetSymSrcLocText(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !CanAnswer())
        return {};
    const CSrcLoc loc = ELFAPI_GetFuncSrcLoc(handle);
    if (loc.IsValid())
        return _ELFAPI_GetFileNameOfPath(loc.GetFilePath());
    const char* parentName = ELF_GetSymName(ELF_GetSymParent(handle));
    if (!parentName || !*parentName)
        return {};
    return _ELFAPI_GetFileNameOfPath(QString::fromUtf8(parentName));
}

void ELFAPI_GetFuncSrcSpan(ELF_SYM_HANDLE handle, CSrcLoc& first, CSrcLoc& last)
{
    CSymQueryLock lock;
    first = CSrcLoc();
    last = CSrcLoc();
    if (!CanAnswer() || !ELFAPI_IsFunc(handle))
        return;
    auto cached = FuncSpanCache.constFind(handle);
    if (cached != FuncSpanCache.constEnd()) {
        first = cached->first;
        last = cached->second;
        return;
    }
    first = FuncHead(handle);
    if (first.IsValid()) {
        // The greatest line of its code: its own and that of its inline expansions. At -O2 the code also carries
        // the rows of what was inlined into it and of the callers it was inlined into; lines of other functions
        // of the file, from the next one on that is not nested in it, are not its own.
        const U32 bound = NextFuncHeadLine(handle, first);
        last = first;
        // The lines of the calls an expansion stands for are its callers' (a global's definition line whose
        // static initialisation calls the inlined constructor), not its own.
        QList<U32> callLines;
        // Rows from `from` up to `to`, the call sites of the expansions entered there below `calls` only: where
        // an expansion's code ends, another one that begins there is another caller's call.
        auto takeRows = [&](U32 from, U64 to, U64 calls) {
            for (auto a = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), from); a != LineAddrs.end() && *a < to;
                 ++a)
                for (const CSrcLoc& loc : SrcLineMap.AllLinesAt(*a, *a < calls))
                    if (loc.FileIndex == first.FileIndex && loc.Line > last.Line && loc.Line < bound &&
                        !callLines.contains(loc.Line))
                        last = CSrcLoc(first.FileIndex, loc.Line, loc.Column, 0);
        };
        // Ranges are half-open: the row at the end of a function's own code is the next function's.
        for (const CAddrRange& run : _ELFAPI_ComputeAddrRuns(handle))
            takeRows(run.Addr, run.GetEnd(), run.GetEnd());
        // An expansion's last statement often has its only row where the code it was inlined into goes on, at
        // the end of its run or, when it was inlined into another inlined function, at the end of that one's.
        for (ELF_SYM_HANDLE x : InlineExpansions.values(handle)) {
            callLines.clear();
            for (ELF_SYM_HANDLE c = x; c && ELF_GetSymTag(c) == DW_TAG_inlined_subroutine && callLines.size() < 256;
                 c = ELFAPI_GetInlineCaller(c)) {
                const CSrcLoc call = ELFAPI_GetCallSiteSrcLoc(c);
                if (call.FileIndex == first.FileIndex)
                    callLines.append(call.Line);
            }
            for (const CAddrRange& run : _ELFAPI_ComputeAddrRuns(x))
                takeRows(run.Addr, run.GetEnd() + 1, run.GetEnd());
            ELF_SYM_HANDLE outer = ELFAPI_GetInlineCaller(x);
            for (int depth = 0; outer && ELF_GetSymTag(outer) == DW_TAG_inlined_subroutine && depth < 256; ++depth) {
                for (const CAddrRange& run : _ELFAPI_ComputeAddrRuns(outer))
                    takeRows(U32(std::min<U64>(run.GetEnd(), 0xFFFFFFFFu)), run.GetEnd() + 1, run.GetEnd());
                outer = ELFAPI_GetInlineCaller(outer);
            }
        }
    }
    if (CanCache())
        FuncSpanCache.insert(handle, {first, last});
}

ELF_SYM_HANDLE ELFAPI_GetFuncAtAddrOfSrcLine(U32 addr, const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!CanAnswer() || !loc.IsValid())
        return 0;
    return Described(NarrowestHolding(_ELFAPI_FindFuncsAtAddr(addr), loc, true));
}

ELF_SYM_HANDLE ELFAPI_GetFuncOfSrcLine(const CSrcLoc& loc, I64 addr)
{
    CSymQueryLock lock;
    if (!CanAnswer() || !loc.IsValid())
        return 0;
    // The functions at the line's first statement: of two instances of one template, the one whose code it is.
    const I64 at = addr >= 0 ? addr : ELFAPI_GetAddrBySrcLoc(loc);
    ELF_SYM_HANDLE f = at >= 0 ? NarrowestHolding(_ELFAPI_FindFuncsAtAddr(U32(at)), loc, true) : 0;
    if (f && ELF_GetSymTag(f) == DW_TAG_inlined_subroutine)
        f = ELF_NavigateDie(_GetAbstractOrigin, f);
    // One the compiler made names a line that a function of the file holds only when it is nested in that
    // function (a lambda's body); a unit's static initialisation also carries the rows of lines of functions.
    if (!f || ELFAPI_IsCompilerMade(f)) {
        const ELF_SYM_HANDLE holder =
            NarrowestHolding(FuncsByFile.values(loc.FileIndex) + InlinedFuncsOf(loc.FileIndex), loc, false);
        if (holder && (!f || !ELFAPI_GetScopeChain(f).contains(holder)))
            f = holder;
    }
    return Described(f && ELF_GetSymTag(f) == DW_TAG_inlined_subroutine ? ELF_NavigateDie(_GetAbstractOrigin, f) : f);
}

QList<ELF_SYM_HANDLE> ELFAPI_GetFrameFuncsOfSrcFile(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return {};
    QList<ELF_SYM_HANDLE> funcs;
    QSet<ELF_SYM_HANDLE> seen;
    const auto add = [&](ELF_SYM_HANDLE f) {
        if (f && !seen.contains(f) && ELFAPI_IsFunc(f)) {
            seen.insert(f);
            funcs.append(f);
        }
    };
    for (ELF_SYM_HANDLE f : FuncsByFile.values(fileIndex)) {
        if (ELF_GetSymTag(f) == DW_TAG_inlined_subroutine) {
            // The others that exist only inlined come with the file's inlined functions below.
            const ELF_SYM_HANDLE origin = ELF_NavigateDie(_GetAbstractOrigin, f);
            if (origin && ELFAPI_IsCompilerMade(origin))
                add(origin);
        } else if (ELFAPI_IsElfSymHandle(f) && ELFAPI_IsCompilerMade(f)) {
            // Known by its ELF symbol alone: as a frame at its start names it.
            const ELF_SYM_HANDLE described = ELFAPI_GetFuncByAddr(ELFAPI_GetAddrRange(f).Addr, true);
            add(described ? described : f);
        } else {
            add(f);
        }
    }
    for (ELF_SYM_HANDLE f : ELFAPI_GetInlinedFuncsOfSrcFile(fileIndex))
        add(f);
    return funcs;
}

QList<ELF_SYM_HANDLE> ELFAPI_GetInlinedFuncsOfSrcFile(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return {};
    const QList<ELF_SYM_HANDLE> listed = FuncsByFile.values(fileIndex);
    // A function with an out-of-line copy in the file is listed by that copy.
    QSet<ELF_SYM_HANDLE> known(listed.cbegin(), listed.cend());
    for (ELF_SYM_HANDLE g : listed)
        if (ELF_GetSymTag(g) == DW_TAG_subprogram)
            if (const ELF_SYM_HANDLE origin = ELF_NavigateDie(_GetAbstractOrigin, g))
                known.insert(origin);
    QList<ELF_SYM_HANDLE> result;
    for (ELF_SYM_HANDLE f : InlinedFuncsOf(fileIndex))
        if (!known.contains(f))
            result.append(f);
    return result;
}
