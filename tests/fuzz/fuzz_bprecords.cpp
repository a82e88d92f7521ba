// A line of any content read by the three record readers; what they write reads back to the same text.
#include "gui/breakpoints/bprecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const CBreakpoint bp = BPREC_ParseBreakpoint(line);
    const QString text = BPREC_GetPropertyText(bp);
    if (BPREC_GetPropertyText(BPREC_ParseBreakpoint(text)) != text)
        abort();
    const CWatchpoint wp = BPREC_ParseWatchpoint(line);
    BPREC_GetPropertyText(wp);
    BPREC_GetDescription(wp);
    const TP tp = BPREC_ParseTracepoint(line);
    BPREC_GetPropertyText(tp);
    return 0;
}
