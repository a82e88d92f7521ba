// Writes a Cortex-M program of very many functions without compiling them: an ELF file with DWARF 4 debug
// information in which <units> compilation units "modNNNN.c" hold <functions> functions each. Every function is
// two Thumb instructions (bx lr, nop) with its symbol, its DW_TAG_subprogram (name, declaration line, address
// range), one line-table row and one frame description. Every 97th function has a name far longer than the
// others. A compiler would take minutes and gigabytes for a program of this many functions; this takes a moment,
// and the reference tools (readelf, nm, gdb) read its output like a compiler's.
//
//   write_manyfuncs <out.elf> <units> <functions per unit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put8(Bytes& b, unsigned v) { b.push_back(std::uint8_t(v)); }
void Put16(Bytes& b, unsigned v)
{
    Put8(b, v & 0xFF);
    Put8(b, (v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set32(Bytes& b, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = std::uint8_t(v >> (8 * i));
}
void PutUleb(Bytes& b, std::uint64_t v)
{
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        Put8(b, v ? byte | 0x80 : byte);
    } while (v);
}
void PutSleb(Bytes& b, std::int64_t v)
{
    for (;;) {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        Put8(b, done ? byte : byte | 0x80);
        if (done)
            return;
    }
}
void PutString(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    Put8(b, 0);
}
void Align(Bytes& b, size_t to, std::uint8_t fill = 0)
{
    while (b.size() % to)
        Put8(b, fill);
}

// DWARF constants used below.
enum : unsigned
{
    TAG_compile_unit = 0x11,
    TAG_subprogram = 0x2E,
    AT_name = 0x03,
    AT_stmt_list = 0x10,
    AT_low_pc = 0x11,
    AT_high_pc = 0x12,
    AT_language = 0x13,
    AT_comp_dir = 0x1B,
    AT_producer = 0x25,
    AT_prototyped = 0x27,
    AT_decl_file = 0x3A,
    AT_decl_line = 0x3B,
    AT_external = 0x3F,
    AT_frame_base = 0x40,
    FORM_addr = 0x01,
    FORM_data2 = 0x05,
    FORM_data4 = 0x06,
    FORM_string = 0x08,
    FORM_data1 = 0x0B,
    FORM_sec_offset = 0x17,
    FORM_exprloc = 0x18,
    FORM_flag_present = 0x19,
    LANG_C99 = 0x0C,
    OP_call_frame_cfa = 0x9C,
    LNS_copy = 1,
    LNS_advance_pc = 2,
    LNS_advance_line = 3,
    LNE_end_sequence = 1,
    LNE_set_address = 2,
};

enum : unsigned
{
    ABBREV_UNIT = 1,
    ABBREV_FUNC = 2,
};

constexpr std::uint32_t FUNC_BYTES = 4; // bx lr; nop
constexpr unsigned LINES_PER_FUNC = 4;

std::string UnitName(unsigned u)
{
    char text[32];
    std::snprintf(text, sizeof text, "mod%04u.c", u);
    return text;
}

std::string FuncName(unsigned u, unsigned f, unsigned n)
{
    char text[96];
    if (n % 97 == 96)
        std::snprintf(text, sizeof text, "m%04u_fn%04u_with_a_name_far_longer_than_those_of_the_others", u, f);
    else
        std::snprintf(text, sizeof text, "m%04u_fn%04u", u, f);
    return text;
}

Bytes Abbrevs()
{
    Bytes b;
    PutUleb(b, ABBREV_UNIT);
    PutUleb(b, TAG_compile_unit);
    Put8(b, 1); // children
    const unsigned unit[][2] = {{AT_producer, FORM_string}, {AT_language, FORM_data1}, {AT_name, FORM_string},
                                {AT_comp_dir, FORM_string}, {AT_low_pc, FORM_addr},    {AT_high_pc, FORM_data4},
                                {AT_stmt_list, FORM_sec_offset}};
    for (const auto& a : unit) {
        PutUleb(b, a[0]);
        PutUleb(b, a[1]);
    }
    Put8(b, 0);
    Put8(b, 0);
    PutUleb(b, ABBREV_FUNC);
    PutUleb(b, TAG_subprogram);
    Put8(b, 0);
    const unsigned func[][2] = {{AT_external, FORM_flag_present}, {AT_name, FORM_string},
                                {AT_decl_file, FORM_data1},       {AT_decl_line, FORM_data2},
                                {AT_prototyped, FORM_flag_present}, {AT_low_pc, FORM_addr},
                                {AT_high_pc, FORM_data4},         {AT_frame_base, FORM_exprloc}};
    for (const auto& a : func) {
        PutUleb(b, a[0]);
        PutUleb(b, a[1]);
    }
    Put8(b, 0);
    Put8(b, 0);
    Put8(b, 0);
    return b;
}

// One unit's line table: a row at each function's entry, all in one sequence.
void LineTable(Bytes& b, const std::string& file, std::uint32_t firstAddr, unsigned count)
{
    const size_t start = b.size();
    Put32(b, 0); // unit length, set below
    Put16(b, 4);
    const size_t headerLengthAt = b.size();
    Put32(b, 0);
    const size_t headerStart = b.size();
    Put8(b, 2);  // minimum instruction length
    Put8(b, 1);  // maximum operations per instruction
    Put8(b, 1);  // default is_stmt
    Put8(b, std::uint8_t(-5)); // line base
    Put8(b, 14); // line range
    Put8(b, 13); // opcode base
    for (unsigned n : {0u, 1u, 1u, 1u, 1u, 0u, 0u, 0u, 1u, 0u, 0u, 1u})
        Put8(b, n);
    Put8(b, 0); // no include directories: the file is in the compilation directory
    PutString(b, file);
    PutUleb(b, 0);
    PutUleb(b, 0);
    PutUleb(b, 0);
    Put8(b, 0);
    Set32(b, headerLengthAt, std::uint32_t(b.size() - headerStart));
    Put8(b, 0);
    PutUleb(b, 5);
    Put8(b, LNE_set_address);
    Put32(b, firstAddr);
    Put8(b, LNS_advance_line);
    PutSleb(b, LINES_PER_FUNC - 1);
    Put8(b, LNS_copy);
    for (unsigned f = 1; f < count; ++f) {
        Put8(b, LNS_advance_pc);
        PutUleb(b, FUNC_BYTES / 2);
        Put8(b, LNS_advance_line);
        PutSleb(b, LINES_PER_FUNC);
        Put8(b, LNS_copy);
    }
    Put8(b, LNS_advance_pc);
    PutUleb(b, FUNC_BYTES / 2);
    Put8(b, 0);
    PutUleb(b, 1);
    Put8(b, LNE_end_sequence);
    Set32(b, start, std::uint32_t(b.size() - start - 4));
}

struct Section
{
    std::string Name;
    std::uint32_t Type = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Addr = 0;
    std::uint32_t Link = 0;
    std::uint32_t Info = 0;
    std::uint32_t Align = 1;
    std::uint32_t EntSize = 0;
    Bytes Data;
    std::uint32_t Offset = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: write_manyfuncs <out.elf> <units> <functions per unit>\n");
        return 2;
    }
    const unsigned units = unsigned(std::strtoul(argv[2], nullptr, 10));
    const unsigned perUnit = unsigned(std::strtoul(argv[3], nullptr, 10));
    if (units == 0 || units > 9999 || perUnit == 0 || perUnit > 9999) {
        std::fprintf(stderr, "write_manyfuncs: 1..9999 units of 1..9999 functions\n");
        return 2;
    }
    const std::uint32_t codeBase = 0x100;
    const std::uint32_t codeSize = units * perUnit * FUNC_BYTES;

    Bytes text(codeSize);
    for (std::uint32_t at = 0; at < codeSize; at += FUNC_BYTES) {
        text[at] = 0x70; // bx lr
        text[at + 1] = 0x47;
        text[at + 2] = 0x00; // nop
        text[at + 3] = 0xBF;
    }

    Bytes info, line, frame, symtab, strtab;
    // .debug_frame: one CIE (CFA = sp, return address in lr), then a frame description per function.
    Put32(frame, 12);
    Put32(frame, 0xFFFFFFFF);
    Put8(frame, 1);       // version
    Put8(frame, 0);       // no augmentation
    PutUleb(frame, 2);    // code alignment
    PutSleb(frame, -4);   // data alignment
    Put8(frame, 14);      // return address register: lr
    Put8(frame, 0x0C);    // DW_CFA_def_cfa r13, 0
    PutUleb(frame, 13);
    PutUleb(frame, 0);
    Align(frame, 4, 0);   // DW_CFA_nop
    Set32(frame, 0, std::uint32_t(frame.size() - 4));

    PutString(strtab, "");
    symtab.resize(16); // the null symbol
    // The mapping symbol that marks the code as Thumb.
    Put32(symtab, std::uint32_t(strtab.size()));
    PutString(strtab, "$t");
    Put32(symtab, codeBase);
    Put32(symtab, 0);
    Put8(symtab, 0); // local, no type
    Put8(symtab, 0);
    Put16(symtab, 1);
    const std::uint32_t firstGlobal = 2;

    unsigned n = 0;
    for (unsigned u = 0; u < units; ++u) {
        const std::uint32_t unitAddr = codeBase + u * perUnit * FUNC_BYTES;
        const std::string file = UnitName(u);
        const std::uint32_t lineOffset = std::uint32_t(line.size());
        LineTable(line, file, unitAddr, perUnit);

        const size_t unitStart = info.size();
        Put32(info, 0);
        Put16(info, 4);
        Put32(info, 0); // abbreviations at 0
        Put8(info, 4);
        PutUleb(info, ABBREV_UNIT);
        PutString(info, "write_manyfuncs");
        Put8(info, LANG_C99);
        PutString(info, file);
        PutString(info, "/manyfuncs");
        Put32(info, unitAddr);
        Put32(info, perUnit * FUNC_BYTES);
        Put32(info, lineOffset);
        for (unsigned f = 0; f < perUnit; ++f, ++n) {
            const std::uint32_t addr = unitAddr + f * FUNC_BYTES;
            const std::string name = FuncName(u, f, n);
            PutUleb(info, ABBREV_FUNC);
            PutString(info, name);
            Put8(info, 1);
            Put16(info, LINES_PER_FUNC * (f + 1) - 1);
            Put32(info, addr);
            Put32(info, FUNC_BYTES);
            PutUleb(info, 1);
            Put8(info, OP_call_frame_cfa);

            Put32(frame, 12);
            Put32(frame, 0); // the CIE
            Put32(frame, addr);
            Put32(frame, FUNC_BYTES);

            Put32(symtab, std::uint32_t(strtab.size()));
            PutString(strtab, name);
            Put32(symtab, addr | 1); // Thumb
            Put32(symtab, FUNC_BYTES);
            Put8(symtab, 0x12); // global function
            Put8(symtab, 0);
            Put16(symtab, 1);
        }
        Put8(info, 0);
        Set32(info, unitStart, std::uint32_t(info.size() - unitStart - 4));
    }

    std::vector<Section> sections(1);
    auto add = [&](const char* name, std::uint32_t type, std::uint32_t flags, Bytes data) {
        Section s;
        s.Name = name;
        s.Type = type;
        s.Flags = flags;
        s.Data = std::move(data);
        sections.push_back(std::move(s));
        return std::uint32_t(sections.size() - 1);
    };
    const std::uint32_t textIndex = add(".text", 1, 0x6, std::move(text));
    sections[textIndex].Addr = codeBase;
    sections[textIndex].Align = 4;
    add(".debug_abbrev", 1, 0, Abbrevs());
    add(".debug_info", 1, 0, std::move(info));
    add(".debug_line", 1, 0, std::move(line));
    add(".debug_frame", 1, 0, std::move(frame));
    const std::uint32_t symIndex = add(".symtab", 2, 0, std::move(symtab));
    const std::uint32_t strIndex = add(".strtab", 3, 0, std::move(strtab));
    sections[symIndex].Link = strIndex;
    sections[symIndex].Info = firstGlobal;
    sections[symIndex].Align = 4;
    sections[symIndex].EntSize = 16;
    Bytes shstr;
    Put8(shstr, 0);
    std::vector<std::uint32_t> names(sections.size() + 1, 0);
    for (size_t i = 1; i < sections.size(); ++i) {
        names[i] = std::uint32_t(shstr.size());
        PutString(shstr, sections[i].Name);
    }
    const std::uint32_t shstrName = std::uint32_t(shstr.size());
    PutString(shstr, ".shstrtab");
    const std::uint32_t shstrIndex = add(".shstrtab", 3, 0, std::move(shstr));
    names[shstrIndex] = shstrName;

    // Layout: header, one program header, the sections' data, the section headers.
    std::uint32_t offset = 52 + 32;
    for (size_t i = 1; i < sections.size(); ++i) {
        Section& s = sections[i];
        // The loaded code lies at the same offset within its page as at its address.
        if (i == textIndex)
            offset = (offset + 0xFFF) / 0x1000 * 0x1000 + codeBase;
        offset = (offset + s.Align - 1) / s.Align * s.Align;
        s.Offset = offset;
        offset += std::uint32_t(s.Data.size());
    }
    const std::uint32_t shoff = (offset + 3) / 4 * 4;

    Bytes out;
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    out.insert(out.end(), ident, ident + 16);
    Put16(out, 2);  // executable
    Put16(out, 40); // ARM
    Put32(out, 1);
    Put32(out, codeBase | 1); // entry: the first function
    Put32(out, 52);           // program headers
    Put32(out, shoff);
    Put32(out, 0x05000200); // EABI 5, soft float
    Put16(out, 52);
    Put16(out, 32);
    Put16(out, 1);
    Put16(out, 40);
    Put16(out, std::uint16_t(sections.size()));
    Put16(out, std::uint16_t(shstrIndex));
    const Section& code = sections[textIndex];
    Put32(out, 1); // PT_LOAD
    Put32(out, code.Offset);
    Put32(out, code.Addr);
    Put32(out, code.Addr);
    Put32(out, std::uint32_t(code.Data.size()));
    Put32(out, std::uint32_t(code.Data.size()));
    Put32(out, 5); // read, execute
    Put32(out, 0x1000);
    for (size_t i = 1; i < sections.size(); ++i) {
        out.resize(sections[i].Offset, 0);
        out.insert(out.end(), sections[i].Data.begin(), sections[i].Data.end());
    }
    out.resize(shoff, 0);
    out.resize(out.size() + 40, 0); // the null section
    for (size_t i = 1; i < sections.size(); ++i) {
        const Section& s = sections[i];
        Put32(out, names[i]);
        Put32(out, s.Type);
        Put32(out, s.Flags);
        Put32(out, s.Addr);
        Put32(out, s.Offset);
        Put32(out, std::uint32_t(s.Data.size()));
        Put32(out, s.Link);
        Put32(out, s.Info);
        Put32(out, s.Align);
        Put32(out, s.EntSize);
    }

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    if (!file.flush()) {
        std::fprintf(stderr, "write_manyfuncs: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
