// The Cortex-M register set: register numbers of the debug information (DWARF for ARM), their names, the
// map to the probe library's register indexes, the static core information and register texts.
#pragma once

#include "core_plugin_api.h"
#include "plugin_state.h"

#include <cstdint>

namespace corearm {

// Register numbers: 0-15 core registers (DWARF), 16-23 system registers (the plugin's own, in the range
// DWARF leaves unused), 64-95 S0-S31 (DWARF).
enum RegNum : uint32_t
{
    kRegSP = 13,
    kRegLR = 14,
    kRegPC = 15,
    kRegXPSR = 16,
    kRegMSP = 17,
    kRegPSP = 18,
    kRegPRIMASK = 19,
    kRegBASEPRI = 20,
    kRegFAULTMASK = 21,
    kRegCONTROL = 22,
    kRegFPSCR = 23,
    kRegS0 = 64,
    kNumRegs = 96,
};

// Name of a register number ("R0", "SP", "XPSR", "S5"); null when the number names none on this core.
const char* RegName(uint32_t num, const CoreConfig& config);

// The probe library's register index of a register number, -1 when none.
int MapReg(uint32_t num);

void FillStaticInfo(CORE_STATIC_INFO& info, const CoreConfig& config);

// Texts.
int CoreText(uint32_t coreId, char* buffer, uint32_t size);
int ModeText(uint32_t mode, char* buffer, uint32_t size);
// File name of the CPU register set description of the core.
const char* CpuRegFile(const CoreConfig& config);

// Register access through the probe library loaded in this process.
bool ProbeReadReg(uint32_t index, uint64_t& value);
// Several registers in one exchange where the probe library offers it; status 0 = read. True when all were.
bool ProbeReadRegs(uint32_t count, const uint32_t* indexes, uint64_t* values, uint8_t* status);
bool ProbeWriteReg(uint32_t index, uint64_t value);
// Reads a register by register number.
bool ReadRegNum(uint32_t num, uint64_t& value);
bool WriteRegNum(uint32_t num, uint64_t value);

} // namespace corearm
