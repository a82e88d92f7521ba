// The static call graph. Nodes follow the program file's function symbol index; edges come from scanning
// every aligned address of each function through the caller's decoding callbacks.
#include "symbols/callgraph.h"

#include "symbols/symstate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr U32 kMaxFuncSize = 100000000;
// SearchStack walks a shared callee again for every route that leads to it, so the work can grow
// far beyond the number of nodes and needs a bound of its own.
constexpr U64 kMaxVisits = 1000000;
constexpr int kMaxStackDepth = 16;
constexpr U32 kMaxPathSteps = 10000000;
constexpr int kMaxCallPathDepth = 1024;

// The arrays are owned through raw pointers, so FreeGraph must release them before it assigns a
// fresh GRAPH. In the empty state NumNodes and MapSize are 0, which makes row and symbol lookups
// fail before an array is touched.
struct GRAPH
{
    CALLGRAPH_NODE* Nodes = nullptr;
    int NumNodes = 0;
    int* RowOfSym = nullptr; // ELF symbol index -> node row, -1 when the symbol has no node
    U32 MapSize = 0;
    int NumRoots = 0;
    U32 NumEdges = 0;
    // The program file the graph was built for: a closed or replaced file empties the graph.
    ELF_CTX* Ctx = nullptr;
    I64 CtxStamp = 0;
    U8 CtxGen = 0;
    CALLGRAPH_OPS Ops{};
    // Row of the latest stack usage search; ELF_ComputeStackUsage turns the same row down until
    // another one is searched or the graph is reset.
    int LastRow = -1;
    // One byte per row, set while SearchStack is working through that row's callees.
    std::vector<U8> OnPath;
};

GRAPH g;
CALLGRAPH_MSG_CALLBACK g_MsgCallback = nullptr; // kept across builds

bool IsReadyCtx(const ELF_CTX* ctx)
{
    return ctx && ctx == ELF_Contexts[0] && ctx->State != 0 && !ELF_Busy && !ELF_Closing && ctx->Syms &&
           ctx->FuncSymIndex;
}

// 0xFFFFFFFF means "no address" and passes through unchanged. With an alignment of 4, 0x1006
// becomes 0x1004.
U32 AlignDown(U32 addr)
{
    if (addr == 0xFFFFFFFFu || ELF_InstAlign <= 1)
        return addr;
    return addr - addr % ELF_InstAlign;
}

void FreeGraph()
{
    for (int i = 0; i < g.NumNodes; ++i) {
        std::free(g.Nodes[i].paCallees);
        std::free(g.Nodes[i].paCallSites);
    }
    std::free(g.Nodes);
    std::free(g.RowOfSym);
    // This clears the callbacks in Ops as well, so code that still needs them has to copy them
    // first.
    g = GRAPH();
}

// The graph refers to its file's symbols; once that file is gone so is the graph.
void DropIfStale()
{
    if (!g.Ctx)
        return;
    ELF_CTX* live = ELF_Contexts[0];
    // The pointers are compared first, so live is dereferenced only when it equals the non-null
    // g.Ctx. The stamp and generation detect a different file opened in the same context object.
    if (live != g.Ctx || ELF_Closing || live->OpenStamp != g.CtxStamp || live->HandleGen != g.CtxGen)
        FreeGraph();
}

bool IsRow(int row) { return row >= 0 && row < g.NumNodes; }

int RowOfSym(U32 sym) { return sym < g.MapSize ? g.RowOfSym[sym] : -1; }

void Message(const char* text)
{
    if (g_MsgCallback)
        g_MsgCallback(text, MSG_FLAG_WARNING | MSG_FLAG_STDOUT | MSG_FLAG_LOGFILE);
}

// Adds one edge per call site, so a callee reached from two addresses is listed twice and counted
// twice. Callers without a row are ignored.
void RecordEdge(int callerSym, U32 callee, U32 site)
{
    const int row = callerSym >= 0 ? RowOfSym(U32(callerSym)) : -1;
    if (row < 0)
        return;
    CALLGRAPH_NODE& n = g.Nodes[row];
    if (n.NumCallees >= n.CalleeCapacity) {
        // Capacity goes 4, 8, 16 and so on. It is raised only after both arrays have grown, so a
        // failed allocation drops this edge but leaves the edges already stored intact.
        const U32 cap = n.CalleeCapacity ? n.CalleeCapacity * 2 : 4;
        U32* callees = static_cast<U32*>(std::realloc(n.paCallees, size_t(cap) * sizeof(U32)));
        if (!callees)
            return;
        n.paCallees = callees;
        U32* sites = static_cast<U32*>(std::realloc(n.paCallSites, size_t(cap) * sizeof(U32)));
        if (!sites)
            return;
        n.paCallSites = sites;
        n.CalleeCapacity = cap;
    }
    n.paCallees[n.NumCallees] = callee;
    n.paCallSites[n.NumCallees] = site;
    ++n.NumCallees;
    ++g.NumEdges;
}

// Fills in the address range and own stack use of a zeroed node. An unusable range becomes 0 to 0,
// which FindEdges scans zero times, so the node stays in the graph without callees.
void InitNode(ELF_CTX* ctx, CALLGRAPH_NODE& n, int sym)
{
    n.SymIndex = sym;
    U32 range[2] = {0, 0};
    const ELF_SYM_HANDLE handle = ELF_MakeElfSymHandle(ctx, sym);
    if (ELF_GetSymAddrRanges(handle, 1, range) < 1)
        range[0] = range[1] = 0;
    U32 start = AlignDown(range[0]);
    U32 end = AlignDown(range[1]);

    int cfa = -1;
    if (IsReadyCtx(ctx))
        cfa = ELF_GetMaxCfaOffset(ctx, ELF_NumSymRelocs > 0 ? ELF_UnrelocateAddr(start, 1, 0) : start);
    const int own = g.Ops.pfGetStackUsage ? g.Ops.pfGetStackUsage(sym) : -1;
    // The larger of the two sources wins, and a source that was not asked counts as -1. A negative
    // result marks the stack use as unknown.
    n.OwnStack = std::max(cfa, own);

    if (start == 0) {
        end = 0;
    } else if (end <= start) {
        start = end = 0;
    } else if (end - start > kMaxFuncSize) {
        Message("function size invalid or exceeding limit for call graph analysis");
        start = end = 0;
    }
    n.StartAddr = start;
    n.EndAddr = end;
}

// An address with a known branch target becomes an edge only if the target is exactly the start of
// another function's symbol. Jumps inside a function and direct calls to itself therefore leave no
// edge. Without a known target, an instruction that is a call is recorded with an unknown callee.
void FindEdges(const CALLGRAPH_NODE& n)
{
    const U32 step = ELF_InstAlign ? ELF_InstAlign : 1;
    for (U32 a = n.StartAddr; a < n.EndAddr; a += step) {
        U32 target = 0xFFFFFFFFu;
        if (g.Ops.pfGetBranchTarget && g.Ops.pfGetBranchTarget(a, &target) == 0 && target != 0xFFFFFFFFu) {
            target = AlignDown(target);
            const int callee = ELF_FindElfSymIndexByAddrRelocated(target);
            if (callee >= 0 && callee != n.SymIndex &&
                ELF_GetElfSymValueRelocated(ELF_GetElfSymHandle(ELF_Contexts[0], callee)) == target)
                RecordEdge(n.SymIndex, U32(callee), a);
        } else if ((!g.Ops.pfIsInstAddr || g.Ops.pfIsInstAddr(a)) && g.Ops.pfIsCall && g.Ops.pfIsCall(a)) {
            RecordEdge(n.SymIndex, CALLGRAPH_UNKNOWN, a);
        }
        // Stops before the address wraps to 0: with step 4, a = 0xFFFFFFFC exceeds 0xFFFFFFFB and
        // ends the scan.
        if (a > 0xFFFFFFFFu - step)
            break;
    }
}

// One step of the stack usage search: the worst-case stack of row's call tree below depth d. M and F are
// the caller's running maximum depth and flags.
int SearchStack(int row, int d, int& M, int& F, U64& visits)
{
    // The depth is noted before the checks below, so an external or recursive callee still counts
    // as a level.
    M = std::max(M, d);
    if (++visits > kMaxVisits)
        return 0;
    if (!IsRow(row)) {
        F |= CALLGRAPH_FLAG_EXTERNAL;
        return 0;
    }
    if (d > kMaxStackDepth) {
        F |= CALLGRAPH_FLAG_DEPTH_LIMIT;
        return 0;
    }
    if (g.OnPath[size_t(row)]) {
        F |= CALLGRAPH_FLAG_RECURSION;
        return 0;
    }
    CALLGRAPH_NODE& n = g.Nodes[row];
    const int ownFlags = n.OwnStack < 0 ? CALLGRAPH_FLAG_OWN_UNKNOWN : 0;
    F |= ownFlags;
    const int own = std::max(n.OwnStack, 0);
    // A leaf with unknown stack use keeps a negative TotalStack in its node but adds 0 to its
    // caller.
    if (n.NumCallees == 0) {
        n.TotalStack = n.OwnStack;
        // A leaf's flags are its own, not those its siblings gathered in the caller's running flags.
        n.Flags = ownFlags;
        n.MaxDepth = 0;
        return own;
    }
    g.OnPath[size_t(row)] = 1;
    // Depth and flags are gathered separately for this subtree, so that the node stores only what
    // its own callees caused; both are merged into the caller's values afterwards.
    int localM = 0;
    int localF = ownFlags;
    int best = 0;
    for (U32 k = 0; k < n.NumCallees; ++k) {
        const U32 callee = n.paCallees[k];
        const int r = SearchStack(callee == CALLGRAPH_UNKNOWN ? -1 : RowOfSym(callee), d + 1, localM, localF, visits);
        best = std::max(best, r);
    }
    n.Flags = localF;
    n.TotalStack = own + best;
    // Depths count from the search's start, so the node's own depth is subtracted: at depth 2 with
    // a deepest visit at 5, MaxDepth is 3.
    n.MaxDepth = U8(std::max(localM - d, 0));
    M = std::max(M, localM);
    F |= localF;
    // Cleared on the way out, so that a function called from two separate branches is not mistaken
    // for recursion.
    g.OnPath[size_t(row)] = 0;
    return n.TotalStack;
}

void ResetOnClose() { FreeGraph(); }

} // namespace

// Rebuilds the graph from nothing. A null context returns -1 with the old graph already gone; a
// context that is not ready, or a failed allocation, returns 0 with an empty graph.
int ELF_InitCallGraph(ELF_CTX* ctx, const CALLGRAPH_OPS* ops)
{
    FreeGraph();
    if (!ctx)
        return -1;
    if (ops)
        g.Ops = *ops;
    // The symbol model empties its caches when the program file is closed; the graph goes with them.
    SymModel_AddCacheReset(&ResetOnClose);
    if (!IsReadyCtx(ctx))
        return 0;

    const int numNodes = int(ctx->NumFuncSyms);
    // The map is indexed by symbols of ctx, so it is sized by ctx's symbol count.
    const U32 mapSize = ctx->NumSyms;
    // At least one element is requested, because an allocation of size 0 may return null and would
    // be taken for a failure. The zeroed nodes let RecordEdge start from null arrays.
    g.Nodes = static_cast<CALLGRAPH_NODE*>(std::calloc(size_t(std::max(numNodes, 1)), sizeof(CALLGRAPH_NODE)));
    g.RowOfSym = static_cast<int*>(std::malloc(size_t(std::max<U32>(mapSize, 1)) * sizeof(int)));
    if (!g.Nodes || !g.RowOfSym) {
        const CALLGRAPH_OPS keep = g.Ops;
        FreeGraph();
        g.Ops = keep;
        return 0;
    }
    std::fill(g.RowOfSym, g.RowOfSym + mapSize, -1);
    g.NumNodes = numNodes;
    g.MapSize = mapSize;
    g.Ctx = ctx;
    g.CtxStamp = ctx->OpenStamp;
    g.CtxGen = ctx->HandleGen;

    // The map must be complete before edges are searched, since RecordEdge finds the caller's node
    // through it.
    for (int i = 0; i < numNodes; ++i) {
        const int sym = int(ctx->FuncSymIndex[i] - ctx->Syms);
        if (sym >= 0 && U32(sym) < mapSize)
            g.RowOfSym[sym] = i;
    }
    for (int i = 0; i < numNodes; ++i)
        InitNode(ctx, g.Nodes[i], int(ctx->FuncSymIndex[i] - ctx->Syms));
    for (int i = 0; i < numNodes; ++i)
        FindEdges(g.Nodes[i]);

    // A root is a node that no recorded edge leads to. Two functions that call only each other are
    // therefore both non-roots.
    std::vector<U8> called(mapSize, 0);
    for (int i = 0; i < numNodes; ++i)
        for (U32 k = 0; k < g.Nodes[i].NumCallees; ++k)
            if (g.Nodes[i].paCallees[k] < mapSize)
                called[g.Nodes[i].paCallees[k]] = 1;
    for (int i = 0; i < numNodes; ++i) {
        const int sym = g.Nodes[i].SymIndex;
        g.Nodes[i].bRoot = (sym >= 0 && U32(sym) < mapSize && called[size_t(sym)]) ? 0 : 1;
        g.NumRoots += g.Nodes[i].bRoot;
    }
    return 0;
}

void ELF_FreeCallGraph() { FreeGraph(); }

// Searches the call tree from this row and stores the results in the nodes it visits. A return of
// -1 for the row searched last leaves its stored results in place.
int ELF_ComputeStackUsage(int row)
{
    DropIfStale();
    if (row == g.LastRow || !IsRow(row))
        return -1;
    g.LastRow = row;
    g.OnPath.assign(size_t(g.NumNodes), 0);
    CALLGRAPH_NODE& n = g.Nodes[row];
    n.Flags = 0;
    n.MaxDepth = 0;
    // Each search counts its own visits, so that repeated searches from one node get the same bound.
    n.NumVisits = 0;
    int M = 0, F = 0;
    U64 visits = 0;
    const int total = SearchStack(row, 0, M, F, visits);
    // Replaces the value stored by the search, so a leaf with unknown stack use reads 0 here, with
    // the unknown flag set.
    n.TotalStack = total;
    n.Flags = F;
    n.MaxDepth = U8(M);
    n.NumVisits = visits;
    return 0;
}

// Follows the callee with the largest stored TotalStack at each step, so ELF_ComputeStackUsage
// must have run for this row first; before that MaxDepth is 0 and the path holds only the row
// itself. On equal totals the first callee listed wins.
int ELF_GetHeaviestCallPath(int row, int* path)
{
    DropIfStale();
    if (!IsRow(row) || !path)
        return -1;
    // The caller's array needs room for at least 8 entries, even when the path is shorter.
    std::memset(path, 0, 8 * sizeof(int));
    path[0] = row;
    int len = 1;
    const int limit = std::min(int(g.Nodes[row].MaxDepth) + 1, CALLGRAPH_MAX_PATH);
    U32 steps = 0;
    while (len < limit && steps < kMaxPathSteps) {
        const CALLGRAPH_NODE& last = g.Nodes[path[len - 1]];
        int bestRow = -1;
        int bestStack = 0;
        for (U32 k = 0; k < last.NumCallees && steps < kMaxPathSteps; ++k) {
            ++steps;
            if (last.paCallees[k] == CALLGRAPH_UNKNOWN)
                continue;
            const int crow = RowOfSym(last.paCallees[k]);
            // A callee outside the graph has no row to put on the path.
            if (crow < 0 || std::find(path, path + len, crow) != path + len)
                continue;
            if (bestRow < 0 || g.Nodes[crow].TotalStack > bestStack) {
                bestRow = crow;
                bestStack = g.Nodes[crow].TotalStack;
            }
        }
        if (bestRow < 0)
            break;
        path[len++] = bestRow;
    }
    return len;
}

// Depth-first search that returns the number of rows on the path, or 0. Start it with depth 0, or
// path[0] is not written. The path is filled while the calls return: for A, B, C the target at
// depth 2 returns 3, then C goes to path[2], B to path[1] and A to path[0]. With limit 4 a path
// has at most 3 rows.
int ELF_FindCallPath(int row, int target, int depth, U32* counter, int limit, int* path)
{
    DropIfStale();
    U32 ownCounter = 0;
    if (!counter)
        counter = &ownCounter;
    // Only the depth limit ends a cycle, so the limit is held to a depth the stack can take.
    limit = std::min(limit, kMaxCallPathDepth);
    if (!IsRow(row) || !path || depth >= limit - 1 || *counter > kMaxPathSteps)
        return 0;
    if (row == target) {
        if (depth == 0)
            path[0] = row;
        return depth + 1;
    }
    const CALLGRAPH_NODE& n = g.Nodes[row];
    int result = 0;
    for (U32 k = 0; k < n.NumCallees; ++k) {
        const int crow = n.paCallees[k] == CALLGRAPH_UNKNOWN ? -1 : RowOfSym(n.paCallees[k]);
        if (crow == row)
            continue;
        // The counter is shared by the whole recursion, so it bounds the total number of edges
        // tried and not those of one branch.
        ++*counter;
        result = ELF_FindCallPath(crow, target, depth + 1, counter, limit, path);
        if (result > 0) {
            path[depth + 1] = crow;
            break;
        }
    }
    if (depth == 0 && result > 0)
        path[0] = row;
    return result;
}

void ELF_SetCallGraphMsgCallback(CALLGRAPH_MSG_CALLBACK callback) { g_MsgCallback = callback; }

int ELF_GetCallGraphNumNodes()
{
    DropIfStale();
    return g.NumNodes;
}

// The pointer refers into the graph's own array and ends with it; a later query may free the graph
// when the file has changed.
const CALLGRAPH_NODE* ELF_GetCallGraphNode(int row)
{
    DropIfStale();
    return IsRow(row) ? &g.Nodes[row] : nullptr;
}

int ELF_GetCallGraphRow(int symIndex)
{
    DropIfStale();
    return symIndex >= 0 ? RowOfSym(U32(symIndex)) : -1;
}

int ELF_GetCallGraphNumRoots()
{
    DropIfStale();
    return g.NumRoots;
}

U32 ELF_GetCallGraphNumEdges()
{
    DropIfStale();
    return g.NumEdges;
}
