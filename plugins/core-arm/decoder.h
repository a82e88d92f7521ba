// Thumb decoding with capstone. One capstone handle per thread: the debugger calls the plugin from its GUI
// and device threads at once, and a handle is not safe to share.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>

namespace corearm {

// ARMv8-M instructions that capstone 4 does not know (it decodes their encodings as other instructions);
// the decoder recognises them itself on ARMv8-M cores.
enum ExtraInsn : unsigned
{
    kInsSG = 0x10000,
    kInsBXNS,
    kInsBLXNS,
    kInsTT,
    kInsVLLDM,
    kInsVLSTM,
};

struct Decoded
{
    uint32_t addr = 0;
    uint32_t len = 0;      // 2 or 4; 0 = no valid instruction
    uint8_t bytes[4] = {}; // as in memory
    unsigned id = 0;       // arm_insn
    char mnemonic[32] = {};
    char ops[160] = {};
    cs_arm arm{};      // operands and condition
    bool inIT = false; // inside an IT block (condition taken from it)
    bool writesPC = false;
    bool readsPC = false;

    // Empties it for a new decoding at `at`. The operands past arm.op_count are left as they are: nothing
    // reads them, and clearing them would cost more than the decoding (the decoder runs per shown line).
    void Clear(uint32_t at);
};

// Decodes the instruction whose bytes start at `code` (at most `size` bytes) at `addr`. `before` holds the
// up to 16 bytes that precede addr in memory (`beforeSize` of them, ending at addr) so that an IT block
// around the instruction is found. `itAllowed` is false on cores without IT (ARMv6-M).
// `regionStart` is the lowest address an IT may lie at (the start of the code region), 0 when not known.
bool DecodeThumb(uint32_t addr, const uint8_t* code, uint32_t size, const uint8_t* before, uint32_t beforeSize,
                 bool itAllowed, Decoded& out, uint32_t regionStart = 0);

// The ARMv8-M security and lazy FP state instructions; false for any other encoding.
bool DecodeV8MExtra(uint32_t addr, const uint8_t* code, uint32_t size, Decoded& out);

// Decodes at an address, fetching the bytes through the host. The result is the calling thread's own and
// stays valid until its next decoding; null when there is no valid instruction.
const Decoded* DecodeAt(uint64_t addr);
// The same, copied.
bool DecodeAt(uint64_t addr, Decoded& out);

// Length of the Thumb instruction that starts with this halfword.
inline uint32_t ThumbLength(uint16_t first) { return (first >> 11) >= 0x1D ? 4 : 2; }

} // namespace corearm
