// Call-frame unwinding for Cortex-M: exception frames (EXC_RETURN in the PC, MSP/PSP, FPU extended
// frames) and prologue analysis. Functions that neither covers are left to the debugger's DWARF CFI.
#pragma once

#include "core_plugin_api.h"

namespace corearm {

// 0 and the save locations filled; -1 when the frame cannot be unwound here.
int Unwind(CORE_FRAME_REGS* cell, CORE_UNWIND_REQUEST* req);

// 0 and the frame's function text.
int FrameText(const CORE_FRAME_REGS* cell, char* buffer, uint32_t size);

// True for a PC value that is an EXC_RETURN code (also aligned down to the instruction alignment).
inline bool IsExcReturn(uint64_t pc) { return (pc & 0xFFFFFF00ull) == 0xFFFFFF00ull && pc <= 0xFFFFFFFFull; }

} // namespace corearm
