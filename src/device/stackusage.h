#pragma once
// Own stack usage of one function, from the stack-pointer changes that the target core support reports for
// its instructions, and the core-backed callbacks of the call graph.
#include "foundation/types.h"
#include "symbols/callgraph.h"
#include "symbols/highlight.h"

// Stack usage in bytes of ELF symbol index (of the open program file); 0 when it cannot be determined.
U32 UTIL_GetStackUsage(I32 index);
// The same under the call graph's callback signature.
int UTIL_GetStackUsageCB(int index);

// Call graph callbacks over the core module's instruction information.
int UTIL_GetBranchTargetCB(U32 addr, U32* target);
bool UTIL_IsInstAddrCB(U32 addr);
bool UTIL_IsCallCB(U32 addr);
// The four callbacks above in the order ELF_InitCallGraph takes them (the reserved slot empty).
CALLGRAPH_OPS UTIL_GetCallGraphOps();

// Registers the core module as the highlighter's source of the maximum mnemonic length.
void UTIL_RegisterHighlightHost();
