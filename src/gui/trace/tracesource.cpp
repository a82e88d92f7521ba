/*
 * Combines the trace source setting with the device's capability flags to choose the texts of an
 * empty trace window; both are read afresh on each call.
 */
#include "gui/trace/tracesource.h"

#include "device/device.h"
#include "foundation/sysvars.h"

namespace {

I64 _Source() { return I64(SysVars::GetValueByIndex(VAR_TRACE_SOURCE)); }

bool _IsPinsOrBuffer(I64 source) { return source == TRACE_SOURCE_PINS || source == TRACE_SOURCE_BUFFER; }

} // namespace

bool TRACE_IsSourceSupported()
{
    const I64 source = _Source();
    // Every source other than pins or buffer is checked against the SWO capability.
    const int cap = source == TRACE_SOURCE_PINS     ? HWCAP_TRACE_PINS
                    : source == TRACE_SOURCE_BUFFER ? HWCAP_TRACE_BUFFER
                                                    : HWCAP_TRACE_SWO;
    return CDevice::Instance()->GetHWCapability(cap) != 0;
}

QString TRACE_GetEmptyWindowText()
{
    const bool supported = TRACE_IsSourceSupported();
    if (_IsPinsOrBuffer(_Source()) && supported)
        return CDevice::Instance()->IsTraceEnabled() ? QStringLiteral("No data")
                                                     : QStringLiteral("Instruction trace disabled");
    if (!supported)
        return QStringLiteral("Instruction trace disabled\nConfigured trace source not supported");
    // Left for a supported source that is neither pins nor buffer.
    return QStringLiteral("Instruction trace disabled");
}

QString TRACE_GetEmptyWindowButtonText()
{
    // Empty for supported pins or buffer even while trace is disabled, because the source itself
    // needs no setup.
    return _IsPinsOrBuffer(_Source()) && TRACE_IsSourceSupported() ? QString() : QStringLiteral("Configure Trace");
}
