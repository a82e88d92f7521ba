/*
 * Turns a loaded ELF program into GNU assembler source text, with symbol names, generated labels
 * and comment blocks in place of bare addresses. ASMEXP_Create prepares sorted address lists,
 * unique names, caller lists and branch labels. ASMEXP_Print then visits the exported sections in
 * table order, splits the executable ones into runs of code or data, and appends the result to one
 * string. The stages share an ASMEXP_CONTEXT, which carries the current section, the current
 * function and the last analysed instruction, so the order of calls matters. The returned text
 * belongs to the context and goes away with ASMEXP_Free.
 */
#include "gui/disasm/asmexport.h"

#include "device/coremodule.h"
#include "symbols/elf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Both callbacks are optional and shared by the whole process: they are tested for null before
// each call.
ASMEXP_LOG_FUNC ASMEXP_LogCallback = nullptr;
ASMEXP_PROGRESS_FUNC ASMEXP_ProgressCallback = nullptr;

namespace {

constexpr U32 SHT_PROGBITS = 1;
constexpr U32 SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4;
constexpr U32 PT_LOAD = 1;
constexpr U32 FLAG_NO_FALLTHROUGH = 0x1, FLAG_HAS_TARGET = 0x4, FLAG_LITERAL = 0x20, FLAG_FILL = 0x200;

// Process-wide override of the clock, so that the date line of the header can be made repeatable.
bool g_FixedTime = false;
std::tm g_Time{};

// Indexed by register number. R1 is a prefix of R10 to R12, so a match by prefix has to compare
// the lengths as well.
const char* const REG_NAMES[16] = {"R0", "R1", "R2",  "R3",  "R4",  "R5", "R6", "R7",
                                   "R8", "R9", "R10", "R11", "R12", "SP", "LR", "PC"};

// Opens a C block comment, so whatever starts with it must also write the closing mark.
const char FRAME[] = "/*********************************************************************\n";

// Decides how the words of a run are written. ComputeRun yields the first five kinds; RUN_OBJECT
// is set by the printers of data sections, which do not classify by markers.
enum RUN_KIND
{
    RUN_CODE = 0,
    RUN_POOL = 1,
    RUN_TBB = 2,
    RUN_TBH = 3,
    RUN_PC_TABLE = 4,
    RUN_OBJECT = 5,
};

// The vector of these mirrors the ELF symbol table index for index, so an index returned by the
// core module selects the entry directly. For functions, Start has the Thumb bit removed and End
// may be clipped to the section, while Size keeps the value from the file. Name is the original
// spelling; Unique is the one that gets printed.
struct SYM
{
    U64 Start = 0, End = 0, Size = 0;
    I32 Index = 0;
    I32 Kind = 0; // 1 label, 2 object, 3 function
    U16 Shndx = 0;
    std::string Name, Unique;
};

// A half-open range [Start, End) of one kind. Item is the size in bytes of one data item and stays
// 0 for code.
struct RUN
{
    U64 Start = 0, End = 0;
    int Kind = RUN_CODE;
    U32 Item = 0;
};

// The analysis result of one instruction. When Ok is false, the fields other than Addr hold their
// defaults.
struct INST
{
    bool Ok = false;
    U64 Addr = 0, Target = 0;
    U32 Flags = 0, Len = 0, InstSet = 0;
};

// Results are cut at 1023 characters.
std::string Format(const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Tells whether a name may be written as a label. Local ".L" names and names starting with '$', as
// the ARM mapping symbols $a, $t and $d do, are refused, so callers fall back to another spelling.
bool IsUsableName(const std::string& name)
{
    return !name.empty() && name.compare(0, 2, ".L") != 0 && name[0] != '$' && name[0] != '?';
}

// The casts matter: tolower is undefined for negative char values other than EOF.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

// Holds what Create computes once (symbols, labels, totals) and what Print changes as it goes
// (section, function, text). Elf is borrowed: deleting the context leaves it alone, and it has to
// outlive the context.
struct ASMEXP_CONTEXT
{
    ASMEXP_OPTIONS Opt;
    CORE_STATIC_INFO Info{};
    // 1 selects most significant byte first; any other value, including the initial 0, is read as
    // least significant byte first.
    U32 ByteOrder = 0;
    U64 LowestLoad = 0;
    ELF_CTX* Elf = nullptr;
    std::string ProgName, OutName;
    // VecSec stays -1 when no section was recognised as the vector table.
    int NumSecs = 0, VecSec = -1;
    U64 MaxFuncSize = 0, MaxObjSize = 0, TotalData = 0, TotalCode = 0;
    // Slot 0 is the ELF null symbol and stays empty.
    std::vector<SYM> Syms;
    // Parallel to Syms: for a callee's index, the indexes of the functions that branch to its
    // start.
    std::vector<std::vector<int>> Callers;
    // Sorted and free of duplicates once BuildLabels is done. Label numbers are derived from
    // positions in this list, so it must not change while text is being printed.
    std::vector<U64> Labels;
    std::vector<U64> Starts; // where a named symbol may start, sorted: the candidates of the run ends
    std::vector<U64> Values; // every symbol's value, also aligned down, sorted: where one may lie exactly
    // current section
    int Sec = -1;
    U64 SecStart = 0, SecEnd = 0;
    const U8* SecData = nullptr;
    std::string SecName;
    // current function
    int Func = -1;
    // Bytes printed so far for the current function. PoolSize counts its jump tables too, not just
    // literal pools.
    U64 FuncStart = 0, CodeSize = 0, PoolSize = 0;
    int PoolCount = 0;
    // Tail says that execution can run off the end of the current function into the code after it.
    // Align says whether the function gets a .balign.
    bool Tail = false, Align = false;
    // The instruction set last announced with .thumb or .arm; 0 means none yet.
    U32 LastSetPrinted = 0;
    // The body is collected here first, because the block printed above it states sizes that are
    // known only afterwards.
    std::string FuncText;
    // Overwritten by each successful Analyze, whoever calls it. PrintFunction takes the
    // instruction set from here, so an extra Analyze between a body and its PrintFunction can
    // change the directive that gets written.
    INST Last;
    float Progress = 0;
    U32 Percent = 0;
    bool Failed = false;
    // The caller of ASMEXP_Print receives a pointer into this string, valid until the next
    // ASMEXP_Print or ASMEXP_Free on the context.
    std::string Text;

    // Falls back to 1, so that the many remainders and loop steps built on it never divide by zero
    // or stand still.
    U32 InstAlign() const { return Info.InstAlign ? Info.InstAlign : 1; }
    U32 MinLen() const { return Info.MinInstLen ? Info.MinInstLen : InstAlign(); }
    // Zero-based position of the operands in a line without indentation. ApplyColumn pads to it,
    // and the rewriting code cuts lines there, so the two must agree.
    int Column() const { return int(Info.MaxMnemonicLen) - 1; }
};

namespace {

void Log(ASMEXP_CONTEXT*, const char* fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (ASMEXP_LogCallback)
        ASMEXP_LogCallback(buffer, 1);
}

// Adds the share of `bytes` in `total`, for example 50 of 200 gives 25 percent. The callback runs
// only when the whole percent changes. The sum is capped at 100 for the report, and a total of 0
// is ignored, which avoids a division by zero.
void AddProgress(ASMEXP_CONTEXT* c, U64 bytes, U64 total)
{
    if (!total)
        return;
    const float step = float(bytes) / float(total) * 100.0f;
    c->Progress += step;
    const U32 percent = U32(std::min(c->Progress, 100.0f));
    if (percent != c->Percent) {
        c->Percent = percent;
        if (ASMEXP_ProgressCallback)
            ASMEXP_ProgressCallback(percent, step);
    }
}

// Gives null for an index outside the table. Most callers dereference the result at once, so they
// must stay within 0 to NumSecs - 1.
const ELF32_SHDR* Section(ASMEXP_CONTEXT* c, int n)
{
    return n >= 0 && n < c->NumSecs ? &c->Elf->Sections[n] : nullptr;
}

int NumSegments(ASMEXP_CONTEXT* c) { return ELF_GetNumSegments(c->Elf); }

// Bytes of the file that hold [addr, addr + size) by run address, from a section with contents.
const U8* FileBytes(ASMEXP_CONTEXT* c, U64 addr, U32 size)
{
    // Section 0 is the reserved null entry of an ELF file, so the search starts at 1.
    for (int i = 1; i < c->NumSecs; ++i) {
        const ELF32_SHDR* sh = Section(c, i);
        // Type 8 is NOBITS, which occupies no bytes in the file. The whole range has to lie inside
        // one section: a range that crosses into the next is not pieced together.
        if (sh->sh_type == 8 || !(sh->sh_flags & SHF_ALLOC) || addr < sh->sh_addr ||
            addr + size > U64(sh->sh_addr) + sh->sh_size)
            continue;
        const U8* data = ELF_GetSectionData(c->Elf, i);
        if (data)
            return data + (addr - sh->sh_addr);
    }
    return nullptr;
}

// Assembles `size` bytes in the byte order of the program. The bytes 12 34 give 0x1234 when
// ByteOrder is 1 and 0x3412 otherwise.
U64 Decode(ASMEXP_CONTEXT* c, const U8* p, U32 size)
{
    U64 v = 0;
    for (U32 i = 0; i < size; ++i)
        v |= U64(p[c->ByteOrder == 1 ? size - 1 - i : i]) << (8 * i);
    return v;
}

// On failure *value is left untouched, so callers set it beforehand or skip its use.
bool ReadValue(ASMEXP_CONTEXT* c, U64 addr, U32 size, U64* value)
{
    const U8* p = FileBytes(c, addr, size);
    if (!p)
        return false;
    *value = Decode(c, p, size);
    return true;
}

// The 32-bit instruction word at addr as the architecture writes it: Thumb halfwords swapped.
bool ReadInstWord(ASMEXP_CONTEXT* c, U64 addr, U32 instSet, U32* word)
{
    // In a little-endian program the Thumb halfwords E8DF F001 read as the word 0xF001E8DF, and
    // the swap gives 0xE8DFF001. The first halfword thus ends up on top, which the masks in
    // ComputeRun and IsAdr rely on, also for a 16-bit instruction.
    U64 v = 0;
    if (!ReadValue(c, addr, 4, &v))
        return false;
    *word = instSet == 2 ? U32((v << 16) | (v >> 16)) : U32(v);
    return true;
}

// Clears *out before the look-up, so a failed call leaves no stale data from an earlier address.
// The context's Last changes on success only.
bool Analyze(ASMEXP_CONTEXT* c, U64 addr, INST* out)
{
    CORE_INST_INFO info{};
    *out = INST{};
    out->Addr = addr;
    if (Core::AnalyzeInst(addr, &info) != 0 || info.Len <= 0)
        return false;
    out->Ok = true;
    out->Flags = info.Flags;
    out->Len = U32(info.Len);
    out->Target = info.Dest;
    out->InstSet = info.InstSet;
    c->Last = *out;
    return true;
}

// Index 0 and the negative "not found" results both become null, so look-up results can be passed
// in unchecked.
const SYM* Sym(ASMEXP_CONTEXT* c, I64 index)
{
    return index > 0 && index < I64(c->Syms.size()) ? &c->Syms[size_t(index)] : nullptr;
}

// The symbol starting exactly at addr (functions as instruction addresses); kind as Core::GetSymbolAtAddr.
const SYM* SymAt(ASMEXP_CONTEXT* c, U64 addr, int kind)
{
    // Asked for every instruction; most lie where no symbol does, which needs no look-up.
    const U64 down = addr - addr % c->InstAlign();
    // Values holds each symbol value both as it is and aligned down. An odd Thumb pointer such as
    // 0x8001 is therefore tried as 0x8001 and as 0x8000, and the core is asked when either is
    // present.
    if (!std::binary_search(c->Values.begin(), c->Values.end(), addr) &&
        !std::binary_search(c->Values.begin(), c->Values.end(), down))
        return nullptr;
    return Sym(c, Core::GetSymbolAtAddr(addr, true, kind, nullptr, nullptr, nullptr));
}

// The second half of the range test lets a function of size 0 contain its own start address, which
// the half-open range alone would exclude.
const SYM* FuncContaining(ASMEXP_CONTEXT* c, U64 addr)
{
    const SYM* s = Sym(c, Core::GetSymbolAtAddr(addr, false, 2, nullptr, nullptr, nullptr));
    return s && s->Kind == 3 && addr >= s->Start && (addr < s->End || addr == s->Start) ? s : nullptr;
}

// Functions win over other symbols, so an address inside a function is named after it even when a
// label or object symbol covers the same place.
const SYM* SymContaining(ASMEXP_CONTEXT* c, U64 addr)
{
    if (const SYM* f = FuncContaining(c, addr))
        return f;
    const SYM* s = Sym(c, Core::GetSymbolAtAddr(addr, false, -1, nullptr, nullptr, nullptr));
    return s && addr >= s->Start && (addr < s->End || addr == s->Start) ? s : nullptr;
}

// Needs Labels to be sorted, so it gives meaningful answers only after BuildLabels.
bool InLabels(ASMEXP_CONTEXT* c, U64 addr) { return std::binary_search(c->Labels.begin(), c->Labels.end(), addr); }

// Names an address after the symbol that contains it, or returns an empty string when none does. A
// listed address gets its ordinal within the symbol: with labels at 0x100, 0x108 and 0x110 in
// `main`, which starts at 0x100, the last becomes "_main_2". An address missing from Labels
// becomes "main+0x10" instead. Definitions and references both come through here, which keeps them
// spelled alike.
std::string LabelText(ASMEXP_CONTEXT* c, U64 t)
{
    const SYM* s = SymContaining(c, t);
    if (!s || s->Unique.empty())
        return {};
    int n = -1;
    const auto it = std::lower_bound(c->Labels.begin(), c->Labels.end(), t);
    if (it != c->Labels.end() && *it == t) {
        n = 0;
        for (auto p = it; p != c->Labels.begin() && *(p - 1) >= s->Start; --p)
            ++n;
    }
    if (t == s->Start && IsUsableName(s->Unique))
        return s->Unique;
    if (n >= 1)
        return Format("_%s_%u", s->Unique.c_str(), unsigned(n));
    return Format("%s+0x%X", s->Unique.c_str(), unsigned(t - s->Start));
}

// Pads the first tab so that the operands start in the mnemonic column; later tabs become one blank.
std::string ApplyColumn(ASMEXP_CONTEXT* c, const std::string& line)
{
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
        return line;
    std::string out;
    out.reserve(line.size() + size_t(std::max(1, int(c->Info.MaxMnemonicLen))));
    out.append(line, 0, tab);
    // With MaxMnemonicLen 10, "movs" plus its tab gets five blanks and the operands start at index
    // 9, which is Column(). A longer mnemonic still gets one blank, or it would run into its
    // operands.
    out.append(size_t(std::max(1, int(c->Info.MaxMnemonicLen) - int(tab + 1))), ' ');
    for (size_t i = tab + 1; i < line.size(); ++i)
        out += line[i] == '\t' ? ' ' : line[i];
    return out;
}

// Whether the PT_LOAD segments let the value stand for the symbol (load addresses, or run addresses of an
// object): the first segment whose range holds it decides.
bool InLoadRange(ASMEXP_CONTEXT* c, U64 v, bool object)
{
    for (int i = 0; i < NumSegments(c); ++i) {
        const ELF32_PHDR& ph = c->Elf->Segments[i];
        if (ph.p_type != PT_LOAD)
            continue;
        // The load range includes its end address, so a symbol marking the end of the loaded image
        // still counts. The run range below excludes it.
        const bool inLoad = v >= ph.p_paddr && v <= U64(ph.p_paddr) + ph.p_filesz;
        const bool inRun = object && v >= ph.p_vaddr && v < U64(ph.p_vaddr) + ph.p_filesz;
        // A segment without file contents can match here when v equals its load address. It then
        // answers no, and later segments are not asked.
        if (inLoad || inRun)
            return ph.p_filesz != 0;
    }
    return false;
}

// Spells an address relative to a PROGBITS section: with .text at 0x8000, 0x8010 becomes
// ".text+0x10". An empty string means that no such section holds it, or that the section has no
// name.
std::string SectionRelative(ASMEXP_CONTEXT* c, U64 v)
{
    for (int i = 1; i < c->NumSecs; ++i) {
        const ELF32_SHDR* sh = Section(c, i);
        if (sh->sh_type != SHT_PROGBITS || v < sh->sh_addr || v >= U64(sh->sh_addr) + sh->sh_size)
            continue;
        const char* name = ELF_GetSectionName(c->Elf, i);
        if (!name || !*name)
            return {};
        return v == sh->sh_addr ? std::string(name) : Format("%s+0x%X", name, unsigned(v - sh->sh_addr));
    }
    return {};
}

// A data word as a symbol when it is a reference to one, else its hexadecimal value.
std::string LiteralText(ASMEXP_CONTEXT* c, U64 v)
{
    // The word counts as a reference when a symbol starts at it and a load segment holds it.
    // Otherwise a small constant that happens to equal some symbol's value would be turned into a
    // name.
    const SYM* s = SymAt(c, v, -1);
    if (s && InLoadRange(c, v, s->Kind == 2)) {
        std::string text;
        if (v < s->Start)
            Log(c, "cannot print symbol label: label value out of bounds");
        else
            text = v == s->Start ? s->Unique : Format("%s+0x%X", s->Unique.c_str(), unsigned(v - s->Start));
        // Names refused by IsUsableName are replaced by the section-relative form. If that is
        // empty too, the plain number below is used.
        if (!IsUsableName(text))
            text = SectionRelative(c, v);
        if (!text.empty())
            return text;
    }
    return Format("0x%.08X", unsigned(v));
}

bool IsDataMarker(U64 addr)
{
    const I32 pos = Core::FindCodeMarker(addr);
    U8 kind = 0;
    return pos >= 0 && Core::GetMarker(pos, nullptr, nullptr, &kind, nullptr, nullptr) && kind == CORE_MARKER_DATA;
}

// End of the run at a: the next marker, the section end, or the next symbol start.
bool RunEnd(ASMEXP_CONTEXT* c, U64 a, U64* end, U8* markerKind)
{
    const I32 pos = Core::FindCodeMarker(a);
    U64 next = 0;
    if (pos < 0 || !Core::GetMarker(pos, nullptr, nullptr, markerKind, nullptr, &next))
        return false;
    // A following marker that does not lie after a means there is none, so the run extends to the
    // section end. A marker beyond the section is clipped to it.
    U64 e = next > a ? std::min(next, c->SecEnd) : c->SecEnd;
    // The first symbol start on the instruction grid after a; only the symbols' own starts are asked.
    const U64 from = a + c->InstAlign();
    // Starts is sorted, so the first confirmed candidate is the nearest. With a at 0x100, a marker
    // at 0x140 and a symbol at 0x120, the run ends at 0x120. Symbols off the grid of minimum
    // instruction lengths do not split a run.
    for (auto it = std::lower_bound(c->Starts.begin(), c->Starts.end(), from); it != c->Starts.end() && *it < e; ++it)
        if ((*it - from) % c->MinLen() == 0 && Core::GetSymbolAtAddr(*it, true, -1, nullptr, nullptr, nullptr) >= 0) {
            e = *it;
            break;
        }
    *end = e;
    return true;
}

// Finds the run starting at a: its end from the markers and symbols, its kind from the marker and,
// for data, from the instruction in front of it. On failure End equals Start, which callers take
// as "no progress" and stop on; otherwise their loops over the section would not end.
bool ComputeRun(ASMEXP_CONTEXT* c, U64 a, RUN* run)
{
    *run = RUN{a, a, RUN_CODE, 0};
    U8 markerKind = 0;
    if (!RunEnd(c, a, &run->End, &markerKind)) {
        Log(c, "failed to update information for the memory block starting at %0.8X", unsigned(a));
        run->End = a;
        return false;
    }
    if (markerKind != CORE_MARKER_DATA)
        return true;
    // What the instruction before the data does with it: skip the alignment fill before it.
    U64 h = a - 2;
    INST inst;
    while (h >= c->SecStart + 2 && Analyze(c, h, &inst) && (inst.Flags & FLAG_FILL))
        h -= 2;
    U32 w = 0;
    INST before;
    // After the loop h is the last halfword before the fill, so a 4-byte instruction there starts
    // at h - 2. For a table at 0x104 without fill, h is 0x102 and the instruction is read at
    // 0x100. Thumb is assumed when that address cannot be analysed.
    const U32 set = Analyze(c, h - 2, &before) ? before.InstSet : 2;
    run->Kind = RUN_POOL;
    if (h >= 2 && ReadInstWord(c, h - 2, set, &w)) {
        // The mask drops the two register fields, so a TBB such as 0xE8DFF001 becomes 0xE8D0F000,
        // and a TBH differs from it in bit 4. The last test accepts a register-offset word load,
        // in its Thumb or ARM encoding, whose destination field is 15, the PC: the data behind it
        // is a table of code addresses. Anything else is a literal pool.
        const U32 m = w & ~0x000F000Fu;
        if (m == 0xE8D0F000u)
            run->Kind = RUN_TBB;
        else if (m == 0xE8D0F010u)
            run->Kind = RUN_TBH;
        else if ((w & 0xF000u) == 0xF000u && ((w & 0xFFF00FC0u) == 0xF8500000u || (w & 0x0E500010u) == 0x06100000u))
            run->Kind = RUN_PC_TABLE;
    }
    const U64 size = run->End - run->Start;
    switch (run->Kind) {
    case RUN_TBB: run->Item = 1; break;
    case RUN_TBH: run->Item = 2; break;
    // A pool of just two bytes gets halfword items instead of words that would not fit.
    default: run->Item = U32(std::min<U64>(size, 4)); break;
    }
    if (run->Kind == RUN_TBB || run->Kind == RUN_TBH) {
        // The halfword that aligns the code after an odd-sized table belongs to the table.
        U64 nextEnd = 0;
        // A run of exactly two bytes after the table is merged into it. Left alone, it would be
        // classified by its own preceding bytes, which are table entries and not an instruction.
        U8 k = 0;
        if (run->End < c->SecEnd && RunEnd(c, run->End, &nextEnd, &k) && nextEnd - run->End == 2)
            run->End = nextEnd;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Program model

std::string ElfSymName(ASMEXP_CONTEXT* c, U32 index)
{
    const char* name = ELF_GetSymName(ELF_MakeElfSymHandle(c->Elf, index));
    return name ? name : "";
}

// Fills Syms from the ELF symbol table and then settles the names to print. It has to run before
// the other tables are built, since they are derived from Syms.
void BuildSymbols(ASMEXP_CONTEXT* c)
{
    const U32 n = c->Elf->NumSyms;
    c->Syms.assign(n, SYM{});
    for (U32 i = 1; i < n; ++i) {
        const ELF32_SYM& es = c->Elf->Syms[i];
        SYM& s = c->Syms[i];
        const U32 type = es.st_info & 0xF;
        // ELF types: 0 is untyped and becomes a label, 1 is an object, 2 is a function and 13 the
        // Thumb function type of ARM. Other types, such as sections and files, get kind 0.
        s.Kind = type == 0 ? 1 : type == 1 ? 2 : (type == 2 || type == 13) ? 3 : 0;
        s.Start = es.st_value;
        // A Thumb function's value has bit 0 set: with an alignment of 2, 0x8001 becomes 0x8000,
        // the address of its first instruction.
        if (s.Kind == 3)
            s.Start -= s.Start % c->InstAlign();
        s.Size = es.st_size;
        s.End = s.Start + s.Size;
        // A function never reaches past its section: a bogus size would make the walks over it endless.
        if (s.Kind == 3 && es.st_shndx > 0 && es.st_shndx < c->NumSecs) {
            const ELF32_SHDR& sh = c->Elf->Sections[es.st_shndx];
            s.End = std::min<U64>(s.End, std::max<U64>(s.Start, U64(sh.sh_addr) + sh.sh_size));
        } else if (s.Kind == 3) {
            // A function without a regular section, such as an undefined one, gets an empty range,
            // so BuildLabels does not walk over it.
            s.End = s.Start;
        }
        s.Index = I32(i);
        s.Shndx = es.st_shndx;
        s.Name = ElfSymName(c, i);
        s.Unique = s.Name;
        if (s.Kind == 3)
            c->MaxFuncSize = std::max(c->MaxFuncSize, s.Size);
        if (s.Kind == 2)
            c->MaxObjSize = std::max(c->MaxObjSize, s.Size);
    }
    // Names shared by symbols at different addresses get the name of their file in front.
    std::map<std::string, std::vector<U32>> byName;
    for (U32 i = 1; i < n; ++i)
        if (!c->Syms[i].Name.empty())
            byName[c->Syms[i].Name].push_back(i);
    for (const auto& [name, list] : byName) {
        // Aliases at the same address may share their name, since it stands for one place. Only a
        // name found at different addresses is changed.
        bool differ = false;
        for (U32 i : list)
            differ |= c->Syms[i].Start != c->Syms[list[0]].Start;
        if (!differ || !IsUsableName(name))
            continue;
        for (U32 i : list) {
            SYM& s = c->Syms[i];
            const char* parent = ELF_GetSymName(ELF_GetSymParent(ELF_MakeElfSymHandle(c->Elf, i)));
            std::string p = parent ? parent : "";
            // The file name is cut at its first dot and other unusual characters become '_': a
            // symbol `init` from "uart-drv.c" turns into "uart_drv.init". A name that already
            // starts with a dot gets no second one. Without a parent, the section index is
            // appended instead, as in "init_3".
            p = p.substr(0, p.find('.'));
            for (char& ch : p)
                if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.' && ch != '$')
                    ch = '_';
            if (!p.empty())
                s.Unique = name[0] == '.' ? p + name : p + "." + name;
            else if (s.Shndx)
                s.Unique = Format("%s_%d", name.c_str(), int(s.Shndx));
        }
    }
}

// Selects sections that are allocated, non-empty, have contents in the file and start inside a
// PT_LOAD segment with file contents. Create sums its progress totals with the same test that
// Print uses to choose sections, so a change here affects both alike.
bool IsExported(ASMEXP_CONTEXT* c, int n)
{
    const ELF32_SHDR* sh = Section(c, n);
    // The constructor and destructor tables are program data too: without them the rebuilt program would
    // not run its static constructors.
    const bool contents =
        sh && (sh->sh_type == SHT_PROGBITS || sh->sh_type == 14 || sh->sh_type == 15 || sh->sh_type == 16);
    if (!contents || !(sh->sh_flags & SHF_ALLOC) || !sh->sh_size)
        return false;
    for (int i = 0; i < NumSegments(c); ++i) {
        const ELF32_PHDR& ph = c->Elf->Segments[i];
        // The run address of the section is compared with the segment's virtual range, so
        // initialised data that is copied to RAM at startup is found by its RAM address.
        if (ph.p_type == PT_LOAD && ph.p_filesz && sh->sh_addr >= ph.p_vaddr &&
            sh->sh_addr < U64(ph.p_vaddr) + ph.p_filesz)
            return true;
    }
    return false;
}

// Recognises instructions that compute an address from the PC. For Thumb these are the narrow ADR,
// whose halfword sits in the upper 16 bits, and the wide adding and subtracting forms. For ARM
// they are ADD and SUB with an immediate and the PC as base, whatever the condition. On success
// *word holds the instruction.
bool IsAdr(ASMEXP_CONTEXT* c, const INST& inst, U32* word)
{
    if (!ReadInstWord(c, inst.Addr, inst.InstSet, word))
        return false;
    if (inst.InstSet == 2)
        return inst.Len == 2 ? (*word & 0xF8000000u) == 0xA0000000u
                             : ((*word & 0xFBFF8000u) == 0xF2AF0000u || (*word & 0xFBFF8000u) == 0xF20F0000u);
    return (*word & 0x0FFF0000u) == 0x028F0000u || (*word & 0x0FFF0000u) == 0x024F0000u;
}

// Makes section n current. The index must be valid, because the header is used unchecked. SecData
// may end up null, which ASMEXP_Print tests before it goes on.
void LoadSection(ASMEXP_CONTEXT* c, int n)
{
    const ELF32_SHDR* sh = Section(c, n);
    c->Sec = n;
    c->SecStart = sh->sh_addr;
    c->SecEnd = U64(sh->sh_addr) + sh->sh_size;
    c->SecData = ELF_GetSectionData(c->Elf, n);
    const char* name = ELF_GetSectionName(c->Elf, n);
    c->SecName = name ? name : "";
}

// A function that calls the same callee several times is listed once.
void AddCaller(ASMEXP_CONTEXT* c, int callee, int caller)
{
    std::vector<int>& list = c->Callers[size_t(callee)];
    if (std::find(list.begin(), list.end(), caller) == list.end())
        list.push_back(caller);
}

// Collects the addresses that need a label, in two passes: branch and ADR targets from the
// functions, then jump table targets from the executable sections. The look-ups used here need
// Syms, Starts and Values, and AddCaller needs Callers sized to Syms, so Create fills those first.
void BuildLabels(ASMEXP_CONTEXT* c)
{
    const U32 align = c->InstAlign();
    for (size_t i = 1; i < c->Syms.size(); ++i) {
        const SYM& f = c->Syms[i];
        if (f.Kind != 3)
            continue;
        c->Labels.push_back(f.Start);
        // Steps by the alignment and not by the instruction length. IsInstAddr weeds out data and
        // the middle of longer instructions.
        for (U64 a = f.Start; a < f.End; a += align) {
            if (!Core::IsInstAddr(a))
                continue;
            INST inst;
            if (!Analyze(c, a, &inst) || !inst.Target)
                continue;
            U32 word = 0;
            if (inst.Flags & FLAG_HAS_TARGET) {
                c->Labels.push_back(inst.Target);
                // A caller is recorded only when the branch goes to the exact start of another
                // function. Branches within a function and recursion add none.
                const SYM* callee = SymAt(c, inst.Target, 2);
                if (callee && callee->Kind == 3 && callee != &f)
                    AddCaller(c, callee->Index, int(i));
            } else if (!(inst.Flags & FLAG_LITERAL) && IsAdr(c, inst, &word)) {
                // The address an ADR computes is written as a label, so the pool it points into keeps its place.
                c->Labels.push_back(inst.Target);
            }
        }
    }
    for (int n = 1; n < c->NumSecs; ++n) {
        const ELF32_SHDR* sh = Section(c, n);
        if (!(sh->sh_flags & SHF_EXECINSTR) || !sh->sh_size || sh->sh_type == 8)
            continue;
        LoadSection(c, n);
        for (U64 a = c->SecStart; a < c->SecEnd;) {
            RUN run;
            // Without progress the rest of this section is skipped, and the walk goes on with the
            // next one.
            if (!ComputeRun(c, a, &run) || run.End <= a)
                break;
            if (run.Kind == RUN_TBB || run.Kind == RUN_TBH) {
                // The table entries are written relative to the branch instruction, so the
                // instruction in the four bytes before the table needs a label too.
                c->Labels.push_back(run.Start - 4);
                const U32 item = run.Item;
                // Entries count halfwords from the start of the table: with the table at 0x104, an
                // entry of 3 leads to 0x10A. A zero entry would point at the table itself and gets
                // no label.
                for (U64 e = run.Start; e + item <= run.End; e += item) {
                    U64 v = 0;
                    if (ReadValue(c, e, item, &v) && v)
                        c->Labels.push_back(run.Start + 2 * v);
                }
            } else if (run.Kind == RUN_PC_TABLE) {
                for (U64 e = run.Start; e + 4 <= run.End; e += 4) {
                    U64 v = 0;
                    // The words may carry the Thumb bit, which is removed so that the label sits
                    // on the instruction.
                    if (ReadValue(c, e, 4, &v))
                        c->Labels.push_back(v - v % align);
                }
            }
            a = run.End;
        }
    }
    std::sort(c->Labels.begin(), c->Labels.end());
    // LabelText counts list entries to number its labels, so a duplicate would leave a gap in the
    // numbers.
    c->Labels.erase(std::unique(c->Labels.begin(), c->Labels.end()), c->Labels.end());
    c->Sec = -1;
}

// ---------------------------------------------------------------------------------------------------------
// Printing

std::string Block(const char* kind, const std::string& name, U64 start, U64 size, int form)
{
    // Widens the gap after "Start:" so that the value lines up with the name: "Object" has six
    // letters and needs one blank, "Section" seven and needs two.
    const std::string pad(std::max<size_t>(strlen(kind), 5) - 5, ' ');
    std::string out = FRAME;
    out += "*\n";
    out += Format("*       %s %s\n", kind, name.c_str());
    if (form == 2)
        return out + "*/\n";
    out +=
        Format("*       Start:%s0x%.08X\n*       Size: %s%d\n", pad.c_str(), unsigned(start), pad.c_str(), int(size));
    if (form == 0)
        out += "*\n**********************************************************************\n";
    return out + "*/\n";
}

// The tab is a placeholder that ApplyColumn turns into padding up to the operand column.
std::string DataDirective(U32 size, U64 v)
{
    switch (size) {
    case 1: return Format(".byte\t0x%.02X", unsigned(v));
    case 2: return Format(".hword\t0x%.04X", unsigned(v));
    default: return Format(".word\t0x%.08X", unsigned(v));
    }
}

// One data item of a run as a directive line; false when it cannot be read.
bool PrintDataItem(ASMEXP_CONTEXT* c, U64 addr, U32 size, const RUN& run, std::string& out)
{
    if (size != 1 && size != 2 && size != 4) {
        Log(c, "invalid data item size");
        return false;
    }
    if (addr < c->SecStart || addr + size > c->SecEnd || !c->SecData) {
        Log(c, "data item address range out of bounds");
        return false;
    }
    const U64 v = Decode(c, c->SecData + (addr - c->SecStart), size);
    std::string line = ApplyColumn(c, DataDirective(size, v));
    std::string value;
    // Only an item of the full data size can hold an address. The smaller items at the end of a
    // run stay plain numbers.
    if ((run.Kind == RUN_CODE || run.Kind == RUN_POOL || run.Kind == RUN_OBJECT) && size == c->Info.MaxDataItemSize) {
        value = LiteralText(c, v);
    } else if (run.Kind == RUN_TBB || run.Kind == RUN_TBH) {
        // The expression reverses the entry's meaning: with the table at 0x104, entry 3 targets
        // 0x10A and the branch is at 0x100, so (0x10A - 0x100 - 4) / 2 gives 3 again. Written this
        // way, the table follows its targets if code is inserted. A zero entry stays a number.
        const U64 t = run.Start + 2 * v;
        const std::string target = t != run.Start ? LabelText(c, t) : std::string();
        const std::string inst = LabelText(c, run.Start - 4);
        if (!target.empty() && !inst.empty())
            value = Format("(%s - %s - 4) / 2", target.c_str(), inst.c_str());
    } else if (run.Kind == RUN_PC_TABLE) {
        // The label names the aligned address, so the Thumb bit is put back as " + 1" unless the
        // target is known to be ARM code.
        const U64 t = v - v % c->InstAlign();
        value = LabelText(c, t);
        INST inst;
        if (!value.empty() && !(Analyze(c, t, &inst) && inst.InstSet == 1))
            value += " + 1";
    }
    if (!value.empty()) {
        const size_t eq = line.find('=');
        line = eq != std::string::npos ? line.substr(0, eq + 1) + value
                                       : line.substr(0, std::min<size_t>(line.size(), size_t(c->Column()))) + value;
    }
    out += "    " + line + "\n";
    return true;
}

// Items of the run's size while they fit, then halves; inside code the addresses code refers to get
// their labels. The bytes printed.
U64 PrintDataRun(ASMEXP_CONTEXT* c, const RUN& run, std::string& out, bool labels)
{
    U64 a = run.Start;
    // Seven bytes in items of 4 come out as one word, one halfword and one byte. An Item of 0 is
    // treated as 1. If an item cannot be printed, the count so far is returned and the caller sees
    // a short result.
    for (U32 size = run.Item ? run.Item : 1; size >= 1 && a < run.End; size /= 2) {
        while (a + size <= run.End) {
            // The label at the function's own start is left to PrintFunction; writing it here as
            // well would define it twice.
            if (labels && a != c->FuncStart && InLabels(c, a)) {
                const std::string label = LabelText(c, a);
                if (!label.empty())
                    out += label + ":\n";
            }
            if (!PrintDataItem(c, a, size, run, out))
                return a - run.Start;
            a += size;
        }
        if (size == 1)
            break;
    }
    return a - run.Start;
}

// The disassembler's line rewritten into assembler source (without the indentation).
std::string RewriteInst(ASMEXP_CONTEXT* c, U64 addr, INST* inst)
{
    char buffer[1024];
    buffer[0] = 0;
    // A failed disassembly leaves an empty line, and the caller still moves on past the address.
    if (Core::Disassemble(addr, buffer, sizeof buffer) < 0 || !buffer[0]) {
        Log(c, "disassembly of memory location %.08X failed.", unsigned(addr));
        buffer[0] = 0;
    }
    buffer[sizeof buffer - 1] = 0;
    std::string line = buffer;
    // The GNU assembler for ARM takes ';' as a statement separator, so the text behind it would be
    // assembled as code. The loop ends because the replacement contains no ';'.
    for (size_t p; (p = line.find(';')) != std::string::npos;)
        line.replace(p, 1, "//");
    // The ".W" stays: it marks a wide encoding that has a narrow twin, and the assembler would pick the
    // narrow one without it.
    line = ApplyColumn(c, line);
    // Lowers the mnemonic and leaves the operands as they are. RewriteMovPairs searches for the
    // lower-case "movt" and depends on this.
    for (size_t i = 0; i < line.size() && int(i) < c->Column(); ++i)
        line[i] = char(tolower(static_cast<unsigned char>(line[i])));
    size_t comment = line.find("//");
    if (comment != std::string::npos) {
        const size_t open = line.find('[', comment);
        // Matches a bracket around ten characters, such as "[0x08001234]", and removes it. If " ="
        // follows it, those two characters go as well, so "// [0x08001234] =0x5" becomes "// 0x5".
        if (open != std::string::npos && open + 11 < line.size() && line[open + 11] == ']') {
            size_t n = 12;
            if (open + 13 < line.size() && line[open + 13] == '=')
                n += 2;
            line.erase(open, n);
        }
    }
    const size_t col = size_t(c->Column());
    Analyze(c, addr, inst);
    if (inst->Ok && (inst->Flags & FLAG_HAS_TARGET)) {
        const std::string label = LabelText(c, inst->Target);
        if (!label.empty()) {
            // Keeps what stands before the target: "cbz R0, " survives and the address behind the
            // comma is replaced, while a plain branch is replaced from the operand column on. A
            // comma inside the comment does not count. The disassembler's comment is dropped with
            // the old target.
            const size_t comma = line.size() > col ? line.find(", ", col) : std::string::npos;
            const size_t at = comma != std::string::npos && (comment == std::string::npos || comma < comment)
                                  ? comma + 2
                                  : std::min(col, line.size());
            line = line.substr(0, at) + label;
        }
    } else if (inst->Ok && (inst->Flags & FLAG_LITERAL) && inst->Target && line.find("[PC") == std::string::npos) {
        // A load written as "=value" gets the literal itself, as a symbol where possible. Lines
        // that address the pool through "[PC" do not come here and keep their offset.
        U64 v = 0;
        if (ReadValue(c, inst->Target, c->Info.MaxDataItemSize, &v)) {
            const size_t eq = line.find('=');
            line = (eq != std::string::npos ? line.substr(0, eq + 1) : line.substr(0, std::min(col, line.size()))) +
                   LiteralText(c, v);
        }
    } else if (inst->Ok && inst->Target && !(inst->Flags & FLAG_LITERAL)) {
        U32 word = 0;
        const std::string label = LabelText(c, inst->Target);
        // An ADR keeps its destination register and gets the label that BuildLabels entered for
        // its target.
        if (IsAdr(c, *inst, &word) && !label.empty()) {
            const size_t comma = line.size() > col ? line.find(", ", col) : std::string::npos;
            if (comma != std::string::npos)
                line = line.substr(0, comma + 2) + label;
        }
    }
    // The position is looked up again, because the replacements above may have shifted or removed
    // the comment.
    comment = line.find("//");
    if (comment != std::string::npos) {
        std::string code = line.substr(0, comment);
        while (!code.empty() && code.back() == ' ')
            code.pop_back();
        const std::string rest = line.substr(comment);
        if (rest.size() < 4)
            return code;
        // Comments line up at column 35, or follow after one blank when the code is longer.
        code.append(code.size() < 35 ? 35 - code.size() : 1, ' ');
        line = code + rest;
    }
    return line;
}

// Returns the text between the mnemonic and the first comma: "R0" for "    movt R0, #0x2000". It
// is empty when the line has no operand.
std::string FirstOperand(const std::string& line)
{
    size_t p = line.find_first_not_of(' ');
    p = line.find(' ', p);
    if (p == std::string::npos)
        return {};
    p = line.find_first_not_of(' ', p);
    const size_t e = line.find(',', p);
    return p == std::string::npos ? std::string() : line.substr(p, e == std::string::npos ? e : e - p);
}

// Starts at the first digit behind the first comma and reads it as hexadecimal, with or without a
// "0x".
bool SecondNumber(const std::string& line, U64* value)
{
    size_t p = line.find(',');
    if (p == std::string::npos)
        return false;
    p = line.find_first_of("0123456789", p);
    if (p == std::string::npos)
        return false;
    *value = strtoull(line.c_str() + p, nullptr, 16);
    return true;
}

bool IsInLoadSegment(ASMEXP_CONTEXT* c, U64 v)
{
    for (int i = 0; i < NumSegments(c); ++i) {
        const ELF32_PHDR& ph = c->Elf->Segments[i];
        if (ph.p_type == PT_LOAD && ph.p_filesz && v >= ph.p_paddr && v <= U64(ph.p_paddr) + ph.p_filesz)
            return true;
    }
    return false;
}

// movw/movt pairs that build an address become relocation expressions of its label.
void RewriteMovPairs(ASMEXP_CONTEXT* c, std::string& text)
{
    // Mnemonics are lower case by now; most runs have no movt at all.
    if (text.find("movt") == std::string::npos)
        return;
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        const size_t e = text.find('\n', p);
        lines.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e == std::string::npos ? text.size() : e + 1;
    }
    auto mnemonic = [](const std::string& l) {
        const size_t p = l.find_first_not_of(' ');
        return p == std::string::npos ? std::string() : l.substr(p, l.find(' ', p) - p);
    };
    bool changed = false;
    // For each register, every movt is paired with the nearest movw or mov.w above it that writes
    // the same register. The search stays within the lines of this run, so a pair split by a pool
    // is left as it is.
    for (int r = 0; r < 16; ++r) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!StartsWithNoCase(mnemonic(lines[i]), "movt") ||
                !StartsWithNoCase(FirstOperand(lines[i]), REG_NAMES[r]) ||
                FirstOperand(lines[i]).size() != strlen(REG_NAMES[r]))
                continue;
            size_t j = i;
            bool found = false;
            while (j-- > 0) {
                const std::string m = mnemonic(lines[j]);
                const std::string op = FirstOperand(lines[j]);
                if ((StartsWithNoCase(m, "movw") || StartsWithNoCase(m, "mov.w")) &&
                    op.size() == strlen(REG_NAMES[r]) && StartsWithNoCase(op, REG_NAMES[r])) {
                    found = true;
                    break;
                }
            }
            U64 hi = 0, lo = 0;
            if (!found || !SecondNumber(lines[i], &hi) || !SecondNumber(lines[j], &lo))
                continue;
            // An upper half of 0x2000 and a lower half of 0x0100 give 0x20000100. Values outside
            // the loaded image are taken for plain constants and keep their numbers.
            const U64 v = (hi << 16) + (lo & 0xFFFF);
            if (!IsInLoadSegment(c, v))
                continue;
            std::string label;
            if (const SYM* s = SymAt(c, v, -1))
                label = s->Unique;
            else if (const SYM* in = SymContaining(c, v))
                label = v == in->Start ? in->Unique : Format("%s+0x%X", in->Unique.c_str(), unsigned(v - in->Start));
            else
                label = SectionRelative(c, v);
            // Both lines are rewritten or neither is; relocating one half alone would mix an
            // address with a fixed number.
            if (!IsUsableName(label))
                continue;
            lines[i] = "    " + ApplyColumn(c, Format("movt\t%s, #:upper16:%s", REG_NAMES[r], label.c_str()));
            lines[j] = "    " + ApplyColumn(c, Format("movw\t%s, #:lower16:%s", REG_NAMES[r], label.c_str()));
            changed = true;
        }
    }
    if (!changed)
        return;
    text.clear();
    for (size_t i = 0; i < lines.size(); ++i)
        if (i + 1 < lines.size() || !lines[i].empty())
            text += lines[i] + "\n";
}

// Prints instructions from the run's start and returns the bytes covered. The last instruction may
// reach past run.End, so the result can exceed the length of the run, and the caller has to
// continue from the returned count.
U64 PrintCodeRun(ASMEXP_CONTEXT* c, const RUN& run, std::string& out)
{
    const U64 start = run.Start - run.Start % c->InstAlign();
    U64 a = start;
    std::string text;
    while (a < run.End) {
        if (a != c->FuncStart) {
            // A generated or function label comes first; failing that, any usable symbol that
            // starts here is written, so that references to it find a definition.
            std::string label = InLabels(c, a) ? LabelText(c, a) : std::string();
            if (label.empty())
                if (const SYM* s = SymAt(c, a, -1))
                    if (IsUsableName(s->Unique))
                        label = s->Unique;
            if (!label.empty())
                text += label + ":\n";
        }
        INST inst;
        text += "    ";
        text += RewriteInst(c, a, &inst);
        text += '\n';
        // An instruction that could not be analysed is stepped over by the alignment, which is at
        // least 1, so the loop moves on in any case.
        a += inst.Ok && inst.Len ? inst.Len : c->InstAlign();
        if (IsDataMarker(a))
            break;
    }
    RewriteMovPairs(c, text);
    out += text;
    return a > run.Start ? a - run.Start : 0;
}

// Walks back from the end over fill to the last real instruction and reports whether execution can
// continue past it. If so, the next function gets no .balign, since padding would end up in the
// path of execution. An instruction that fails to analyse counts as continuing; a function made of
// fill alone does not.
bool TailOptimised(ASMEXP_CONTEXT* c, const SYM* f)
{
    if (!f || f->End < f->Start + c->MinLen())
        return false;
    for (U64 a = f->End - c->MinLen();; a -= c->MinLen()) {
        if (Core::IsInstAddr(a)) {
            INST inst;
            if (!Analyze(c, a, &inst))
                return true;
            if (!(inst.Flags & FLAG_FILL))
                return !(inst.Flags & FLAG_NO_FALLTHROUGH);
        }
        // Stops before the step would go below the start of the function.
        if (a < f->Start + c->MinLen())
            return false;
    }
}

// The .balign of a function. It never exceeds what divides the section's end: the assembler pads a section
// to its largest alignment, which would move whatever follows it.
U32 FuncAlign(ASMEXP_CONTEXT* c, U64 start)
{
    // For a start of 0x8008 and a section end of 0x8124, 16 and 8 fail to divide both and the
    // result is 4. The option can lower this value but not raise it; 0 and the default setting
    // leave it as found.
    U32 a = 16;
    while (a > 1 && (start % a || c->SecEnd % a))
        a /= 2;
    const U32 opt = c->Opt.MaxFuncAlign;
    if (opt != 0 && opt != ASMEXP_ALIGN_DEFAULT && a >= opt)
        a = opt;
    return a;
}

// Drops the function's trailing NOP lines, at most `room` bytes of them: as many as the next function's
// alignment puts back, so that the code keeps its addresses.
void RemoveTrailingNops(ASMEXP_CONTEXT* c, U64 room)
{
    std::string& t = c->FuncText;
    // Each NOP line counts as two bytes. The caller passes the next alignment minus one: for an
    // alignment of 8 that is 7, so up to three NOPs go. A label line or any other instruction ends
    // the removal.
    for (U64 removed = 0; removed + 2 <= room; removed += 2) {
        if (t.size() < 2 || t.back() != '\n')
            return;
        const size_t start = t.rfind('\n', t.size() - 2);
        if (start == std::string::npos)
            return; // the only line stays
        const std::string line = t.substr(start + 1, t.size() - start - 2);
        if (line.substr(line.size() > 5 ? line.size() - 5 : 0).find("nop") == std::string::npos)
            return;
        t.erase(start + 1);
        c->CodeSize -= std::min<U64>(c->CodeSize, 2);
    }
}

// Writes the finished function: the comment block with its sizes and callers, the directives, then
// the collected body. It runs once the body is complete, as CodeSize, PoolSize and Last describe
// it only then.
void PrintFunction(ASMEXP_CONTEXT* c)
{
    const SYM* f = Sym(c, c->Func);
    const std::string name = f ? f->Unique : std::string();
    std::string out = FRAME;
    out += Format("*\n*       %s %s\n*\n*       Start:%s0x%.08X\n*       Size: %s%d", "Function",
                  name.empty() ? "?" : name.c_str(), "   ", unsigned(c->FuncStart), "   ", int(c->CodeSize));
    if (c->PoolSize)
        out += Format(" + %d Pool", int(c->PoolSize));
    out += "\n";
    if (c->Tail)
        out += Format("*       Note: %sTail optimized - Keep with code following\n", "   ");
    if (f) {
        std::vector<std::string> callers;
        for (int i : c->Callers[size_t(f->Index)])
            callers.push_back(c->Syms[size_t(i)].Unique);
        std::sort(callers.begin(), callers.end());
        for (size_t i = 0; i < callers.size(); ++i)
            out += Format(i == 0 ? "*       Callers: %s\n" : "*                %s\n", callers[i].c_str());
    }
    out += "*/\n";
    // Without a name there is nothing to define, so the block and the body are still written but
    // without directives and label.
    if (name.empty()) {
        Log(c, "function with empty name encountered");
    } else {
        const U32 entry = ELF_GetEntryPoint();
        if (entry != 0xFFFFFFFFu && f->Start == entry)
            out += Format("    .global %s\n", name.c_str());
        const U32 set = c->Last.InstSet;
        if (set != c->LastSetPrinted && set != 0) {
            out += set == 2 ? "    .thumb\n" : "    .arm\n";
            c->LastSetPrinted = set;
        }
        // .thumb_func applies to the label that follows, so it has to come before the name is
        // written.
        if (set == 2)
            out += "    .thumb_func\n";
        if (c->Align)
            out += Format("    .balign %d\n", int(FuncAlign(c, f->Start)));
        out += Format("    .type %s, %%function\n", name.c_str());
        out += name + ":\n";
    }
    c->Text += out;
    c->Text += c->FuncText;
    c->Text += "\n";
}

// Walks the section run by run and gathers text until the symbol at the current address changes,
// then writes the finished function and begins the next. Returns false as soon as a run yields no
// bytes, since the position could not move on.
bool PrintCodeSection(ASMEXP_CONTEXT* c, U64 from)
{
    U64 a = from;
    c->Func = -1;
    c->FuncText.clear();
    c->CodeSize = c->PoolSize = 0;
    bool prevTail = false;
    int lastKind = -1;
    bool started = false;
    for (;;) {
        const SYM* sel = nullptr;
        if (a < c->SecEnd) {
            sel = FuncContaining(c, a);
            if (!sel)
                sel = SymAt(c, a, -1);
        }
        const int selIndex = sel ? sel->Index : -1;
        // `started` forces the set-up on the first pass: an address without a symbol gives -1,
        // which equals the initial Func and would otherwise look like no change.
        if (a >= c->SecEnd || selIndex != c->Func || !started) {
            if (lastKind == RUN_CODE && (c->Opt.Flags & 1)) {
                // NOPs may go only where a .balign brings them back, at the start of a next
                // function that gets one. Tail still describes the finished function here, so this
                // test has to precede the assignment below. In other places the room is 0 and the
                // NOPs stay.
                const bool realigned = sel && a < c->SecEnd && a == sel->Start && !c->Tail;
                RemoveTrailingNops(c, realigned ? FuncAlign(c, a) - 1 : 0);
            }
            if (!c->FuncText.empty())
                PrintFunction(c);
            if (a >= c->SecEnd)
                return true;
            c->Func = selIndex;
            c->FuncStart = sel ? sel->Start : a;
            c->Tail = TailOptimised(c, sel);
            // A function that runs on into this one must not be separated from it by padding.
            c->Align = !prevTail;
            prevTail = c->Tail;
            c->PoolCount = 0;
            c->CodeSize = c->PoolSize = 0;
            c->FuncText.clear();
            started = true;
        }
        RUN run;
        ComputeRun(c, a, &run);
        std::string text;
        const U64 bytes = run.End <= a           ? 0
                          : run.Kind == RUN_CODE ? PrintCodeRun(c, run, text)
                                                 : PrintDataRun(c, run, text, true);
        if (!bytes)
            return false;
        // Halfword and word tables are aligned to their item size. Byte tables need no alignment.
        if (run.Kind == RUN_TBH || run.Kind == RUN_PC_TABLE)
            c->FuncText += Format("    .balign %d\n", int(run.Item));
        c->FuncText += text;
        if (run.Kind == RUN_POOL) {
            // The pool's own words: this disassembler's literal loads address them as [PC, #offset].
            ++c->PoolCount;
            // .pool tells the assembler to place the literals of its "=value" loads here, close to
            // the code that uses them.
            c->FuncText += "    .pool\n";
        }
        (run.Kind == RUN_CODE ? c->CodeSize : c->PoolSize) += bytes;
        lastKind = run.Kind;
        // Continues from the bytes really printed and not from run.End, because a code run can
        // stop early or reach past its end.
        a = run.Start + bytes;
        AddProgress(c, bytes, c->TotalCode);
    }
}

// The object at addr as a block, its directives, its label and its bytes; the bytes printed.
U64 PrintObject(ASMEXP_CONTEXT* c, const SYM& s, std::string& out)
{
    // Returning 0 makes the caller write the bytes as raw data instead.
    if (s.Unique.empty()) {
        Log(c, "object with empty name @ %X", unsigned(s.Start));
        return 0;
    }
    out += Block("Object", s.Unique, s.Start, s.Size, 1);
    out += Format("    .type %s, %%object\n", s.Unique.c_str());
    out += Format("    .size %s, %d\n", s.Unique.c_str(), int(s.Size));
    out += s.Unique + ":\n";
    // The object is clipped to its section. Labels are switched off because the object's own name
    // is written just above.
    const RUN run{s.Start, std::min(s.End, c->SecEnd), RUN_OBJECT, c->Info.MaxDataItemSize};
    const U64 bytes = PrintDataRun(c, run, out, false);
    if (bytes < s.Size)
        Log(c, "failed to print the assembly code of data symbol %s", s.Unique.c_str());
    return bytes;
}

// Alternates between named objects and stretches of raw data. An object that starts here is
// printed whole; bytes that belong to none go out as single items under one shared heading.
bool PrintDataSection(ASMEXP_CONTEXT* c, U64 from)
{
    const bool write = Section(c, c->Sec)->sh_flags & SHF_WRITE;
    bool afterObject = false, inRaw = false;
    for (U64 a = from; a < c->SecEnd;) {
        int e = -1;
        const SYM* obj = nullptr;
        // Looks up to three bytes ahead for the next object; e is its distance, or -1 when there
        // is none.
        for (int d = 0; d < 4 && e < 0; ++d) {
            const SYM* s = SymAt(c, a + U64(d), 1);
            if (s && s->Kind == 2) {
                e = d;
                obj = s;
            }
        }
        if (e == 0) {
            if (a != c->SecStart)
                c->Text += "\n";
            const U64 bytes = PrintObject(c, *obj, c->Text);
            afterObject = true;
            inRaw = false;
            // A complete object ends this pass. One of size 0 or one cut short falls through to a
            // raw item, so the position still moves on.
            if (bytes >= obj->Size && bytes) {
                a += bytes;
                AddProgress(c, bytes, c->TotalData);
                continue;
            }
            a += bytes;
        }
        // Raw items stop short of the next object and keep to their natural alignment. At 0x2000
        // with an object at 0x2002, room is 2 and a halfword is written, not a word.
        const U64 room = e > 0 ? U64(e) : c->SecEnd - a;
        const U32 size = (a % 4 == 0 && room >= 4) ? 4 : (a % 2 == 0 && room >= 2) ? 2 : 1;
        if (!inRaw) {
            if (afterObject)
                c->Text += "\n";
            c->Text += Block(write ? "RW Data" : "RO Data", "", 0, 0, 2);
            inRaw = true;
        }
        // The comparison with Start is needed because SymAt can also match through the aligned
        // form of an address.
        if (const SYM* s = SymAt(c, a, -1))
            if (s->Start == a && IsUsableName(s->Unique))
                c->Text += s->Unique + ":\n";
        const RUN run{a, a + size, RUN_OBJECT, size};
        if (!PrintDataItem(c, a, size, run, c->Text)) {
            Log(c, "failed to print the data item @ %X", unsigned(a));
            return false;
        }
        a += size;
        AddProgress(c, size, c->TotalData);
    }
    return true;
}

// Tries the two customary names first, then whatever usable symbol starts the section. An empty
// result means that the table is written without a label.
std::string VectorTableName(ASMEXP_CONTEXT* c)
{
    for (const char* name : {"_vectors", "__Vectors"})
        for (const SYM& s : c->Syms)
            if (s.Name == name)
                return s.Unique;
    const SYM* s = SymAt(c, c->SecStart, -1);
    return s && IsUsableName(s->Unique) ? s->Unique : std::string();
}

// The vector words; the bytes they cover.
U64 PrintVectors(ASMEXP_CONTEXT* c)
{
    const U64 count = (c->SecEnd - c->SecStart) / 4;
    if (!count || !c->SecData) {
        Log(c, "invalid vector table size");
        return 0;
    }
    const CORE_PLUGIN_API* api = Core::API();
    U64 words = 0;
    for (; words < count; ++words) {
        const U64 v = Decode(c, c->SecData + 4 * words, 4);
        // The first word is written as a number without being checked as a vector; on Cortex-M
        // cores it is the initial stack pointer.
        if (words == 0) {
            c->Text += Format("    .word 0x%X\n", unsigned(v));
            continue;
        }
        U8 answer = 0;
        // The first word not confirmed as a vector ends the table. The count returned below then
        // tells the caller where to go on with the rest of the section.
        if (!api || !api->pfCheckVector || api->pfCheckVector(v, &answer) != 0 || !answer)
            break;
        // Functions are preferred over other symbols at the same address, so a handler appears
        // under its function name where it has one.
        const SYM* s = SymAt(c, v, 2);
        if (!s || !IsUsableName(s->Unique))
            s = SymAt(c, v, -1);
        c->Text += s && IsUsableName(s->Unique) ? Format("    .word %s\n", s->Unique.c_str())
                                                : Format("    .word 0x%X\n", unsigned(v));
    }
    c->Text += "\n";
    return 4 * words;
}

// Writes the flags in the letters of the GNU assembler: flags 0x6 on a PROGBITS .text give
// .section ".text", "ax", %progbits. The type is marked with '%' because '@' starts a comment on
// ARM. Types not listed are left out.
std::string SectionDirective(const ELF32_SHDR* sh, const std::string& name)
{
    std::string flags;
    const struct
    {
        U32 bit;
        char letter;
    } letters[] = {{0x2, 'a'}, {0x1, 'w'}, {0x4, 'x'}, {0x10, 'M'}, {0x20, 'S'}, {0x200, 'G'}, {0x400, 'T'}};
    for (const auto& l : letters)
        if (sh->sh_flags & l.bit)
            flags += l.letter;
    std::string out = "    .section \"" + name + "\"";
    if (!flags.empty())
        out += ", \"" + flags + "\"";
    const char* type = nullptr;
    switch (sh->sh_type) {
    case 1: type = "progbits"; break;
    case 7: type = "note"; break;
    case 8: type = "nobits"; break;
    case 14: type = "init_array"; break;
    case 15: type = "fini_array"; break;
    case 16: type = "preinit_array"; break;
    default: break;
    }
    if (type)
        out += std::string(", %") + type;
    return out + "\n";
}

// Longer text is returned whole, so a column can be pushed out but nothing is cut.
std::string Padded(std::string text, size_t column)
{
    if (text.size() < column)
        text.append(column - text.size(), ' ');
    return text;
}

// Writes one long block comment with the export's details, then the directive that selects the
// unified syntax. Nothing put into it may contain the closing mark of a comment.
void PrintHeader(ASMEXP_CONTEXT* c)
{
    char version[32];
    ASMEXP_FormatVersion(c->Opt.Version, version, sizeof version);
    // Fills 68 characters between two stars, for a width of 70. "Tavrin" has six letters and gets
    // 31 blanks on both sides.
    auto centred = [](const char* text) {
        const int len = int(strlen(text));
        const int left = std::max(0, (68 - len) / 2), right = std::max(0, 68 - len - left);
        return "*" + std::string(size_t(left), ' ') + text + std::string(size_t(right), ' ') + "*\n";
    };
    std::string& t = c->Text;
    t += FRAME;
    t += Format("*            Disassembly export, generated by Tavrin %s           *\n", version);
    t += centred("Tavrin");
    t += centred("Source-level debugging for microcontrollers");
    t += centred("The Tavrin project");
    t += std::string(70, '*') + "\n\n";
    t += "-------------------------- END-OF-HEADER -----------------------------\n\n";
    std::tm now{};
    if (g_FixedTime) {
        now = g_Time;
    } else {
        const std::time_t seconds = std::time(nullptr);
        localtime_r(&seconds, &now);
    }
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    t += Format("File    : %s\n", c->OutName.c_str());
    // The clamp keeps the index inside the month table even if a time set from outside is out of
    // range.
    t += Format("Date    : %d. %s %d %.02d:%.02d\n", now.tm_mday, months[std::clamp(now.tm_mon, 0, 11)],
                now.tm_year + 1900, now.tm_hour, now.tm_min);
    t += Format("Source  : %s\n\n", c->ProgName.c_str());
    t += "Additional Information:\n\n";

    size_t w = 0;
    for (int i = 0; i < c->NumSecs; ++i) {
        const char* name = ELF_GetSectionName(c->Elf, i);
        w = std::max(w, name ? strlen(name) : 0);
    }
    w = std::min<size_t>(w, 256);
    const size_t col = w + 27;
    auto line = [&](const char* label, const std::string& value) { t += Padded(label, col) + value + "\n"; };
    t += "  Export Options:\n";
    line("    Export whole file:", "Yes");
    line("    Remove NOPs at end of function:", (c->Opt.Flags & 1) ? "Yes" : "No");
    const U32 align = c->Opt.MaxFuncAlign;
    line("    Maximum Function Alignment:", align == 1 || align == 2 || align == 4 || align == 8 || align == 16
                                                ? std::to_string(align)
                                            : align == ASMEXP_ALIGN_DEFAULT ? "Default"
                                                                            : "None");
    t += "\n";
    t += "  Application Information:\n";
    std::string producer = ELF_GetProducer() ? ELF_GetProducer() : "";
    producer = producer.substr(0, 2047);
    for (size_t i = 0; i < producer.size(); ++i) {
        const char ch = producer[i];
        // The text is cut at the first character outside this set. '*' and '/' are outside it, so
        // the producer string cannot close the surrounding comment.
        if (!isalnum(static_cast<unsigned char>(ch)) && !strchr(" +,-._", ch)) {
            producer.resize(i);
            break;
        }
    }
    line("    Producer:", producer);
    // Relocation entries exist only in REL and RELA sections; the symbol table's entries are none.
    U64 relocs = 0;
    for (int i = 0; i < c->NumSecs; ++i)
        if (Section(c, i)->sh_type == 9 || Section(c, i)->sh_type == 4)
            relocs += ELF_GetSectionNumEntries(c->Elf, i);
    line("    Relocation symbols available:", relocs ? "Yes" : "No");
    t += "\n";
    t += "  Exported Sections:\n";
    // An address takes ten characters plus one blank, hence the steps of 11 between the columns.
    // The name column has four blanks in front and one behind the longest name.
    t += Padded(Padded(Padded("    Name", w + 5) + "Start", w + 16) + "Size", w + 27) + "Flags\n";
    for (int i = 1; i < c->NumSecs; ++i) {
        if (!IsExported(c, i))
            continue;
        const ELF32_SHDR* sh = Section(c, i);
        const char* name = ELF_GetSectionName(c->Elf, i);
        std::string flags;
        const struct
        {
            U32 bit;
            char letter;
        } letters[] = {{0x2, 'A'}, {0x1, 'W'}, {0x4, 'X'}, {0x10, 'M'}, {0x20, 'S'}, {0x200, 'G'}, {0x400, 'T'}};
        for (const auto& l : letters)
            if (sh->sh_flags & l.bit)
                flags += l.letter;
        std::string row = Padded(Padded(Padded(std::string("    ") + (name ? name : ""), w + 5) +
                                            Format("0x%.08X", unsigned(sh->sh_addr)),
                                        w + 16) +
                                     Format("0x%.08X", unsigned(sh->sh_size)),
                                 w + 27) +
                          flags;
        t += row.substr(0, 511) + "\n";
    }
    t += "*/\n";
    t += "    .syntax unified\n\n";
}

} // namespace

// Passing null returns to the real clock. The value is copied, so the caller's structure need not
// live on.
void ASMEXP_SetTimeForTests(const std::tm* time)
{
    g_FixedTime = time != nullptr;
    if (time)
        g_Time = *time;
}

// 12304 becomes "V1.23d": the last two digits select the letter, 1 for 'a' to 26 for 'z'. Other
// values give a blank, so one character follows the number in either case.
void ASMEXP_FormatVersion(U32 version, char* buffer, int size)
{
    const U32 patch = version % 100;
    const char letter = patch >= 1 && patch <= 26 ? char('a' + patch - 1) : ' ';
    snprintf(buffer, size_t(size), "V%u.%u%c", version / 10000, version % 10000 / 100, letter);
}

// Builds the whole model up front and hands over a context that the caller releases with
// ASMEXP_Free. Null for elf or out gives -1. Other problems are logged and the context is still
// created.
int ASMEXP_Create(ELF_CTX* elf, const char* programFileName, const ASMEXP_OPTIONS& options, ASMEXP_CONTEXT** out)
{
    if (!out || !elf)
        return -1;
    *out = nullptr;
    auto* c = new ASMEXP_CONTEXT;
    c->Opt = options;
    c->Elf = elf;
    c->ProgName = std::string(programFileName ? programFileName : "").substr(0, 255);
    c->Info = Core::GetStaticInfo();
    c->NumSecs = ELF_GetNumSections(elf);

    const CORE_PLUGIN_API* api = Core::API();
    U32 dataEndian = 0, coreEndian = 0;
    if (!api || !api->pfGetByteOrder || !elf->Header ||
        api->pfGetByteOrder(CORE_ELF_HEADER_SIZE, elf->Header, &dataEndian, &coreEndian) != 0) {
        // Without the byte order the vector table is not looked for and the totals stay 0, so no
        // progress is reported.
        Log(c, "failed to obtain ELF file byte order information");
    } else {
        c->ByteOrder = dataEndian;
        if (ELF_GetLowestLoadAddr(elf, &c->LowestLoad) != 0)
            Log(c, "program load address indeterminable");
        // A section called ".vectors" is preferred. Failing that, the first PROGBITS section
        // holding the lowest load address is taken.
        for (int i = 1; i < c->NumSecs && c->VecSec < 0; ++i) {
            const char* name = ELF_GetSectionName(elf, i);
            if (name && strcmp(name, ".vectors") == 0)
                c->VecSec = i;
        }
        for (int i = 1; i < c->NumSecs && c->VecSec < 0; ++i) {
            const ELF32_SHDR* sh = Section(c, i);
            if (sh->sh_type == SHT_PROGBITS && c->LowestLoad >= sh->sh_addr &&
                c->LowestLoad < U64(sh->sh_addr) + sh->sh_size)
                c->VecSec = i;
        }
        for (int i = 1; i < c->NumSecs; ++i)
            if (IsExported(c, i))
                ((Section(c, i)->sh_flags & SHF_EXECINSTR) ? c->TotalCode : c->TotalData) += Section(c, i)->sh_size;
    }
    BuildSymbols(c);
    // Names that cannot be printed, such as mapping symbols, are kept out, so they do not split
    // runs.
    for (const SYM& sym : c->Syms)
        if (sym.Kind != 0 && IsUsableName(sym.Name))
            c->Starts.push_back(sym.Start);
    std::sort(c->Starts.begin(), c->Starts.end());
    c->Starts.erase(std::unique(c->Starts.begin(), c->Starts.end()), c->Starts.end());
    // As the core module compares them: relocated, functions as instruction addresses.
    for (U32 i = 1; i < elf->NumSyms; ++i) {
        const U64 v = ELF_GetElfSymValueRelocated(ELF_MakeElfSymHandle(elf, i));
        c->Values.push_back(v);
        c->Values.push_back(v - v % c->InstAlign());
    }
    std::sort(c->Values.begin(), c->Values.end());
    c->Values.erase(std::unique(c->Values.begin(), c->Values.end()), c->Values.end());
    // Has to match Syms in size before BuildLabels, which indexes it by symbol.
    c->Callers.assign(c->Syms.size(), {});
    BuildLabels(c);
    *out = c;
    return 0;
}

// Produces the complete text in memory; outputPath serves only for the name shown in the header,
// and no file is written. A failure returns -1, but *text is still set and holds what was printed
// up to then. The same context can be printed again.
int ASMEXP_Print(ASMEXP_CONTEXT* c, const char* outputPath, const char** text)
{
    if (!c || !outputPath || !text)
        return -1;
    c->Text.clear();
    // A program's source runs to about 17 characters per byte of code: grown by doubling, the text of a
    // large program was copied over and over. Reserved pages that are never written cost nothing.
    c->Text.reserve(size_t(std::min<U64>(c->TotalCode * 24 + c->TotalData * 8 + (1u << 20), U64(1) << 31)));
    c->Failed = false;
    c->Progress = 0;
    c->Percent = 0;
    // Reset so that a second print announces the instruction set again before its first function.
    c->LastSetPrinted = 0;
    std::string path = outputPath;
    const size_t slash = path.find_last_of("/\\");
    // Accepts both kinds of slash as separator and keeps the last part of the path.
    c->OutName = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 255);
    PrintHeader(c);
    for (int i = 1; i < c->NumSecs; ++i) {
        if (!IsExported(c, i))
            continue;
        LoadSection(c, i);
        // A section without data is skipped and the export goes on, though the final result
        // reports failure. A section without a name, below, ends the export.
        if (!c->SecData) {
            Log(c, "the data pointer of ELF data section %d is invalid", i);
            c->Failed = true;
            continue;
        }
        if (c->SecName.empty()) {
            Log(c, "failed to obtain the name of ELF data section %d", i);
            Log(c, "invalid section name");
            c->Failed = true;
            break;
        }
        const ELF32_SHDR* sh = Section(c, i);
        U64 from = c->SecStart;
        if (i == c->VecSec) {
            const std::string name = VectorTableName(c);
            c->Text += Block("Section", c->SecName, c->SecStart, sh->sh_size, 0);
            // The table keeps its own section, which the header alone would not name.
            c->Text += SectionDirective(sh, c->SecName);
            if (!name.empty()) {
                c->Text += "\n" + Block("Object", "Vectors", 0, 0, 2);
                c->Text += Format("    .global %s\n", name.c_str());
                c->Text += name + ":";
            }
            c->Text += "\n";
            // Moves past the printed vectors, so that code or data sharing the section with the
            // table is written by the ordinary printers.
            from += PrintVectors(c);
            AddProgress(c, from - c->SecStart, c->TotalData + c->TotalCode);
            if (from >= c->SecEnd) {
                c->Text += "\n";
                continue;
            }
        } else {
            c->Text += Block("Section", c->SecName, c->SecStart, sh->sh_size, 0);
            c->Text += SectionDirective(sh, c->SecName);
            c->Text += "\n";
        }
        // A section marked executable goes through the marker-based splitting; the others are
        // printed by their object symbols.
        const bool ok = (sh->sh_flags & SHF_EXECINSTR) ? PrintCodeSection(c, from) : PrintDataSection(c, from);
        if (!ok) {
            Log(c, "failed to print section %s", c->SecName.c_str());
            c->Failed = true;
            break;
        }
        c->Text += "\n";
    }
    *text = c->Text.c_str();
    return c->Failed ? -1 : 0;
}

// Also ends the life of the text returned by ASMEXP_Print. Null gives -1.
int ASMEXP_Free(ASMEXP_CONTEXT* context)
{
    if (!context)
        return -1;
    delete context;
    return 0;
}
