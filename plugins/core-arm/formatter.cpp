#include "formatter.h"

#include "analyser.h"
#include "plugin_state.h"

namespace corearm {
namespace {

bool IsBranchWithTarget(const Decoded& d)
{
    return d.id == ARM_INS_B || d.id == ARM_INS_BL || d.id == ARM_INS_BLX || d.id == ARM_INS_CBZ ||
           d.id == ARM_INS_CBNZ;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Upper-case hexadecimal digits of the low `digits` nibbles of v.
void AppendHex(std::string& out, uint64_t v, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char b[16];
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        b[i] = kDigits[v & 0xF];
    out.append(b, static_cast<size_t>(digits));
}

// "0x%08X" of an address (more digits when it needs them).
void AppendHex8(std::string& out, uint64_t v)
{
    int digits = 8;
    while (digits < 16 && (v >> (4 * digits)) != 0)
        ++digits;
    out += "0x";
    AppendHex(out, v, digits);
}

// Upper-cases names (registers, shifts, options) and hexadecimal digits, keeping the "0x" prefix; stops at
// `stop` (not copied) when it is given.
void AppendUpperOperands(std::string& out, const char* s, char stop = 0)
{
    for (const char* p = s; *p && *p != stop; ++p) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            out += "0x";
            ++p;
            while (IsHexDigit(p[1]))
                out += Upper(*++p);
            continue;
        }
        out += Upper(*p);
    }
}

// " ; name" of the symbol at addr: a branch's target (as objdump names it), the object a data word points at.
void AppendSymbolComment(std::string& text, uint64_t addr)
{
    const auto& host = Host();
    if (!host.pfGetSymbolName)
        return;
    const char* name = nullptr;
    uint64_t value = 0, end = 0;
    if (host.pfGetSymbolName(addr, &name, &value, &end) > 0 && name && *name)
        text += std::string(" ; ") + name;
}

} // namespace

void FormatInst(const Decoded& d, std::string& text)
{
    text.clear();
    for (const char* p = d.mnemonic; *p; ++p)
        text += Upper(*p);
    if (d.ops[0])
        text += '\t';
    const cs_arm_op* target = nullptr;
    if (IsBranchWithTarget(d)) {
        // The target as an address: "#0x1a4" becomes "0x000001A4".
        for (uint8_t i = 0; i < d.arm.op_count; ++i)
            if (d.arm.operands[i].type == ARM_OP_IMM)
                target = &d.arm.operands[i];
    }
    if (target && (d.id == ARM_INS_CBZ || d.id == ARM_INS_CBNZ)) {
        if (!d.ops[0])
            text += '\t';
        AppendUpperOperands(text, d.ops, ',');
        text += ", ";
        AppendHex8(text, static_cast<uint32_t>(target->imm));
    } else if (target) {
        if (!d.ops[0])
            text += '\t';
        AppendHex8(text, static_cast<uint32_t>(target->imm));
    } else {
        AppendUpperOperands(text, d.ops);
    }
    if (target)
        AppendSymbolComment(text, static_cast<uint32_t>(target->imm));
    uint32_t addr = 0;
    if (d.id != ARM_INS_ADR && PcRelativeAddress(d, addr)) {
        // Literal load: the address and, when it can be read, the value of the literal.
        uint32_t size = 4;
        switch (d.id) {
        case ARM_INS_LDRB:
        case ARM_INS_LDRSB: size = 1; break;
        case ARM_INS_LDRH:
        case ARM_INS_LDRSH: size = 2; break;
        case ARM_INS_LDRD: size = 8; break;
        case ARM_INS_VLDR:
            size = (d.arm.op_count > 0 && d.arm.operands[0].type == ARM_OP_REG && d.arm.operands[0].reg >= ARM_REG_D0 &&
                    d.arm.operands[0].reg <= ARM_REG_D31)
                       ? 8
                       : 4;
            break;
        default: break;
        }
        text += " ; [";
        AppendHex8(text, addr);
        text += ']';
        uint64_t value = 0;
        if (ReadValue(addr, size, value)) {
            text += " = 0x";
            AppendHex(text, value, static_cast<int>(size * 2));
        }
    } else if (d.id == ARM_INS_ADR && PcRelativeAddress(d, addr)) {
        text += " ; ";
        AppendHex8(text, addr);
    }
}

void FormatInstBytes(const Decoded& d, std::string& text)
{
    text.clear();
    AppendHex(text, static_cast<uint16_t>(d.bytes[0] | (d.bytes[1] << 8)), 4);
    if (d.len == 4) {
        text += ' ';
        AppendHex(text, static_cast<uint16_t>(d.bytes[2] | (d.bytes[3] << 8)), 4);
    }
}

std::string FormatDataBytes(const uint8_t* bytes, uint32_t size, bool bigEndian)
{
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return {};
    std::string out;
    for (uint32_t i = 0; i < size; ++i)
        AppendHex(out, bytes[bigEndian ? i : size - 1 - i], 2);
    return out;
}

std::string FormatData(uint64_t addr, const uint8_t* bytes, uint32_t size, bool bigEndian)
{
    std::string value = FormatDataBytes(bytes, size, bigEndian);
    if (value.empty())
        return {};
    std::string text = "DC" + std::to_string(size * 8) + "\t0x" + value;
    // A word that points at a symbol names it.
    if (size == 4)
        AppendSymbolComment(text, addr);
    return text;
}

} // namespace corearm
