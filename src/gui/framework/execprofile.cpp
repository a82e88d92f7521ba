/*
 * Holds one unowned service pointer and tests it on each forwarded call, so views can ask before a
 * service is registered and after it is gone.
 */
#include "gui/framework/execprofile.h"

namespace {
IExecProfileService* g_Service = nullptr;
}

void EXECPROF_SetService(IExecProfileService* service) { g_Service = service; }
IExecProfileService* EXECPROF_GetService() { return g_Service; }

U64 EXECPROF_GetTotalFetchCount() { return g_Service ? g_Service->GetTotalFetchCount() : 0; }
U64 EXECPROF_GetExecCount(U32 addr) { return g_Service ? g_Service->GetExecCount(addr) : 0; }
U64 EXECPROF_GetFetchCount(U32 start, U32 end) { return g_Service ? g_Service->GetFetchCount(start, end) : 0; }
U64 EXECPROF_GetNotExecCount(U32 start, U32 end) { return g_Service ? g_Service->GetNotExecCount(start, end) : 0; }
QRgb EXECPROF_GetRangeColor(U32 start, U32 end)
{
    return g_Service ? g_Service->GetRangeColor(start, end) : EXECPROF_NO_COLOR;
}
// Ranges handed over without a service are dropped, not kept, so registering one later does not
// replay them.
void EXECPROF_UpdateCodeRanges(const void* owner, const QAddrRanges& ranges)
{
    if (g_Service)
        g_Service->UpdateCodeRanges(owner, ranges);
}
