#include "device/stackusage.h"

U32 UTIL_GetStackUsage(I32) { return 0; }
int UTIL_GetStackUsageCB(int index) { return int(UTIL_GetStackUsage(index)); }
int UTIL_GetBranchTargetCB(U32, U32*) { return -1; }
bool UTIL_IsInstAddrCB(U32) { return false; }
bool UTIL_IsCallCB(U32) { return false; }
CALLGRAPH_OPS UTIL_GetCallGraphOps()
{
    CALLGRAPH_OPS ops{};
    ops.pfGetBranchTarget = &UTIL_GetBranchTargetCB;
    ops.pfIsInstAddr = &UTIL_IsInstAddrCB;
    ops.pfIsCall = &UTIL_IsCallCB;
    ops.pfGetStackUsage = &UTIL_GetStackUsageCB;
    return ops;
}
void UTIL_RegisterHighlightHost() {}
