#include "decoder.h"

#include "plugin_state.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace corearm {
namespace {

struct Handle
{
    csh h = 0;
    cs_insn* one = nullptr; // the single decodings' instruction, allocated once
    // The handle's IT state may be set: an IT went through the iterating decoder, or a batch may have ended
    // inside an IT block.
    bool itPending = false;
    bool ok = false;
    Handle()
    {
        if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK)
            return;
        cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
        // R9..R12 by number, as the debugger's texts name them.
        cs_option(h, CS_OPT_SYNTAX, CS_OPT_SYNTAX_NOREGNAME);
        one = cs_malloc(h);
        ok = one != nullptr;
    }
    ~Handle()
    {
        if (one)
            cs_free(one, 1);
        if (h)
            cs_close(&h);
    }
};

// Instructions of one cs_disasm call. cs_disasm starts every call outside an IT block; the iterating
// decoder keeps the IT state of earlier calls, which would leak conditions into unrelated instructions.
struct Batch
{
    cs_insn* insn = nullptr;
    size_t count = 0;
    Batch(csh h, const uint8_t* code, size_t size, uint64_t addr, size_t max)
    {
        count = cs_disasm(h, code, size, addr, max, &insn);
    }
    ~Batch()
    {
        if (insn)
            cs_free(insn, count);
    }
};

Handle& ThreadHandle()
{
    thread_local Handle handle;
    return handle;
}

uint16_t Half(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Fill(const cs_insn* in, Decoded& out)
{
    out.len = in->size;
    std::memcpy(out.bytes, in->bytes, in->size > 4 ? 4 : in->size);
    out.id = in->id;
    CopyText(out.mnemonic, sizeof out.mnemonic, in->mnemonic, strnlen(in->mnemonic, sizeof in->mnemonic));
    CopyText(out.ops, sizeof out.ops, in->op_str, strnlen(in->op_str, sizeof in->op_str));
    const cs_arm& arm = in->detail->arm;
    constexpr size_t kMaxOps = sizeof arm.operands / sizeof arm.operands[0];
    const size_t ops = arm.op_count < kMaxOps ? arm.op_count : kMaxOps;
    std::memcpy(&out.arm, &arm, offsetof(cs_arm, operands) + ops * sizeof(cs_arm_op));
    out.writesPC = false;
    out.readsPC = false;
    for (uint8_t i = 0; i < in->detail->regs_write_count; ++i)
        if (in->detail->regs_write[i] == ARM_REG_PC)
            out.writesPC = true;
    for (uint8_t i = 0; i < out.arm.op_count; ++i) {
        const cs_arm_op& op = out.arm.operands[i];
        if (op.type == ARM_OP_REG && op.reg == ARM_REG_PC) {
            if (op.access & CS_AC_WRITE)
                out.writesPC = true;
            else
                out.readsPC = true;
        }
        if (op.type == ARM_OP_MEM && op.mem.base == ARM_REG_PC)
            out.readsPC = true;
    }
}

bool IsIT(uint16_t hw) { return (hw & 0xFF00) == 0xBF00 && (hw & 0x000F) != 0; }

// True when one of the `count` instructions after the IT at `it` in the window starts at `at`, by their
// lengths alone: only then can decoding from the IT land there (most candidates lie after their block).
bool InBlock(const uint8_t* window, uint32_t it, uint32_t at, unsigned count)
{
    uint32_t pos = it + 2;
    for (unsigned slot = 1; slot <= count && pos <= at; ++slot) {
        if (pos == at)
            return true;
        pos += ThumbLength(Half(window + pos));
    }
    return false;
}

// One instruction outside any IT block. The iterating decoder fills the handle's own instruction (no
// allocation per call) but keeps the IT state between calls; a batch call starts without one, so a NOP
// through it clears a state that may be left.
bool DecodeOne(Handle& hd, uint32_t addr, const uint8_t* code, uint32_t size, Decoded& out)
{
    if (hd.itPending) {
        static const uint8_t kNop[2] = {0x00, 0xBF};
        Batch reset(hd.h, kNop, sizeof kNop, 0, 1);
        hd.itPending = false;
    }
    const uint8_t* p = code;
    size_t n = size;
    uint64_t at = addr;
    if (!cs_disasm_iter(hd.h, &p, &n, &at, hd.one))
        return false;
    if (hd.one->id == ARM_INS_IT)
        hd.itPending = true;
    Fill(hd.one, out);
    return true;
}

} // namespace

void Decoded::Clear(uint32_t at)
{
    addr = at;
    len = 0;
    std::memset(bytes, 0, sizeof bytes);
    id = 0;
    mnemonic[0] = 0;
    ops[0] = 0;
    std::memset(&arm, 0, offsetof(cs_arm, operands));
    inIT = false;
    writesPC = false;
    readsPC = false;
}

// True when the halfword at `index` of the window cannot start an instruction because it is the second
// half of a 32-bit one. Runs of halfwords that look like first halves alternate; the run is followed back
// to its start.
bool SecondHalf(const uint8_t* window, uint32_t index)
{
    uint32_t run = 0;
    for (uint32_t i = index; i >= 2; i -= 2) {
        if (ThumbLength(Half(window + i - 2)) != 4)
            break;
        ++run;
    }
    return run % 2 == 1;
}

bool DecodeThumb(uint32_t addr, const uint8_t* code, uint32_t size, const uint8_t* before, uint32_t beforeSize,
                 bool itAllowed, Decoded& out, uint32_t regionStart)
{
    out.Clear(addr);
    Handle& hd = ThreadHandle();
    if (!hd.ok || size < 2)
        return false;

    if (itAllowed && before && beforeSize >= 2) {
        // An IT instruction up to 4 instructions (at most 16 bytes) back covers this one when decoding from it
        // lands exactly here within its count. The nearest candidate that does is taken.
        uint8_t window[20];
        uint32_t back = beforeSize > 16 ? 16 : beforeSize & ~1u;
        std::memcpy(window, before + (beforeSize - back), back);
        uint32_t tail = size > 4 ? 4 : size;
        std::memcpy(window + back, code, tail);
        for (uint32_t k = 2; k <= back; k += 2) {
            uint16_t hw = Half(window + back - k);
            if (!IsIT(hw) || addr - k < regionStart || SecondHalf(window, back - k))
                continue;
            unsigned count = 4 - __builtin_ctz(hw & 0xF);
            if (!InBlock(window, back - k, back, count))
                continue;
            Batch batch(hd.h, window + back - k, k + tail, addr - k, count + 1);
            hd.itPending = true;
            if (batch.count < 2 || batch.insn[0].id != ARM_INS_IT)
                continue;
            for (size_t i = 1; i < batch.count; ++i) {
                if (batch.insn[i].address == addr) {
                    Fill(&batch.insn[i], out);
                    out.inIT = true;
                    return true;
                }
                if (batch.insn[i].address > addr)
                    break;
            }
        }
    }
    return DecodeOne(hd, addr, code, size, out);
}

bool DecodeV8MExtra(uint32_t addr, const uint8_t* code, uint32_t size, Decoded& out)
{
    static const char* const kRegs[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                          "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    if (size < 2)
        return false;
    out.Clear(addr);
    out.arm.cc = ARM_CC_AL;
    uint16_t h0 = Half(code);
    auto set = [&](unsigned id, uint32_t len, const char* mnemonic, const std::string& ops) {
        out.id = id;
        out.len = len;
        std::memcpy(out.bytes, code, len);
        std::snprintf(out.mnemonic, sizeof out.mnemonic, "%s", mnemonic);
        std::snprintf(out.ops, sizeof out.ops, "%s", ops.c_str());
        return true;
    };
    if ((h0 & 0xFF87) == 0x4704) {
        out.writesPC = true;
        return set(kInsBXNS, 2, "bxns", kRegs[(h0 >> 3) & 0xF]);
    }
    if ((h0 & 0xFF87) == 0x4784) {
        out.writesPC = true;
        return set(kInsBLXNS, 2, "blxns", kRegs[(h0 >> 3) & 0xF]);
    }
    if (size < 4 || ThumbLength(h0) != 4)
        return false;
    uint16_t h1 = Half(code + 2);
    if (h0 == 0xE97F && h1 == 0xE97F)
        return set(kInsSG, 4, "sg", "");
    if ((h0 & 0xFFF0) == 0xE840 && (h1 & 0xF03F) == 0xF000) {
        static const char* const kTT[4] = {"tt", "ttt", "tta", "ttat"};
        return set(kInsTT, 4, kTT[(h1 >> 6) & 3], std::string(kRegs[(h1 >> 8) & 0xF]) + ", " + kRegs[h0 & 0xF]);
    }
    if ((h0 & 0xFFF0) == 0xEC30 && h1 == 0x0A00)
        return set(kInsVLLDM, 4, "vlldm", kRegs[h0 & 0xF]);
    if ((h0 & 0xFFF0) == 0xEC20 && h1 == 0x0A00)
        return set(kInsVLSTM, 4, "vlstm", kRegs[h0 & 0xF]);
    return false;
}

const Decoded* DecodeAt(uint64_t addr)
{
    // Analysis and texts of one address come in pairs and threes: the last decoding of this thread is kept,
    // keyed by everything the decoding depends on (the bytes are read anew every time).
    struct Last
    {
        bool valid = false;
        uint64_t addr = 0;
        uint8_t code[4] = {};
        uint8_t before[16] = {};
        uint32_t len = 0, nBefore = 0, regionStart = 0;
        bool it = false;
        bool v8m = false;
        bool ok = false;
        Decoded d;
    };
    thread_local Last last;
    if (addr & 1 || addr > 0xFFFFFFFEull)
        return nullptr;
    // The 16 bytes before the address and the instruction's up to 4 in one read where they are all readable:
    // a read through the host costs more than a short decoding's own work.
    uint8_t window[20];
    const bool whole = addr >= 16 && ReadMem(addr - 16, window, sizeof window);
    uint8_t code[4];
    if (whole)
        std::memcpy(code, window + 16, sizeof code);
    else if (!ReadMem(addr, code, 2))
        return nullptr;
    uint32_t len = ThumbLength(Half(code));
    if (!whole && len == 4 && !ReadMem(addr + 2, code + 2, 2))
        return nullptr;
    CoreConfig cfg = Config();
    const bool v8m = cfg.arch == Arch::V8MBase || cfg.arch == Arch::V8MMain;
    bool it = cfg.arch != Arch::V6M && cfg.arch != Arch::V8MBase;
    uint8_t before[16] = {};
    uint32_t nBefore = 0;
    if (it && whole) {
        std::memcpy(before, window, sizeof before);
        nBefore = 16;
    } else if (it) {
        // Largest readable stretch before the address, so that an IT at the start of readable memory counts.
        for (uint32_t n = addr >= 16 ? 16 : static_cast<uint32_t>(addr); n >= 2; n -= 2) {
            if (ReadMem(addr - n, before + (16 - n), n)) {
                nBefore = n;
                break;
            }
        }
    }
    uint32_t regionStart = 0;
    const auto& host = Host();
    // The region start matters only to an IT before the address; most addresses have none, and the host's
    // symbol look-up is the dearest part of a decoding.
    bool itBefore = false;
    for (uint32_t i = 16 - nBefore; i + 1 < 16 && !itBefore; i += 2)
        itBefore = IsIT(Half(before + i));
    if (itBefore && host.pfGetSymbolRange) {
        // An IT in the data or code region before this one does not cover it.
        const char* name = nullptr;
        uint64_t start = 0, end = 0;
        if (host.pfGetSymbolRange(addr, &name, &start, &end) == 0 && start <= addr)
            regionStart = static_cast<uint32_t>(start);
    }
    if (last.valid && last.addr == addr && last.len == len && last.nBefore == nBefore &&
        last.regionStart == regionStart && last.it == it && last.v8m == v8m && std::memcmp(last.code, code, len) == 0 &&
        std::memcmp(last.before + (16 - nBefore), before + (16 - nBefore), nBefore) == 0)
        return last.ok ? &last.d : nullptr;
    bool ok =
        (v8m && DecodeV8MExtra(static_cast<uint32_t>(addr), code, len, last.d)) ||
        DecodeThumb(static_cast<uint32_t>(addr), code, len, before + (16 - nBefore), nBefore, it, last.d, regionStart);
    last.valid = true;
    last.addr = addr;
    std::memcpy(last.code, code, len);
    std::memcpy(last.before, before, sizeof last.before);
    last.len = len;
    last.nBefore = nBefore;
    last.regionStart = regionStart;
    last.it = it;
    last.v8m = v8m;
    last.ok = ok;
    return ok ? &last.d : nullptr;
}

bool DecodeAt(uint64_t addr, Decoded& out)
{
    const Decoded* d = DecodeAt(addr);
    if (!d) {
        out = Decoded{};
        return false;
    }
    out = *d;
    return true;
}

} // namespace corearm
