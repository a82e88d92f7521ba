#pragma once
// What the code views' side bars ask of the code profile: execution counts, the profile's colour of a range
// and the tool-tip counters, and where a view hands over the code ranges it shows. The code profile lives
// above the framework; the main window registers it at start-up. Until then every answer is that of an
// empty profile (counts 0, no colour) and the views' ranges go nowhere. GUI thread only.
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include <QRgb>

// Opaque black: nothing to mark.
constexpr QRgb EXECPROF_NO_COLOR = 0xFF000000u;

class IExecProfileService
{
public:
    virtual ~IExecProfileService() = default;
    // Fetches of the whole profile; 0 while there is none.
    virtual U64 GetTotalFetchCount() = 0;
    // Fetches minus not-executed of the instruction at the address.
    virtual U64 GetExecCount(U32 addr) = 0;
    // Sums over [start, end); start == end: the single instruction at start.
    virtual U64 GetFetchCount(U32 start, U32 end) = 0;
    virtual U64 GetNotExecCount(U32 start, U32 end) = 0;
    virtual QRgb GetRangeColor(U32 start, U32 end) = 0;
    // The code ranges a view shows, under the view's key (empty: removed); their counters are read soon.
    virtual void UpdateCodeRanges(const void* owner, const QAddrRanges& ranges) = 0;
};

// Registration; null unregisters. A registered object must outlive its registration.
void EXECPROF_SetService(IExecProfileService* service);
IExecProfileService* EXECPROF_GetService();

// Calls through the registered service, with the answers of an empty profile without one.
U64 EXECPROF_GetTotalFetchCount();
U64 EXECPROF_GetExecCount(U32 addr);
U64 EXECPROF_GetFetchCount(U32 start, U32 end);
U64 EXECPROF_GetNotExecCount(U32 start, U32 end);
QRgb EXECPROF_GetRangeColor(U32 start, U32 end);
void EXECPROF_UpdateCodeRanges(const void* owner, const QAddrRanges& ranges);
