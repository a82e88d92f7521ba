#include "formatter.h"

#include "analyser.h"
#include "plugin_state.h"

#include <cctype>
#include <cstdio>

namespace corearm {
namespace {

bool IsBranchWithTarget(const Decoded& d)
{
    return d.id == ARM_INS_B || d.id == ARM_INS_BL || d.id == ARM_INS_BLX || d.id == ARM_INS_CBZ ||
           d.id == ARM_INS_CBNZ;
}

std::string Hex8(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
    return b;
}

// Upper-cases names (registers, shifts, options) and hexadecimal digits, keeping the "0x" prefix.
std::string UpperOperands(const char* s)
{
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            out += "0x";
            ++p;
            while (std::isxdigit(static_cast<unsigned char>(p[1])))
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(*++p)));
            continue;
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return out;
}

} // namespace

std::string FormatInst(const Decoded& d)
{
    std::string text;
    for (const char* p = d.mnemonic; *p; ++p)
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    std::string ops;
    if (IsBranchWithTarget(d)) {
        // The target as an address: "#0x1a4" becomes "0x000001A4".
        const cs_arm_op* target = nullptr;
        for (uint8_t i = 0; i < d.arm.op_count; ++i)
            if (d.arm.operands[i].type == ARM_OP_IMM)
                target = &d.arm.operands[i];
        if (target) {
            if (d.id == ARM_INS_CBZ || d.id == ARM_INS_CBNZ) {
                std::string o = UpperOperands(d.ops);
                size_t comma = o.find(',');
                ops = o.substr(0, comma) + ", " + Hex8(static_cast<uint32_t>(target->imm));
            } else {
                ops = Hex8(static_cast<uint32_t>(target->imm));
            }
        } else {
            ops = UpperOperands(d.ops);
        }
    } else {
        ops = UpperOperands(d.ops);
    }
    if (!ops.empty()) {
        text += '\t';
        text += ops;
    }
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
        text += " ; [" + Hex8(addr) + "]";
        uint64_t value = 0;
        if (ReadValue(addr, size, value)) {
            char b[40];
            if (size == 8)
                std::snprintf(b, sizeof b, " = 0x%016llX", static_cast<unsigned long long>(value));
            else
                std::snprintf(b, sizeof b, " = 0x%0*llX", static_cast<int>(size * 2),
                              static_cast<unsigned long long>(value));
            text += b;
        }
    } else if (d.id == ARM_INS_ADR && PcRelativeAddress(d, addr)) {
        text += " ; " + Hex8(addr);
    }
    return text;
}

std::string FormatInstBytes(const Decoded& d)
{
    char b[16];
    uint16_t h0 = static_cast<uint16_t>(d.bytes[0] | (d.bytes[1] << 8));
    if (d.len == 4) {
        uint16_t h1 = static_cast<uint16_t>(d.bytes[2] | (d.bytes[3] << 8));
        std::snprintf(b, sizeof b, "%04X %04X", h0, h1);
    } else {
        std::snprintf(b, sizeof b, "%04X", h0);
    }
    return b;
}

std::string FormatDataBytes(const uint8_t* bytes, uint32_t size, bool bigEndian)
{
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return {};
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t k = bigEndian ? i : size - 1 - i;
        std::snprintf(b, sizeof b, "%02X", bytes[k]);
        out += b;
    }
    return out;
}

std::string FormatData(uint64_t addr, const uint8_t* bytes, uint32_t size, bool bigEndian)
{
    std::string value = FormatDataBytes(bytes, size, bigEndian);
    if (value.empty())
        return {};
    std::string text = "DC" + std::to_string(size * 8) + "\t0x" + value;
    // A word that points at a symbol names it.
    const auto& host = Host();
    if (size == 4 && host.pfGetSymbolName) {
        const char* name = nullptr;
        uint64_t symValue = 0, end = 0;
        int r = host.pfGetSymbolName(addr, &name, &symValue, &end);
        if (r > 0 && name && *name)
            text += std::string(" ; ") + name;
    }
    return text;
}

} // namespace corearm
