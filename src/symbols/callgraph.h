#pragma once
// Static call graph of the program file with stack usage: one node per function symbol, edges found by
// scanning each function's code through instruction-decoding callbacks that the caller supplies (they come
// from the target core support), own stack needs from the call frame information and an optional callback,
// totals by a bounded depth-first search. GUI thread only; the module state is not locked.
#include "foundation/log.h"
#include "foundation/types.h"
#include "symbols/elf.h"

struct CALLGRAPH_NODE
{
    U8 bRoot;      // 1 when no edge of the graph calls this node's symbol
    int SymIndex;  // index of the function's ELF symbol
    U32 StartAddr; // first address range of the function, aligned down (0 when not analysed)
    U32 EndAddr;
    int OwnStack;   // own stack need; negative when undetermined
    int TotalStack; // worst-case stack need of the call tree (set by the stack usage search)
    U64 NumVisits;  // visits of the last stack usage search started at this node
    U8 MaxDepth;    // deepest call level reached below this node by the last search
    int Flags;      // CALLGRAPH_FLAG_*
    // 32-bit so that a function with more than 65,535 call sites keeps them all.
    U32 NumCallees;
    U32 CalleeCapacity;
    U32* paCallees;   // ELF symbol index of each call site's callee; CALLGRAPH_UNKNOWN when undetermined
    U32* paCallSites; // address of each call site
};

enum
{
    CALLGRAPH_FLAG_RECURSION = 1,
    CALLGRAPH_FLAG_EXTERNAL = 2,    // a callee outside the graph or an undetermined call target
    CALLGRAPH_FLAG_OWN_UNKNOWN = 4, // an own stack need that is undetermined
    CALLGRAPH_FLAG_DEPTH_LIMIT = 8,
};

constexpr U32 CALLGRAPH_UNKNOWN = 0xFFFFFFFFu;
constexpr int CALLGRAPH_MAX_PATH = 32;

// The five callbacks, in the order the caller passes them.
struct CALLGRAPH_OPS
{
    // 0 when the instruction at addr is a branch or call with a determined target (stored in *target).
    int (*pfGetBranchTarget)(U32 addr, U32* target);
    // Whether an instruction starts at addr.
    bool (*pfIsInstAddr)(U32 addr);
    // Whether the instruction at addr is a call.
    bool (*pfIsCall)(U32 addr);
    // Own stack need of an ELF symbol from outside the frame information; negative when none.
    int (*pfGetStackUsage)(int symIndex);
    // Reserved: stored and cleared with the others, never called here.
    int (*pfReserved)(void);
};

typedef void (*CALLGRAPH_MSG_CALLBACK)(const char* text, MSG_FLAGS flags);

// Frees any previous graph, stores the callbacks (all absent when ops is null) and builds the graph for ctx;
// -1 when ctx is null, else 0. A context that is not the loaded program file gives an empty graph.
int ELF_InitCallGraph(ELF_CTX* ctx, const CALLGRAPH_OPS* ops);
// Frees the graph and clears the callbacks (also done when the program file is closed).
void ELF_FreeCallGraph();
// Stack usage search from node row; -1 when row is the node computed last (or no node), 0 otherwise.
int ELF_ComputeStackUsage(int row);
// path (room for CALLGRAPH_MAX_PATH rows) gets row followed by the chain of heaviest callees; returns the
// chain's length, -1 when row is not a node.
int ELF_GetHeaviestCallPath(int row, int* path);
// Depth-first search for a call chain from row to target; the chain's length (0 when none), its rows in path.
// Callers start with depth 0 and a counter of 0; path has room for limit rows (limits above 1024 count as
// 1024).
int ELF_FindCallPath(int row, int target, int depth, U32* counter, int limit, int* path);

// The message callback (warnings of the build); set after building, kept across builds.
void ELF_SetCallGraphMsgCallback(CALLGRAPH_MSG_CALLBACK callback);

// Node access by row. The graph is empty once the program file it was built for has been closed.
int ELF_GetCallGraphNumNodes();
const CALLGRAPH_NODE* ELF_GetCallGraphNode(int row);
// Row of the node of an ELF symbol; -1 when the symbol has none.
int ELF_GetCallGraphRow(int symIndex);
int ELF_GetCallGraphNumRoots();
U32 ELF_GetCallGraphNumEdges();
