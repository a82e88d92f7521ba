/*
 * Classifies one decoded Thumb instruction for the debugger. Analyse runs in stages: a switch on
 * the instruction id, then the stack effect, then PC-relative addresses, and last a catch-all for
 * other writes of the PC. Each stage adds to a local flag word that is stored at the end, and the
 * catch-all relies on the flow flags set before it, so the order of the stages matters.
 * StackListAdjust and PcRelativeAddress depend on the decoded instruction alone and can be called
 * separately. Nothing is kept between calls.
 */
#include "analyser.h"

#include <cstring>

namespace corearm {
namespace {

// IT carries the condition of its block but always executes itself.
bool IsConditional(const Decoded& d)
{
    // ARM_CC_INVALID means that no condition was decoded, and counts as unconditional just like
    // AL.
    return d.id != ARM_INS_IT && d.arm.cc != ARM_CC_AL && d.arm.cc != ARM_CC_INVALID;
}

// The library's register ids do not follow the architectural order (SP, LR and PC lie apart from
// R0 to R12), so a switch is used instead of a subtraction. Callers must test for -1 before
// shifting by the result.
int CoreRegNumber(unsigned reg)
{
    switch (reg) {
    case ARM_REG_R0: return 0;
    case ARM_REG_R1: return 1;
    case ARM_REG_R2: return 2;
    case ARM_REG_R3: return 3;
    case ARM_REG_R4: return 4;
    case ARM_REG_R5: return 5;
    case ARM_REG_R6: return 6;
    case ARM_REG_R7: return 7;
    case ARM_REG_R8: return 8;
    case ARM_REG_R9: return 9;
    case ARM_REG_R10: return 10;
    case ARM_REG_R11: return 11;
    case ARM_REG_R12: return 12;
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    default: return -1;
    }
}

// Bytes of a VFP register operand (S = 4, D = 8).
uint32_t VfpRegBytes(unsigned reg)
{
    // The range tests rely on the D and the S registers each having consecutive ids. Zero tells
    // StackListAdjust that this is no VFP register.
    if (reg >= ARM_REG_D0 && reg <= ARM_REG_D31)
        return 8;
    if (reg >= ARM_REG_S0 && reg <= ARM_REG_S31)
        return 4;
    return 0;
}

// `first` skips leading operands that are not part of the list, such as the base register of LDM.
bool ListHasPC(const Decoded& d, uint8_t first)
{
    for (uint8_t i = first; i < d.arm.op_count; ++i)
        if (d.arm.operands[i].type == ARM_OP_REG && d.arm.operands[i].reg == ARM_REG_PC)
            return true;
    return false;
}

} // namespace

// PUSH {R4, LR} gives adjust -8 and mask 0x4010. VFP registers count towards the bytes but not the
// mask: VPOP {D8, D9} gives +16 and mask 0. Both outputs are zeroed even when the result is false.
bool StackListAdjust(const Decoded& d, int32_t& adjust, uint32_t& mask)
{
    adjust = 0;
    mask = 0;
    uint8_t first = 0;
    int sign = 0;
    switch (d.id) {
    case ARM_INS_PUSH: sign = -1; break;
    case ARM_INS_POP: sign = 1; break;
    case ARM_INS_VPUSH: sign = -1; break;
    case ARM_INS_VPOP: sign = 1; break;
    case ARM_INS_STMDB:
    case ARM_INS_LDM:
    case ARM_INS_VSTMDB:
    case ARM_INS_VLDMIA:
        // Without writeback SP keeps its value, so such a transfer is no stack adjustment even
        // with SP as its base.
        if (d.arm.op_count < 2 || d.arm.operands[0].type != ARM_OP_REG || d.arm.operands[0].reg != ARM_REG_SP ||
            !d.arm.writeback)
            return false;
        sign = (d.id == ARM_INS_STMDB || d.id == ARM_INS_VSTMDB) ? -1 : 1;
        // Operand 0 is the base. Counted as a list member, SP would add 4 bytes and set bit 13.
        first = 1;
        break;
    default: return false;
    }
    uint32_t bytes = 0;
    for (uint8_t i = first; i < d.arm.op_count; ++i) {
        const cs_arm_op& op = d.arm.operands[i];
        if (op.type != ARM_OP_REG)
            continue;
        uint32_t vfp = VfpRegBytes(op.reg);
        if (vfp) {
            bytes += vfp;
            continue;
        }
        int n = CoreRegNumber(op.reg);
        if (n >= 0) {
            mask |= 1u << n;
            bytes += 4;
        }
    }
    adjust = sign * static_cast<int32_t>(bytes);
    return true;
}

bool PcRelativeAddress(const Decoded& d, uint32_t& addr)
{
    // In Thumb state the PC reads as the instruction's address plus 4, and literal addressing
    // rounds that down to a word: at 0x1002 the base is 0x1004, the same as at 0x1000.
    uint32_t base = (d.addr + 4) & ~3u;
    if (d.id == ARM_INS_ADR) {
        for (uint8_t i = 0; i < d.arm.op_count; ++i)
            if (d.arm.operands[i].type == ARM_OP_IMM) {
                // Unsigned arithmetic wraps, so a negative immediate steps back from the base.
                addr = base + static_cast<uint32_t>(d.arm.operands[i].imm);
                return true;
            }
        return false;
    }
    for (uint8_t i = 0; i < d.arm.op_count; ++i) {
        const cs_arm_op& op = d.arm.operands[i];
        // An index register makes the address depend on run-time values, which rules out TBB [PC,
        // Rm].
        if (op.type == ARM_OP_MEM && op.mem.base == ARM_REG_PC && op.mem.index == ARM_REG_INVALID) {
            int32_t disp = op.mem.disp;
            // Handles both forms of a backward offset: a displacement that is already negative
            // stays, a positive one marked as subtracted is negated.
            if (op.subtracted && disp > 0)
                disp = -disp;
            addr = base + static_cast<uint32_t>(disp);
            return true;
        }
    }
    return false;
}

void Analyse(const Decoded& d, CORE_INST_INFO& info)
{
    info = CORE_INST_INFO{};
    info.InstSet = CORE_INST_SET_THUMB;
    info.Len = static_cast<int32_t>(d.len);
    // With length 0 the caller gets a cleared record that holds just the instruction set.
    if (d.len == 0)
        return;
    uint32_t flags = 0;
    bool cond = IsConditional(d);
    if (cond)
        flags |= CORE_INST_FLAG_CONDITIONAL;
    if (d.id == ARM_INS_IT)
        flags |= CORE_INST_FLAG_IT;
    if (d.inIT)
        flags |= CORE_INST_FLAG_IT_BLOCK;

    // Shared ending of the branch cases. Calls use it too, so an unconditional BL carries both
    // CALL and NO_FALLTHROUGH. Without a known target, Dest stays 0 and both target flags stay
    // off.
    auto transfer = [&](bool hasTarget, int64_t target) {
        if (hasTarget) {
            info.Dest = static_cast<uint32_t>(target);
            flags |= CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_DEST_VALID;
        }
        if (cond)
            flags |= CORE_INST_FLAG_MAY_BRANCH;
        else
            flags |= CORE_INST_FLAG_NO_FALLTHROUGH;
    };

    const cs_arm_op* ops = d.arm.operands;
    switch (d.id) {
    case ARM_INS_B:
        // Both arguments are evaluated before the call, so the second needs its own operand count
        // test.
        transfer(d.arm.op_count > 0 && ops[0].type == ARM_OP_IMM, d.arm.op_count > 0 ? ops[0].imm : 0);
        break;
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
        // The condition is a register test and not part of arm.cc, so `cond` does not show it and
        // the flags are set by hand. The target is operand 1, after the register.
        flags |= CORE_INST_FLAG_CONDITIONAL | CORE_INST_FLAG_MAY_BRANCH;
        if (d.arm.op_count > 1 && ops[1].type == ARM_OP_IMM) {
            info.Dest = static_cast<uint32_t>(ops[1].imm);
            flags |= CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_DEST_VALID;
        }
        break;
    case ARM_INS_BL:
        flags |= CORE_INST_FLAG_CALL;
        transfer(d.arm.op_count > 0 && ops[0].type == ARM_OP_IMM, d.arm.op_count > 0 ? ops[0].imm : 0);
        break;
    case ARM_INS_BLX:
        flags |= CORE_INST_FLAG_CALL;
        // BLX with an immediate would switch to ARM state, which an M-profile core cannot do.
        if (d.arm.op_count > 0 && ops[0].type == ARM_OP_IMM) {
            // The address is recorded, but DEST_VALID stays off because execution cannot continue
            // there.
            info.Dest = static_cast<uint32_t>(ops[0].imm);
            flags |= CORE_INST_FLAG_HAS_TARGET;
            flags |= cond ? CORE_INST_FLAG_MAY_BRANCH : CORE_INST_FLAG_NO_FALLTHROUGH;
        } else {
            transfer(false, 0);
        }
        break;
    case ARM_INS_BX:
    case ARM_INS_BXJ:
        // Only LR marks a return; BX through another register is a plain indirect jump.
        if (d.arm.op_count > 0 && ops[0].type == ARM_OP_REG && ops[0].reg == ARM_REG_LR)
            flags |= CORE_INST_FLAG_RETURN;
        transfer(false, 0);
        break;
    case ARM_INS_TBB:
    case ARM_INS_TBH: transfer(false, 0); break;
    // DecodeV8MExtra fills in the operand text but no operand records, hence the string
    // comparison.
    case kInsBXNS:
        // Return to the non-secure state.
        if (std::strcmp(d.ops, "lr") == 0)
            flags |= CORE_INST_FLAG_RETURN;
        transfer(false, 0);
        break;
    case kInsBLXNS:
        flags |= CORE_INST_FLAG_CALL;
        transfer(false, 0);
        break;
    case ARM_INS_BKPT: flags |= CORE_INST_FLAG_STEP_OVER; break;
    case ARM_INS_SVC:
    case ARM_INS_UDF: flags |= CORE_INST_FLAG_EXCEPTION; break;
    case ARM_INS_NOP: flags |= CORE_INST_FLAG_NOP; break;
    case ARM_INS_MOV:
        // MOV R8, R8 is the fill of cores without a NOP encoding.
        if (d.len == 2 && d.arm.op_count == 2 && ops[0].type == ARM_OP_REG && ops[1].type == ARM_OP_REG &&
            ops[0].reg == ops[1].reg && !d.arm.update_flags)
            flags |= CORE_INST_FLAG_NOP;
        break;
    default: break;
    }

    // Stack adjustment.
    int32_t adjust = 0;
    uint32_t mask = 0;
    if (StackListAdjust(d, adjust, mask)) {
        info.StackAdjust = adjust;
        // POP {R4, PC} gives adjust 8 and mask 0x8010: loading the PC from the stack is a return.
        // The flow flag set here also keeps the catch-all below from handling it again.
        if (adjust > 0 && (mask & (1u << 15))) {
            flags |= CORE_INST_FLAG_RETURN;
            flags |= cond ? CORE_INST_FLAG_MAY_BRANCH : CORE_INST_FLAG_NO_FALLTHROUGH;
        }
    } else if ((d.id == ARM_INS_SUB || d.id == ARM_INS_ADD || d.id == ARM_INS_SUBW || d.id == ARM_INS_ADDW) &&
               d.arm.op_count >= 2 && ops[0].type == ARM_OP_REG && ops[0].reg == ARM_REG_SP) {
        const cs_arm_op& last = ops[d.arm.op_count - 1];
        // With two operands SP is the implied source. ADD SP, R7, #8 is left out, because its
        // effect on SP depends on R7.
        bool fromSP = d.arm.op_count == 2 || (ops[1].type == ARM_OP_REG && ops[1].reg == ARM_REG_SP);
        if (fromSP && last.type == ARM_OP_IMM) {
            int32_t imm = static_cast<int32_t>(last.imm);
            info.StackAdjust = (d.id == ARM_INS_SUB || d.id == ARM_INS_SUBW) ? -imm : imm;
        }
    } else if ((d.id == ARM_INS_STR || d.id == ARM_INS_LDR || d.id == ARM_INS_VSTR || d.id == ARM_INS_VLDR) &&
               d.arm.writeback) {
        // STR Rt, [SP, #-n]! and LDR Rt, [SP], #n
        for (uint8_t i = 0; i < d.arm.op_count; ++i) {
            const cs_arm_op& op = ops[i];
            if (op.type == ARM_OP_MEM && op.mem.base == ARM_REG_SP) {
                int32_t disp = op.mem.disp;
                if (op.subtracted && disp > 0)
                    disp = -disp;
                // A non-zero displacement is the pre-indexed form, as in STR R0, [SP, #-4]! with
                // -4. With zero, the step is taken from the operand that follows: LDR PC, [SP], #4
                // gives +4.
                if (disp != 0) {
                    info.StackAdjust = disp;
                } else if (i + 1 < d.arm.op_count && ops[i + 1].type == ARM_OP_IMM) {
                    int32_t post = static_cast<int32_t>(ops[i + 1].imm);
                    if (ops[i + 1].subtracted && post > 0)
                        post = -post;
                    info.StackAdjust = post;
                }
                if (d.id == ARM_INS_LDR && ops[0].type == ARM_OP_REG && ops[0].reg == ARM_REG_PC) {
                    flags |= CORE_INST_FLAG_RETURN;
                    flags |= cond ? CORE_INST_FLAG_MAY_BRANCH : CORE_INST_FLAG_NO_FALLTHROUGH;
                }
            }
        }
    }

    // PC-relative loads and ADR.
    uint32_t lit = 0;
    if (PcRelativeAddress(d, lit)) {
        info.Dest = lit;
        // ADR computes an address without reading memory, so it gets Dest but not LITERAL.
        if (d.id != ARM_INS_ADR) {
            flags |= CORE_INST_FLAG_LITERAL;
            // For LDR PC, [PC, #n], Dest is the address of the word holding the target, not the
            // target, so HAS_TARGET stays off.
            if (d.arm.op_count > 0 && ops[0].type == ARM_OP_REG && ops[0].reg == ARM_REG_PC)
                flags |= cond ? CORE_INST_FLAG_MAY_BRANCH : CORE_INST_FLAG_NO_FALLTHROUGH;
        }
    } else if (d.writesPC && !(flags & (CORE_INST_FLAG_NO_FALLTHROUGH | CORE_INST_FLAG_MAY_BRANCH)) &&
               d.id != ARM_INS_BL && d.id != ARM_INS_BLX) {
        // Any other write of the PC (MOV PC, ADD PC, LDR PC, LDM ... PC).
        if (d.id == ARM_INS_LDM && ListHasPC(d, 1))
            flags |= CORE_INST_FLAG_RETURN;
        // Reached by PC writes that no earlier stage gave a flow flag, for example LDM R7!, {R4,
        // PC}.
        flags |= cond ? CORE_INST_FLAG_MAY_BRANCH : CORE_INST_FLAG_NO_FALLTHROUGH;
    }
    info.Flags = flags;
}

} // namespace corearm
