/*
 * Walks a call stack by repeated calls of the unwind entry. Each round of WalkStack packs the
 * current register values and their states into a cell, records a frame, and lets the plugin fill
 * in the save locations. From these it computes the caller's registers, reading stack memory
 * through ReadWord, and they become the input of the next round. FunctionStart supplies the
 * function address each cell carries.
 */
#include "unwind_walk.h"

#include "plugin_host.h"

namespace cptest {
namespace {

bool ReadWord(uint64_t addr, uint32_t& value)
{
    uint8_t b[4];
    if (TestHostTable().pfReadMem(addr, 4, b) != 0)
        return false;
    const ElfImage* image = TestMemory::Instance().image;
    bool big = image && image->BigEndian();
    // The top byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by
    // 24 would not fit a signed int. Without an image the word is read as little endian.
    value = big ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                : b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    return true;
}

// Start of the function that holds pc, 0 when none (what the debugger puts into the cell's header).
uint32_t FunctionStart(const ElfImage& image, uint32_t pc)
{
    for (const ElfSymbol& s : image.Symbols())
        if (s.type == 2 && pc >= (s.value & ~1u) && pc < (s.value & ~1u) + s.size)
            return s.value & ~1u;
    return 0;
}

} // namespace

std::vector<WalkFrame> WalkStack(const CORE_PLUGIN_API& api, const ElfImage& image, const uint32_t (&regs)[16],
                                 unsigned limit)
{
    std::vector<WalkFrame> frames;
    uint64_t values[16];
    uint8_t states[16];
    CORE_LOC locs[16];
    for (int i = 0; i < 16; ++i) {
        values[i] = regs[i];
        states[i] = CORE_REG_STATE_VALID;
    }
    for (unsigned n = 0; n < limit; ++n) {
        uint32_t pc = static_cast<uint32_t>(values[15]) & ~1u;
        CORE_FRAME_REGS cell{};
        cell.FuncStart = FunctionStart(image, pc);
        cell.FuncEnd = 0;
        cell.NumRegs = 16;
        cell.RegSize = 8;
        cell.paValue = values;
        cell.paState = states;
        cell.paSaveLoc = locs;
        CORE_UNWIND_REQUEST req{};
        req.NumRegs = 16;
        req.NewSP = ~0ull;
        req.NewPC = ~0ull;
        req.paSaveLoc = locs;
        uint32_t known = 0;
        for (int r = 0; r < 16; ++r)
            known |= states[r] == CORE_REG_STATE_VALID ? 1u << r : 0u;
        // Recorded before the unwind call, so the frame at which unwinding stops is still in the
        // result.
        frames.push_back({pc, static_cast<uint32_t>(values[13]), false, false, known});
        if (api.pfUnwind(&cell, &req) != 0)
            break;
        if (req.NewSP != ~0ull) {
            // Must precede the CFA computation below, whose rule may be based on r13.
            values[13] = req.NewSP;
            frames.back().sp = static_cast<uint32_t>(req.NewSP);
        }
        frames.back().newStack = req.NewStack != 0;
        frames.back().exception = req.RetAddrReg == 15;
        const CORE_LOC& cfaRule = locs[13];
        if (cfaRule.NumPieces != 1 || cfaRule.aPieces[0].Kind != CORE_LOC_KIND_REG_OFFSET)
            break;
        // With r13 = 0x20000FE0 and offset 32 the CFA is 0x20001000; a register saved at CFA
        // offset -4 is then read from 0x20000FFC.
        uint64_t cfa = values[cfaRule.aPieces[0].Reg] + static_cast<int64_t>(cfaRule.aPieces[0].Offset);
        // Collected apart from values, because later rules still refer to the callee's registers.
        uint64_t next[16];
        uint8_t nextState[16];
        for (int r = 0; r < 16; ++r) {
            const CORE_LOC& l = locs[r];
            next[r] = 0;
            nextState[r] = CORE_REG_STATE_UNKNOWN;
            if (l.NumPieces != 1)
                continue;
            const CORE_LOC_PIECE& p = l.aPieces[0];
            uint32_t w = 0;
            if (p.Kind == CORE_LOC_KIND_CFA_MEM && ReadWord(cfa + p.Offset, w)) {
                next[r] = w;
                nextState[r] = CORE_REG_STATE_VALID;
            } else if (p.Kind == CORE_LOC_KIND_REG && p.Reg == CORE_LOC_REG_SAME_VALUE) {
                next[r] = values[r];
                nextState[r] = states[r];
            } else if (p.Kind == CORE_LOC_KIND_REG && p.Reg >= 0 && p.Reg < 16) {
                next[r] = values[p.Reg];
                nextState[r] = states[p.Reg];
            } else if (p.Kind == CORE_LOC_KIND_REG_OFFSET && p.Reg >= 0 && p.Reg < 16) {
                next[r] = values[p.Reg] + static_cast<int64_t>(p.Offset);
                nextState[r] = states[p.Reg];
            }
        }
        if (req.RetAddrReg < 0 || req.RetAddrReg >= 16 || nextState[req.RetAddrReg] != CORE_REG_STATE_VALID)
            break;
        next[15] = next[req.RetAddrReg];
        nextState[15] = CORE_REG_STATE_VALID;
        // The caller's stack pointer is the CFA itself, replacing whatever the loop stored for
        // r13.
        next[13] = cfa;
        nextState[13] = CORE_REG_STATE_VALID;
        uint32_t caller = static_cast<uint32_t>(next[15]) & ~1u;
        // Recursion can repeat the pc, so only an unchanged stack pointer along with it counts as
        // standing still.
        if (caller == 0 || (caller == pc && next[13] == values[13]))
            break; // end of the chain, or no progress
        for (int r = 0; r < 16; ++r) {
            values[r] = next[r];
            states[r] = nextState[r];
        }
    }
    return frames;
}

} // namespace cptest
