/*
 * Runs objdump on an ELF file, parses its listing, and rewrites instructions from that listing and
 * from the plugin into one text form, so that the two can be compared as strings. RunObjdump
 * yields the parsed records; NormaliseObjdump takes one of them, NormalisePlugin the plugin's
 * text. Both deal first with the cases peculiar to their input, then send the rest through
 * Mnemonic and Operands and finally Aliases, whose patterns expect lower case and no blanks.
 * ObjdumpTarget reads the raw record instead.
 */
#include "objdump_compare.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>

namespace cptest {
namespace {

std::string Lower(std::string s)
{
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    // Text of blanks only ends here; substr with npos as its start would throw.
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Expects lower case. Once the width suffix is cut, the name must be b, bl or blx followed by a
// condition or by nothing: "blt" fails as bl plus "t" but passes as b plus "lt", while "bic" and
// "bx" match no split.
bool IsBranch(const std::string& m)
{
    static const std::set<std::string> conds = {"",   "eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                                "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};
    std::string base = m;
    if (base.size() > 2 && (base.substr(base.size() - 2) == ".w" || base.substr(base.size() - 2) == ".n"))
        base.resize(base.size() - 2);
    if (base == "cbz" || base == "cbnz")
        return true;
    for (const char* b : {"bl", "blx", "b"}) {
        std::string p = b;
        if (base.compare(0, p.size(), p) == 0 && conds.count(base.substr(p.size())))
            return true;
    }
    return false;
}

std::string Mnemonic(std::string m)
{
    m = Lower(m);
    // The width suffix goes first so that a condition stands at the very end when the last two
    // letters are tested below: "BCC.W" becomes "bcc" and then "blo".
    if (m.size() > 2 && (m.substr(m.size() - 2) == ".w" || m.substr(m.size() - 2) == ".n"))
        m.resize(m.size() - 2);
    // LDM/STM of the increment-after form have two spellings.
    if (m.compare(0, 5, "ldmia") == 0)
        m = "ldm" + m.substr(5);
    if (m.compare(0, 5, "stmia") == 0)
        m = "stm" + m.substr(5);
    // Condition aliases: CC is LO, CS is HS (ADCS, SBCS and BICS only look like them).
    if (m.size() > 2 && m != "adcs" && m != "sbcs" && m != "bics") {
        std::string cond = m.substr(m.size() - 2);
        if (cond == "cc")
            m = m.substr(0, m.size() - 2) + "lo";
        else if (cond == "cs")
            m = m.substr(0, m.size() - 2) + "hs";
    }
    return m;
}

// Operands as tokens: names, numbers as decimal values, punctuation; blanks dropped.
std::string Operands(const std::string& ops, bool bareHex)
{
    // Numbers come out in decimal, so "#0x10" and "#16" both give "#16". The bareHex mode is for
    // branch operands, where objdump prints the address without 0x: "1c4" is then read as 452.
    std::string out;
    size_t i = 0;
    while (i < ops.size()) {
        char c = ops[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A minus is a sign only straight after "#" and before a digit; elsewhere it is copied
        // like other punctuation.
        bool negative = c == '-' && !out.empty() && out.back() == '#' && i + 1 < ops.size() &&
                        std::isdigit(static_cast<unsigned char>(ops[i + 1]));
        if (negative) {
            // "#-1" and "#4294967295" are one immediate of a data-processing instruction; offsets in brackets
            // keep their sign on both sides.
            size_t j = i + 1;
            unsigned long long v = 0;
            if (ops.compare(j, 2, "0x") == 0) {
                size_t k = j + 2;
                while (k < ops.size() && std::isxdigit(static_cast<unsigned char>(ops[k])))
                    ++k;
                v = std::stoull(ops.substr(j + 2, k - j - 2), nullptr, 16);
                j = k;
            } else {
                size_t k = j;
                while (k < ops.size() && std::isdigit(static_cast<unsigned char>(ops[k])))
                    ++k;
                v = std::stoull(ops.substr(j, k - j));
                j = k;
            }
            // Only a bracket that is still open counts. "[r2, #-4]" keeps its "-4", but in "[r2],
            // #-4" the bracket is closed already and the offset becomes 4294967292.
            bool inBrackets = out.find('[') != std::string::npos && out.find(']') == std::string::npos;
            out += inBrackets ? "-" + std::to_string(v) : std::to_string((1ull << 32) - v);
            i = j;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (bareHex && std::isxdigit(static_cast<unsigned char>(c)) &&
             (i == 0 || !std::isalnum(static_cast<unsigned char>(ops[i - 1]))))) {
            size_t j = i;
            unsigned long long v = 0;
            if (c == '0' && i + 1 < ops.size() && (ops[i + 1] == 'x' || ops[i + 1] == 'X')) {
                j = i + 2;
                while (j < ops.size() && std::isxdigit(static_cast<unsigned char>(ops[j])))
                    ++j;
                v = std::stoull(ops.substr(i + 2, j - i - 2), nullptr, 16);
            } else {
                // Hex digits are scanned in both modes, so a token such as "1f" is seen whole;
                // outside bareHex it is then copied as text, not converted.
                while (j < ops.size() && std::isxdigit(static_cast<unsigned char>(ops[j])))
                    ++j;
                std::string digits = ops.substr(i, j - i);
                bool allDec = digits.find_first_not_of("0123456789") == std::string::npos;
                if (!bareHex && !allDec) {
                    // a name that starts with a hex letter was caught by the test above only in bare-hex mode
                    out += digits;
                    i = j;
                    continue;
                }
                v = std::stoull(digits, nullptr, bareHex ? 16 : 10);
            }
            out += std::to_string(v);
            i = j;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            // A name is taken whole, so the digits of "r10" never reach the number branch.
            size_t j = i;
            while (j < ops.size() &&
                   (std::isalnum(static_cast<unsigned char>(ops[j])) || ops[j] == '_' || ops[j] == '.'))
                ++j;
            std::string w = Lower(ops.substr(i, j - i));
            // A condition can also be an operand, as in IT, so it gets the same aliases that
            // Mnemonic applies to suffixes.
            if (w == "cc")
                w = "lo";
            else if (w == "cs")
                w = "hs";
            else if (w == "sb")
                w = "r9";
            else if (w == "sl")
                w = "r10";
            else if (w == "fp")
                w = "r11";
            else if (w == "ip")
                w = "r12";
            out += w;
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    // "[r2, #0]" is "[r2]".
    for (size_t p; (p = out.find(",#0]")) != std::string::npos;)
        out.erase(p, 3);
    return out;
}

// Gives different spellings of one value the same text: "1.0" and "1.000000e+00" both print as
// "1". Values are compared to six significant digits.
std::string FloatText(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

} // namespace

// Sets error only when popen fails; a listing without matching lines gives an empty result.
// Records stay in the order of the listing.
std::vector<ObjdumpInst> RunObjdump(const std::string& elf, std::string& error)
{
    std::vector<ObjdumpInst> result;
    std::string cmd = std::string(CP_OBJDUMP) + " -d '" + elf + "'";
    // With pclose as the deleter, the pipe is closed and the child waited for on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) {
        error = "cannot run objdump";
        return result;
    }
    static const std::regex func(R"(^[0-9a-f]+ <(.*)>:$)");
    // Fields are separated by tabs: address, encoding, mnemonic, operands; what follows "@" is the
    // comment. Groups 4 and 6 only wrap the optional parts, so the code below reads 1, 2, 3, 5 and
    // 7.
    static const std::regex inst(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t([^\t]*)(\t([^@]*))?(@\s*(.*))?$)");
    std::string current;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        std::smatch m;
        if (std::regex_match(s, m, func)) {
            // A function header names all instructions up to the next header.
            current = m[1];
            continue;
        }
        if (!std::regex_match(s, m, inst))
            continue;
        ObjdumpInst in;
        in.addr = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        std::string raw = m[2];
        // "f000 fb2b" is one 32-bit instruction; "4a02" one 16-bit one; data words are 8 digits.
        std::string digits;
        for (char c : raw)
            if (c != ' ')
                digits += c;
        // Two hex digits make a byte, so "f000 fb2b" with its 8 digits has length 4.
        in.len = static_cast<uint32_t>(digits.size() / 2);
        in.function = current;
        in.mnemonic = Trim(m[3]);
        in.operands = Trim(m[5]);
        in.comment = Trim(m[7]);
        if (in.mnemonic.empty() || in.mnemonic[0] == '.' || in.mnemonic.find("UNDEFINED") != std::string::npos)
            continue; // data items
        result.push_back(in);
    }
    return result;
}

// Spellings of one encoding that the two disassemblers choose differently, on the normalised form.
std::string Aliases(std::string mnem, std::string ops)
{
    // LDM SP!, {..} is POP; STMDB SP!, {..} is PUSH.
    if (mnem == "ldm" && ops.compare(0, 4, "sp!,") == 0)
        return "pop " + ops.substr(4);
    // Relies on Operands having dropped the blank after the comma: cutting the four characters
    // "sp!," from "sp!,{r4,lr}" leaves "{r4,lr}".
    if (mnem == "stmdb" && ops.compare(0, 4, "sp!,") == 0)
        return "push " + ops.substr(4);
    // MOV Rd, Rm, LSL #n is LSL Rd, Rm, #n (likewise the other shifts).
    static const std::regex shift(R"(^(r\d+|sp|lr),(r\d+|sp|lr),(lsl|lsr|asr|ror)#(\d+)$)");
    std::smatch m;
    // "movs r0,r1,lsl#2" becomes "lsls r0,r1,#2"; the S moves to the shift's name because the
    // instruction still sets the flags.
    if ((mnem == "mov" || mnem == "movs") && std::regex_match(ops, m, shift))
        return std::string(m[3]) + (mnem == "movs" ? "s" : "") + " " + std::string(m[1]) + "," + std::string(m[2]) +
               ",#" + std::string(m[4]);
    // Two-operand MULS Rd, Rm is MULS Rd, Rm, Rd.
    static const std::regex mul2(R"(^(r\d+),(r\d+)$)");
    // "muls r0,r1" becomes "muls r0,r1,r0".
    if ((mnem == "muls" || mnem == "mul") && std::regex_match(ops, m, mul2))
        return mnem + " " + std::string(m[1]) + "," + std::string(m[2]) + "," + std::string(m[1]);
    // An instruction without operands keeps a trailing space. Both normalisers end here, so the
    // two sides still agree.
    return mnem + " " + ops;
}

std::string NormaliseObjdump(const ObjdumpInst& inst)
{
    std::string mnem = Lower(inst.mnemonic);
    std::string ops = inst.operands;
    std::string comment = Lower(inst.comment);
    // "nop ; (mov r8, r8)": the encoding is that MOV.
    if (mnem == "nop" && comment.find("(mov r8, r8)") != std::string::npos) {
        mnem = "mov";
        ops = "r8, r8";
    }
    // "add r0, pc, #16 ; (adr r0, 1c4 <x>)": an ADR, by its destination.
    static const std::regex adr(R"(\(adr(\.w)? (r\d+|sb|sl|fp|ip|sp|lr), ([0-9a-f]+).*)");
    std::smatch m;
    // The address in the comment has no 0x, so one is added for Operands: "(adr r0, 1c4 <x>)"
    // gives "adr r0,452". The width suffix is left out, as NormalisePlugin does for ADR.
    if (std::regex_search(comment, m, adr))
        return "adr " + Operands(std::string(m[2]) + ", 0x" + std::string(m[3]), false);
    // VMOV of a floating-point immediate: objdump writes the encoded 8 bits and the value in its comment.
    static const std::regex vmovImm(R"(^([^,]+),\s*#\d+$)");
    static const std::regex floatComment(R"(0x[0-9a-f]+\s+(\S+)$)");
    std::smatch vm, fc;
    // Operands "s0, #112" with the comment "0x3f800000 1.0" give "s0,#1". When the comment has no
    // such value, the instruction takes the general path below.
    if (mnem.compare(0, 4, "vmov") == 0 && std::regex_match(ops, vm, vmovImm) &&
        std::regex_search(comment, fc, floatComment))
        return Mnemonic(mnem) + " " + Operands(std::string(vm[1]), false) + ",#" + FloatText(std::stod(fc[1]));
    // NEGS Rd, Rm is RSBS Rd, Rm, #0.
    if (mnem == "negs" || mnem == "neg" || mnem == "negs.w" || mnem == "neg.w") {
        // Four letters are enough to tell "negs.w" from "neg.w"; the width suffix is lost in both
        // cases, as Mnemonic would drop it anyway.
        mnem = mnem.compare(0, 4, "negs") == 0 ? "rsbs" : "rsb";
        ops += ", #0";
    }
    // Register ranges "{d8-d15}" are lists.
    static const std::regex range(R"(\b([rsd])(\d+)-[rsd](\d+)\b)");
    std::smatch rm;
    // Each pass replaces one range, such as "d8-d10" by "d8, d9, d10". The list contains no range
    // itself, so the loop ends.
    while (std::regex_search(ops, rm, range)) {
        std::string list;
        for (int i = std::stoi(rm[2]); i <= std::stoi(rm[3]); ++i)
            list += (list.empty() ? "" : ", ") + std::string(rm[1]) + std::to_string(i);
        ops = std::string(rm.prefix()) + list + std::string(rm.suffix());
    }
    // objdump names the M-profile APSR fields by the A-profile CPSR masks.
    static const std::regex cpsr(R"(\bCPSR_(fs|f|s)\b)", std::regex::icase);
    std::smatch cm;
    if (std::regex_search(ops, cm, cpsr)) {
        std::string f = Lower(cm[1]);
        ops = std::string(cm.prefix()) +
              (f == "fs"  ? "apsr_nzcvqg"
               : f == "f" ? "apsr_nzcvq"
                          : "apsr_g") +
              std::string(cm.suffix());
    }
    // Symbol annotations "<main+0x10>" are objdump's.
    static const std::regex sym(R"(<[^>]*>)");
    // Has to happen before Operands, which would otherwise carry the symbol's name and offset into
    // the result.
    ops = std::regex_replace(ops, sym, "");
    // Only branches are read with bareHex. In other instructions a bare word that starts with a
    // hex letter is a name and must stay one.
    return Aliases(Mnemonic(mnem), Operands(ops, IsBranch(mnem)));
}

std::string NormalisePlugin(const std::string& text)
{
    static const std::regex vmovFloat(R"(^(VMOV[^\t]*)\t([^,]+), #([-+0-9.Ee]+)$)");
    std::smatch vm;
    // Only an immediate with a point or an exponent counts as floating point; a plain "#1" goes on
    // as an integer. "VMOV.F32", tab, "S0, #1.0" gives "vmov.f32 s0,#1", the form NormaliseObjdump
    // builds from objdump's comment.
    if (std::regex_match(text, vm, vmovFloat) && std::string(vm[3]).find_first_of(".Ee") != std::string::npos)
        return Mnemonic(std::string(vm[1])) + " " + Operands(std::string(vm[2]), false) + ",#" +
               FloatText(std::stod(vm[3]));
    std::string t = text;
    std::string comment;
    // The comment is split off before the operands are read, so it affects the result only for
    // ADR.
    size_t semi = t.find(" ;");
    if (semi != std::string::npos) {
        comment = t.substr(semi + 2);
        t = t.substr(0, semi);
    }
    size_t tab = t.find('\t');
    std::string mnem = Lower(tab == std::string::npos ? t : t.substr(0, tab));
    std::string ops = tab == std::string::npos ? "" : t.substr(tab + 1);
    if (mnem == "adr" || mnem == "adr.w") {
        // compared by destination, which the comment carries
        size_t comma = ops.find(',');
        // Operands runs without bareHex here, so a hex destination needs its 0x to be converted.
        // If there is no comma, substr takes the whole operand text.
        return "adr " + Operands(ops.substr(0, comma) + ", " + Trim(comment), false);
    }
    return Aliases(Mnemonic(mnem), Operands(ops, false));
}

// Writes target only on success. "cbz r0, 1c4 <f>" gives 0x1c4; a branch through a register, such
// as "blx r3", has no address before a "<" and returns false.
bool ObjdumpTarget(const ObjdumpInst& inst, uint32_t& target)
{
    if (!IsBranch(Lower(inst.mnemonic)))
        return false;
    static const std::regex hex(R"(([0-9a-f]+) <)");
    std::smatch m;
    if (!std::regex_search(inst.operands, m, hex))
        return false;
    target = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    return true;
}

} // namespace cptest
