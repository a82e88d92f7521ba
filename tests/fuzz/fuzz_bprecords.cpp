// A line of any content read by the three record readers: the record each reads writes a line that reads
// back to the same record, field by field, as a save and a load of the user file would.
#include "gui/breakpoints/bprecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The location counts as its text: an address of all ones and an unresolved source location are both no
// location, and neither is written.
bool SameBreakpoint(const CBreakpoint& a, const CBreakpoint& b)
{
    return BPREC_GetLocationText(a) == BPREC_GetLocationText(b) && a.PermittedType == b.PermittedType &&
           a.State == b.State && a.Condition.Expr == b.Condition.Expr &&
           a.Condition.TriggerOnChange == b.Condition.TriggerOnChange && a.Condition.Task == b.Condition.Task &&
           a.Condition.SkipCount == b.Condition.SkipCount && a.Condition.Reload == b.Condition.Reload &&
           a.Actions.ConsoleMsg == b.Actions.ConsoleMsg && a.Actions.PopupMsg == b.Actions.PopupMsg &&
           a.Actions.ScriptFunc == b.Actions.ScriptFunc;
}

bool SameWatchpoint(const CWatchpoint& a, const CWatchpoint& b)
{
    return a.Addr == b.Addr && a.AddrMask == b.AddrMask && a.Value == b.Value && a.ValueMask == b.ValueMask &&
           a.State == b.State && a.AccessType == b.AccessType && a.AccessWidth == b.AccessWidth && a.Symbol == b.Symbol;
}

// A tracepoint's address is 32 bits: all ones is no address.
bool SameTracepoint(const TP& a, const TP& b)
{
    return U32(a.Addr) == U32(b.Addr) && a.Op == b.Op && a.State == b.State;
}

// The written line as the user file gives it back: one line of the file, read as the window reads its lines.
QString AsReadBack(const QString& written)
{
    if (written.contains(QLatin1Char('\n')) || written.contains(QLatin1Char('\r')))
        abort();
    return BPREC_UserFileLine(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const CBreakpoint bp = BPREC_ParseBreakpoint(line);
    if (!SameBreakpoint(BPREC_ParseBreakpoint(AsReadBack(BPREC_GetPropertyText(bp))), bp))
        abort();
    const CWatchpoint wp = BPREC_ParseWatchpoint(line);
    if (!SameWatchpoint(BPREC_ParseWatchpoint(AsReadBack(BPREC_GetPropertyText(wp))), wp))
        abort();
    BPREC_GetDescription(wp);
    const TP tp = BPREC_ParseTracepoint(line);
    if (!SameTracepoint(BPREC_ParseTracepoint(AsReadBack(BPREC_GetPropertyText(tp))), tp))
        abort();
    return 0;
}
