// Instruction analysis: length, destination, stack adjustment and flags of one decoded instruction.
#pragma once

#include "core_plugin_api.h"
#include "decoder.h"

namespace corearm {

void Analyse(const Decoded& d, CORE_INST_INFO& info);

// Address of the word a PC-relative load reads (or an ADR computes); false when the instruction has none.
bool PcRelativeAddress(const Decoded& d, uint32_t& addr);

// Registers pushed (negative) or popped (positive) by PUSH/POP/STMDB SP!/LDMIA SP!/VPUSH/VPOP; the list
// of core registers in `mask` (bit n = Rn).
bool StackListAdjust(const Decoded& d, int32_t& adjust, uint32_t& mask);

} // namespace corearm
