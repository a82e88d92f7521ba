// Own stack usage of a function: the deepest running total of the stack-pointer changes of its
// instructions in address order, as the core support reports them. Also the call graph's callbacks over
// the core module's instruction cache.
#include "device/stackusage.h"

#include "device/coremodule.h"
#include "symbols/symstate.h"

#include <algorithm>

namespace {

// The symbol's address range, read under the symbol model's lock; false when there is no such symbol.
bool GetFuncRange(I32 index, U32* start, U32* end)
{
    CSymQueryLock lock;
    ELF_CTX* ctx = lock.Held() ? ELF_GetLoadedContext() : nullptr;
    if (!ctx || index < 0 || U32(index) >= ctx->NumSyms)
        return false;
    const ELF_SYM_HANDLE handle = ELF_GetElfSymHandle(ctx, index);
    if (!handle)
        return false;
    *start = ELF_GetElfSymValue(handle);
    const U64 end64 = U64(*start) + ELF_GetSymSize(handle);
    *end = end64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : U32(end64);
    return true;
}

// The instruction's record: from the cache, else from the plugin's analysis.
bool GetInstRecord(U32 addr, U32 align, CORE_INST_INFO* info)
{
    if (Core::GetCachedInstInfo(info, addr) == 0 && info->Len > 0)
        return true;
    const CORE_PLUGIN_API* api = Core::API();
    if (!api || !api->pfAnalyzeInst)
        return false;
    *info = CORE_INST_INFO{};
    return api->pfAnalyzeInst(addr, info, align) == 0 && info->Len > 0;
}

class CCoreHighlightHost : public IHighlightHost
{
public:
    U32 GetMaxMnemonicLength() override { return Core::GetStaticInfo().MaxMnemonicLen; }
};

} // namespace

U32 UTIL_GetStackUsage(I32 index)
{
    U32 start = 0, end = 0;
    if (!GetFuncRange(index, &start, &end))
        return 0;
    // The core module is asked outside the symbol lock: the plugin may call back into the host.
    U32 align = Core::GetStaticInfo().InstAlign;
    if (align == 0)
        align = 1;
    if (start != 0xFFFFFFFFu)
        start -= start % align;
    I64 running = 0, deepest = 0;
    for (U32 a = start; a < end; a += align) {
        if (Core::IsInstAddr(a)) {
            CORE_INST_INFO info{};
            if (GetInstRecord(a, align, &info) && info.StackAdjust != 0) {
                running -= info.StackAdjust;
                deepest = std::max(deepest, running);
            }
        }
        if (a > 0xFFFFFFFFu - align)
            break;
    }
    return U32(std::min<I64>(deepest, 0xFFFFFFFFll));
}

int UTIL_GetStackUsageCB(int index)
{
    const U32 usage = UTIL_GetStackUsage(index);
    return usage > 0x7FFFFFFFu ? 0x7FFFFFFF : int(usage);
}

int UTIL_GetBranchTargetCB(U32 addr, U32* target)
{
    CORE_INST_INFO info{};
    // The destination bit alone: conditional branches and calls with a known target count too.
    if (Core::GetCachedInstInfo(&info, addr) != 0 || !(info.Flags & CORE_INST_FLAG_DEST_VALID))
        return -1;
    if (target)
        *target = U32(info.Dest);
    return 0;
}

bool UTIL_IsInstAddrCB(U32 addr) { return Core::IsInstAddr(addr); }

bool UTIL_IsCallCB(U32 addr)
{
    CORE_INST_INFO info{};
    return Core::GetCachedInstInfo(&info, addr) == 0 && (info.Flags & CORE_INST_FLAG_CALL);
}

CALLGRAPH_OPS UTIL_GetCallGraphOps()
{
    CALLGRAPH_OPS ops{};
    ops.pfGetBranchTarget = &UTIL_GetBranchTargetCB;
    ops.pfIsInstAddr = &UTIL_IsInstAddrCB;
    ops.pfIsCall = &UTIL_IsCallCB;
    ops.pfGetStackUsage = &UTIL_GetStackUsageCB;
    return ops;
}

void UTIL_RegisterHighlightHost()
{
    static CCoreHighlightHost host;
    TextUtil::SetHighlightHost(&host);
}
