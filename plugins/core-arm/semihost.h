// Semihosting requests: BKPT 0xAB at the PC, the operation in R0, its parameter block in R1.
#pragma once

#include <cstdint>

namespace corearm {

// CORE_SH_NONE, or CORE_SH_REQUEST with the operation and parameter.
int HandleSemihosting(uint64_t pc, uint64_t* operation, uint64_t* param);
// Puts the result of a finished operation into R0 (all ones: cancelled, R0 stays).
void SemihostingDone(uint64_t result);

constexpr uint16_t kBkptSemihosting = 0xBEAB;

} // namespace corearm
