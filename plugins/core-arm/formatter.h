// Disassembly texts in the form the debugger's views and the assembler export parse:
// "MNEMONIC\tOPERANDS ; comment", upper-case mnemonics with ".W", registers R0-R12, SP, LR, PC,
// literal loads commented "[0x%08X] = value", data items "DC8"/"DC16"/"DC32"/"DC64".
#pragma once

#include "decoder.h"

#include <cstdint>
#include <string>

namespace corearm {

constexpr uint32_t kMaxMnemonicLen = 13;

// Both replace the contents of `text` (a caller's buffer kept from line to line saves an allocation each).
void FormatInst(const Decoded& d, std::string& text);
void FormatInstBytes(const Decoded& d, std::string& text);
// A data item of 1, 2, 4 or 8 bytes with its value in the data byte order; empty for another size.
std::string FormatData(uint64_t addr, const uint8_t* bytes, uint32_t size, bool bigEndian);
std::string FormatDataBytes(const uint8_t* bytes, uint32_t size, bool bigEndian);

} // namespace corearm
