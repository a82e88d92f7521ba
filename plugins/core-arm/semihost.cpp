#include "semihost.h"

#include "core_plugin_api.h"
#include "plugin_state.h"
#include "regset.h"

namespace corearm {

int HandleSemihosting(uint64_t pc, uint64_t* operation, uint64_t* param)
{
    if (!operation || !param || (pc & 1))
        return CORE_SH_NONE;
    uint8_t b[2];
    if (!ReadMem(pc, b, 2))
        return CORE_SH_NONE;
    // Thumb instructions are little-endian also on big-endian (BE8) cores.
    uint16_t hw = static_cast<uint16_t>(b[0] | (b[1] << 8));
    if (hw != kBkptSemihosting)
        return CORE_SH_NONE;
    uint64_t r0 = 0, r1 = 0;
    if (!ReadRegNum(0, r0) || !ReadRegNum(1, r1))
        return CORE_SH_NONE;
    *operation = r0 & 0xFFFFFFFFu;
    *param = r1 & 0xFFFFFFFFu;
    return CORE_SH_REQUEST;
}

void SemihostingDone(uint64_t result)
{
    if (result == ~0ull)
        return;
    // The PC moves past the BKPT when the debugger resumes (the instruction is flagged to be stepped over).
    WriteRegNum(0, result & 0xFFFFFFFFu);
}

} // namespace corearm
