#include "unwinder.h"

#include "analyser.h"
#include "decoder.h"
#include "plugin_state.h"
#include "regset.h"

#include <cstdio>
#include <cstring>

namespace corearm {
namespace {

constexpr uint32_t kProloguePlaces = 64; // instructions looked at from the function start

void SetReg(CORE_LOC& loc, int32_t kind, int32_t reg, int32_t offset)
{
    loc = CORE_LOC{};
    loc.NumPieces = 1;
    loc.aPieces[0].Kind = kind;
    loc.aPieces[0].Reg = reg;
    loc.aPieces[0].Offset = offset;
}

// The caller's value of a register the function did not save: LR holds the return address; r0-r3 and r12 may
// be changed by any called function (the procedure call standard does not preserve them), so the caller's are
// gone; the others keep their value.
void SetUnsaved(CORE_LOC& loc, uint32_t r)
{
    if (r == kRegLR)
        SetReg(loc, CORE_LOC_KIND_REG, kRegLR, 0);
    else if (r <= 3 || r == 12)
        SetReg(loc, CORE_LOC_KIND_REG, CORE_LOC_REG_UNDEFINED, 0);
    else
        SetReg(loc, CORE_LOC_KIND_REG, CORE_LOC_REG_SAME_VALUE, 0);
}

bool Valid(const CORE_FRAME_REGS* cell, uint32_t reg)
{
    return reg < cell->NumRegs && cell->paState[reg] == CORE_REG_STATE_VALID;
}

int UnwindException(CORE_FRAME_REGS* cell, CORE_UNWIND_REQUEST* req, uint32_t n)
{
    uint32_t excReturn = static_cast<uint32_t>(cell->paValue[kRegPC]) | 1u;
    uint64_t sp = cell->paValue[kRegSP];
    bool haveSP = Valid(cell, kRegSP);
    if (excReturn & 0x4) {
        // The interrupted code ran on the process stack.
        uint64_t psp = 0;
        if (!ReadRegNum(kRegPSP, psp))
            return -1;
        sp = psp;
        req->NewSP = psp;
        req->NewStack = 1;
    } else if (!haveSP) {
        return -1;
    }
    bool extended = (excReturn & 0x10) == 0; // FPU state stacked too
    uint32_t size = extended ? 0x68 : 0x20;
    uint64_t xpsr = 0;
    if (!ReadValue(sp + 0x1C, 4, xpsr))
        return -1;
    if (xpsr & (1u << 9))
        size += 4; // the core aligned the stack to 8 bytes
    int32_t total = static_cast<int32_t>(size);
    SetReg(req->paSaveLoc[kRegSP], CORE_LOC_KIND_REG_OFFSET, kRegSP, total);
    static const uint32_t kStacked[] = {0, 1, 2, 3, 12, kRegLR, kRegPC};
    for (uint32_t i = 0; i < sizeof kStacked / sizeof kStacked[0]; ++i)
        SetReg(req->paSaveLoc[kStacked[i]], CORE_LOC_KIND_CFA_MEM, 0, static_cast<int32_t>(i * 4) - total);
    for (uint32_t r = 4; r <= 11; ++r)
        SetReg(req->paSaveLoc[r], CORE_LOC_KIND_REG, CORE_LOC_REG_SAME_VALUE, 0);
    (void)n;
    req->RetAddrReg = kRegPC;
    return 0;
}

unsigned RegNumber(unsigned reg)
{
    if (reg >= ARM_REG_R0 && reg <= ARM_REG_R12)
        return reg - ARM_REG_R0;
    if (reg == ARM_REG_SP)
        return kRegSP;
    if (reg == ARM_REG_LR)
        return kRegLR;
    if (reg == ARM_REG_PC)
        return kRegPC;
    return 16;
}

// At a PC inside an epilogue the prologue no longer tells where the stack is. Simulating forward from
// the PC to the return, over the instructions an epilogue is made of, does: ADD SP, #n; ADD(S) Rx, #n;
// MOV SP, Rx; POP/LDM SP!; BX LR. Anything else means the PC is not in an epilogue.
bool UnwindEpilogue(CORE_FRAME_REGS* cell, CORE_UNWIND_REQUEST* req)
{
    constexpr unsigned kMaxSteps = 8;
    uint64_t value[16];
    bool known[16];
    for (unsigned r = 0; r < 16; ++r) {
        value[r] = cell->paValue[r];
        known[r] = Valid(cell, r);
    }
    const uint64_t sp0 = value[kRegSP];
    int32_t slot[16];
    for (int32_t& s : slot)
        s = 1; // not popped; else offset from the entry SP (the CFA) once known, kept as absolute for now
    uint64_t popped[16] = {};
    uint64_t addr = value[kRegPC] & ~1ull;
    for (unsigned step = 0; step < kMaxSteps; ++step) {
        Decoded d;
        if (!DecodeAt(addr, d) || d.inIT || (d.arm.cc != ARM_CC_AL && d.arm.cc != ARM_CC_INVALID))
            return false;
        const cs_arm_op* ops = d.arm.operands;
        int32_t adjust = 0;
        uint32_t mask = 0;
        if (StackListAdjust(d, adjust, mask)) {
            if (adjust <= 0 || !known[kRegSP])
                return false;
            uint64_t at = value[kRegSP];
            for (unsigned r = 0; r < 16; ++r) {
                if (mask & (1u << r)) {
                    popped[r] = at;
                    slot[r] = 0;
                    at += 4;
                }
            }
            value[kRegSP] += static_cast<uint32_t>(adjust);
            if (mask & (1u << kRegPC)) {
                // Return: the CFA is the SP after the pop.
                uint64_t cfa = value[kRegSP];
                SetReg(req->paSaveLoc[kRegSP], CORE_LOC_KIND_REG_OFFSET, kRegSP, static_cast<int32_t>(cfa - sp0));
                for (unsigned r = 0; r < 16; ++r) {
                    if (r == kRegSP)
                        continue;
                    if (slot[r] == 0)
                        SetReg(req->paSaveLoc[r], CORE_LOC_KIND_CFA_MEM, 0, static_cast<int32_t>(popped[r] - cfa));
                    else
                        SetUnsaved(req->paSaveLoc[r], r);
                }
                // A return, not an exception's: the popped return address is the caller's LR, as the
                // prologue's push of LR makes it (the PC names the return only for an interrupted caller).
                if (slot[kRegLR] != 0)
                    req->paSaveLoc[kRegLR] = req->paSaveLoc[kRegPC];
                req->RetAddrReg = kRegLR;
                return true;
            }
        } else if (d.id == ARM_INS_BX && d.arm.op_count == 1 && ops[0].type == ARM_OP_REG && ops[0].reg == ARM_REG_LR) {
            if (!known[kRegSP])
                return false;
            uint64_t cfa = value[kRegSP];
            SetReg(req->paSaveLoc[kRegSP], CORE_LOC_KIND_REG_OFFSET, kRegSP, static_cast<int32_t>(cfa - sp0));
            for (unsigned r = 0; r < 16; ++r) {
                if (r == kRegSP)
                    continue;
                if (slot[r] == 0)
                    SetReg(req->paSaveLoc[r], CORE_LOC_KIND_CFA_MEM, 0, static_cast<int32_t>(popped[r] - cfa));
                else
                    SetUnsaved(req->paSaveLoc[r], r);
            }
            req->paSaveLoc[kRegPC] = req->paSaveLoc[kRegLR];
            req->RetAddrReg = kRegLR;
            return true;
        } else if ((d.id == ARM_INS_ADD || d.id == ARM_INS_ADDW) && d.arm.op_count >= 2 && ops[0].type == ARM_OP_REG &&
                   ops[d.arm.op_count - 1].type == ARM_OP_IMM &&
                   (d.arm.op_count == 2 || (ops[1].type == ARM_OP_REG && ops[1].reg == ops[0].reg))) {
            // ADD SP, #n or ADD(S) Rx, #n (the frame pointer about to become the SP).
            unsigned r = RegNumber(ops[0].reg);
            if (r >= 15 || !known[r])
                return false;
            value[r] += static_cast<uint32_t>(ops[d.arm.op_count - 1].imm);
        } else if (d.id == ARM_INS_MOV && d.arm.op_count == 2 && ops[0].type == ARM_OP_REG &&
                   ops[0].reg == ARM_REG_SP && ops[1].type == ARM_OP_REG) {
            unsigned r = RegNumber(ops[1].reg);
            if (r >= 15 || !known[r])
                return false;
            value[kRegSP] = value[r];
            known[kRegSP] = true;
        } else {
            return false;
        }
        addr += d.len;
    }
    return false;
}

int UnwindFunction(CORE_FRAME_REGS* cell, CORE_UNWIND_REQUEST* req)
{
    if (Valid(cell, kRegSP) && UnwindEpilogue(cell, req))
        return 0;
    uint64_t pc = cell->paValue[kRegPC] & ~1ull;
    uint64_t start = cell->FuncStart & ~1ull;
    if (!start || start > pc || !Valid(cell, kRegSP))
        return -1;
    int32_t spOff = 0; // SP relative to the CFA (the SP at entry)
    int32_t saved[16];
    for (int32_t& s : saved)
        s = 1; // 1 = not saved (offsets are multiples of 4 and <= 0)
    uint64_t addr = start;
    for (uint32_t i = 0; i < kProloguePlaces && addr < pc; ++i) {
        Decoded d;
        if (!DecodeAt(addr, d))
            break;
        CORE_INST_INFO info;
        Analyse(d, info);
        if (info.Flags & (CORE_INST_FLAG_NO_FALLTHROUGH | CORE_INST_FLAG_CALL))
            break; // the prologue ends at the first call or unconditional transfer (a shrink-wrapped prologue
                   // may follow a conditional branch)
        int32_t adjust = 0;
        uint32_t mask = 0;
        if (StackListAdjust(d, adjust, mask)) {
            if (adjust > 0)
                break; // a pop: the epilogue of an early exit
            spOff += adjust;
            int32_t slot = spOff;
            for (uint32_t r = 0; r < 16; ++r) {
                if (mask & (1u << r)) {
                    if (saved[r] == 1)
                        saved[r] = slot;
                    slot += 4;
                }
            }
        } else if (info.StackAdjust < 0) {
            // SUB SP or STR Rt, [SP, #-n]!
            spOff += info.StackAdjust;
            if ((d.id == ARM_INS_STR) && d.arm.op_count > 0 && d.arm.operands[0].type == ARM_OP_REG) {
                unsigned reg = d.arm.operands[0].reg;
                int r = reg == ARM_REG_LR ? 14 : (reg >= ARM_REG_R0 && reg <= ARM_REG_R12) ? int(reg - ARM_REG_R0) : -1;
                if (r >= 0 && saved[r] == 1)
                    saved[r] = spOff;
            }
        } else if (info.StackAdjust > 0) {
            break;
        }
        addr += d.len;
    }
    SetReg(req->paSaveLoc[kRegSP], CORE_LOC_KIND_REG_OFFSET, kRegSP, -spOff);
    for (uint32_t r = 0; r < 16; ++r) {
        if (r == kRegSP || r == kRegPC)
            continue;
        if (saved[r] != 1)
            SetReg(req->paSaveLoc[r], CORE_LOC_KIND_CFA_MEM, 0, saved[r]);
        else
            SetUnsaved(req->paSaveLoc[r], r);
    }
    // The caller continues at the return address: the saved LR.
    req->paSaveLoc[kRegPC] = req->paSaveLoc[kRegLR];
    req->RetAddrReg = kRegLR;
    return 0;
}

} // namespace

int Unwind(CORE_FRAME_REGS* cell, CORE_UNWIND_REQUEST* req)
{
    if (!cell || !req || !cell->paValue || !cell->paState || !req->paSaveLoc || cell->NumRegs < 16 || req->NumRegs < 16)
        return -1;
    if (!Valid(cell, kRegPC))
        return -1;
    uint32_t n = req->NumRegs < cell->NumRegs ? req->NumRegs : cell->NumRegs;
    for (uint32_t r = 0; r < n; ++r)
        req->paSaveLoc[r] = CORE_LOC{};
    if (IsExcReturn(cell->paValue[kRegPC]))
        return UnwindException(cell, req, n);
    return UnwindFunction(cell, req);
}

int FrameText(const CORE_FRAME_REGS* cell, char* buffer, uint32_t size)
{
    if (!cell || !buffer || size == 0 || !cell->paValue || cell->NumRegs < 16)
        return -1;
    char b[96];
    uint64_t pc = cell->paValue[kRegPC];
    if (IsExcReturn(pc)) {
        std::snprintf(b, sizeof b, "<exception frame>");
    } else {
        const char* name = nullptr;
        uint64_t value = 0, end = 0;
        const auto& host = Host();
        uint64_t start = cell->FuncStart & ~1ull;
        if (start && host.pfGetSymbolName && host.pfGetSymbolName(start, &name, &value, &end) > 0 && name && *name)
            std::snprintf(b, sizeof b, "%s", name);
        else
            std::snprintf(b, sizeof b, "@ 0x%08llX", static_cast<unsigned long long>(pc & 0xFFFFFFFFull));
    }
    CopyText(buffer, size, b, std::strlen(b));
    return 0;
}

} // namespace corearm
