// Program files built by the cross compiler: the ELF tables against arm-none-eabi-readelf, the debug
// information load against readelf's dump of the same entries, and the close.
#include "elf_builder.h"
#include "elf_test_support.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

using namespace elftest;

namespace {

// Each name is run once through both parameterized tests below. The name itself carries an
// expectation: the load test derives the highest DWARF version from the words "dwarf4" and
// "newlib", so a new fixture has to follow the same naming.
const char* const kFixtures[] = {"demo.elf",          "c-O0-dwarf4.elf",   "c-O2-dwarf5.elf",
                                 "c-O2-dwarf4.elf",   "cpp-dwarf5.elf",    "cpp-dwarf4.elf",
                                 "newlib-dwarf5.elf", "newlib-dwarf4.elf", "c-be-dwarf5.elf"};

std::string Tool(const char* configured, const char* fallback)
{
    // A null or an empty configured path gives the fallback, which the shell then looks up on
    // PATH.
    return configured && *configured ? configured : fallback;
}

std::string Readelf(const std::string& args, const std::string& file)
{
    // Standard error is dropped so that readelf's warnings can't mix with the text the regular
    // expressions parse.
    return RunCommand(Tool(TAVRIN_ARM_READELF_PATH, "arm-none-eabi-readelf") + " " + args + " " + file +
                      " 2>/dev/null");
}

// Each line row as (address, unit, line, column, file number, path index, flags), and the paths (a
// missing one as "-").
std::vector<std::array<U32, 7>> LineRows(const ELF_CTX* ctx)
{
    // Rows stay in the reader's order, because the line tests compare whole vectors and a
    // reordering must show. The seven positions are used by number later: 0 is the address, 2 the
    // line, 5 the path index and 6 the flags.
    std::vector<std::array<U32, 7>> rows;
    for (I64 i = 0; i < ctx->SrcLines.count; ++i) {
        const ELF_SRC_LINE& r = ctx->SrcLines.items[i];
        // A path index at or past the count gives no file record; the unit and file number then
        // become ~0u instead of reading beyond the list.
        const auto* f = r.PathIndex < ctx->SrcLinePaths.count
                            ? static_cast<const ELF_SRC_LINE_FILE*>(ctx->SrcLinePaths.items[r.PathIndex])
                            : nullptr;
        rows.push_back(
            {r.Addr, f ? f->UnitOffset : ~0u, r.Line, r.Column, f ? f->FileNumber : ~0u, r.PathIndex, r.Flags});
    }
    return rows;
}

std::vector<std::string> LinePaths(const ELF_CTX* ctx)
{
    std::vector<std::string> paths;
    for (I64 i = 0; i < ctx->SrcLinePaths.count; ++i) {
        const auto* f = static_cast<const ELF_SRC_LINE_FILE*>(ctx->SrcLinePaths.items[i]);
        paths.push_back(f->HasPath ? f->Path : "-");
    }
    return paths;
}

// What readelf's dump of .debug_info says the entry index must hold.
struct Expected
{
    // Only dies counts every entry readelf prints, type units included. The other counters are
    // filtered, and one entry can add to several of them: a static variable inside a function
    // counts as a global and as a local.
    unsigned dies = 0, units = 0, funcs = 0, inlines = 0, types = 0, namespaces = 0, globals = 0, locals = 0,
             members = 0;
    // 1 unless some compile unit names a C++ language, which makes it 2; a single C++ unit among C
    // units is enough.
    int language = 1;
};

Expected FromReadelf(const std::string& file)
{
    // One parsed entry. The depth is the first number readelf prints, so "<2><4f>" is a grandchild
    // of its unit, and the attribute values are kept as raw text.
    struct Die
    {
        int depth;
        std::string tag;
        std::map<std::string, std::string> attrs;
        bool inTypes; // type units are only searched for types and their members
    };
    std::vector<Die> dies;
    std::istringstream in(Readelf("--debug-dump=info", file));
    // The null entries that end a list of children have no tag in parentheses, so this pattern
    // skips them and they are not counted.
    std::regex dieRe(R"(^ <(\d+)><[0-9a-f]+>: Abbrev Number: \d+ \((DW_TAG_\w+)\))");
    std::regex attrRe(R"(^    <[0-9a-f]+>\s+(DW_AT_\w+)\s*: ?(.*)$)");
    std::smatch m;
    bool inTypes = false;
    for (std::string line; std::getline(in, line);) {
        // The flag holds from one section heading to the next, so every entry knows which section
        // it was printed under.
        if (line.rfind("Contents of the ", 0) == 0)
            inTypes = line.find(".debug_types") != std::string::npos;
        // An attribute line belongs to the entry read last; attribute lines ahead of the first
        // entry are ignored.
        if (std::regex_search(line, m, dieRe))
            dies.push_back({std::stoi(m[1]), m[2], {}, inTypes});
        else if (!dies.empty() && std::regex_search(line, m, attrRe))
            dies.back().attrs[m[1]] = m[2];
    }
    Expected e;
    // The stack holds pointers into dies, which works because the vector is complete by now;
    // growing it during this loop would leave them dangling.
    std::vector<const Die*> stack;
    for (const Die& d : dies) {
        // The entries come parent first, so cutting the stack to the depth leaves just the
        // ancestors. After an entry at depth 3, one at depth 2 keeps stack[0] and stack[1], its
        // unit and its parent, and is then pushed as stack[2].
        stack.resize(size_t(d.depth));
        stack.push_back(&d);
        ++e.dies;
        auto has = [&](const char* a) { return d.attrs.count(a) != 0; };
        bool decl = has("DW_AT_declaration"), artificial = has("DW_AT_artificial");
        bool inFunc = false;
        // The bound leaves out the entry itself, so a subprogram is not inside a function merely
        // by being one. For unit, subprogram, lexical block, variable the loop looks at the first
        // three and finds the subprogram.
        for (size_t i = 0; i + 1 < stack.size(); ++i)
            inFunc |= stack[i]->tag == "DW_TAG_subprogram" || stack[i]->tag == "DW_TAG_inlined_subroutine";
        const Die* parent = stack.size() > 1 ? stack[stack.size() - 2] : nullptr;
        const std::string& t = d.tag;
        // Skipped entries have already been counted in dies and pushed on the stack, so their
        // children still see the right parent.
        if (d.inTypes && t != "DW_TAG_typedef" && t != "DW_TAG_structure_type" && t != "DW_TAG_class_type" &&
            t != "DW_TAG_union_type" && t != "DW_TAG_enumeration_type" && t != "DW_TAG_member" &&
            t != "DW_TAG_enumerator" && t != "DW_TAG_subprogram")
            continue;
        // A method declared in a type unit passes only below a structure or class. It can then add
        // to members alone, as the function count below excludes type units.
        if (d.inTypes && t == "DW_TAG_subprogram" &&
            !(parent && (parent->tag == "DW_TAG_structure_type" || parent->tag == "DW_TAG_class_type")))
            continue;
        if (t == "DW_TAG_compile_unit") {
            ++e.units;
            auto lang = d.attrs.find("DW_AT_language");
            if (lang != d.attrs.end() && lang->second.find("C++") != std::string::npos)
                e.language = 2;
        }
        if (t == "DW_TAG_subprogram" && !decl && !artificial && !d.inTypes)
            ++e.funcs;
        if (t == "DW_TAG_inlined_subroutine" && !decl && !artificial)
            ++e.inlines;
        if (t == "DW_TAG_typedef")
            ++e.types;
        // The size test drops empty or sizeless types. Base 0 lets stoul read both decimal and 0x
        // values, and at() can't throw because has() is evaluated before it.
        if ((t == "DW_TAG_structure_type" || t == "DW_TAG_class_type" || t == "DW_TAG_union_type" ||
             t == "DW_TAG_enumeration_type") &&
            !decl && !artificial && has("DW_AT_byte_size") &&
            std::stoul(d.attrs.at("DW_AT_byte_size"), nullptr, 0) != 0)
            ++e.types;
        if (t == "DW_TAG_namespace")
            ++e.namespaces;
        if (t == "DW_TAG_variable" && !decl && !artificial) {
            // A fixed address means the whole location is one DW_OP_addr. "(DW_OP_addr: 20000000)"
            // matches, while a location with a further operation after the address doesn't, since
            // the parenthesis must close directly behind the number and end the text.
            const std::string& loc = d.attrs.count("DW_AT_location") ? d.attrs.at("DW_AT_location") : "";
            bool fixed = std::regex_search(loc, std::regex(R"(\(DW_OP_addr: [0-9a-f]+\)\s*$)"));
            if (!inFunc || fixed)
                ++e.globals;
        }
        // This has no artificial test, unlike the globals, so a method's implicit this parameter
        // counts as a local.
        if ((t == "DW_TAG_variable" || t == "DW_TAG_formal_parameter") && inFunc && !decl)
            ++e.locals;
        // DWARF 5 declares a static data member as a variable of its class.
        if ((t == "DW_TAG_member" || t == "DW_TAG_enumerator" || t == "DW_TAG_subprogram" || t == "DW_TAG_variable") &&
            parent && !artificial &&
            (parent->tag == "DW_TAG_structure_type" || parent->tag == "DW_TAG_class_type" ||
             parent->tag == "DW_TAG_union_type" || parent->tag == "DW_TAG_enumeration_type"))
            ++e.members;
    }
    return e;
}

unsigned CountLines(const std::string& text, const std::regex& re)
{
    // Counts matching lines, not matches, so a line that matches twice still adds one.
    unsigned n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += std::regex_search(line, re) ? 1 : 0;
    return n;
}

// ElfTest already brings the test base class, so only the parameter interface is added to it.
class ElfDwarf : public ElfTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(ElfDwarf, SectionsSegmentsAndSymbolsMatchReadelf)
{
    std::string file = Fixture(GetParam());
    // With false the file is opened without loading debug information; this test needs just the
    // ELF tables.
    ELF_CTX* ctx = ELF_Open(file.c_str(), false);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ErrorCodes().empty());

    // [Nr] Name Type Addr Off Size ...
    std::istringstream sections(Readelf("-S -W", file));
    // The name group may be empty. For section 0 readelf prints only the type word NULL, and the
    // pattern then matches with an empty name and NULL as the type.
    std::regex secRe(R"(^\s*\[\s*(\d+)\]\s+(\S*)\s+\S+\s+([0-9a-f]{8})\s+([0-9a-f]{6,8})\s+([0-9a-f]{6,8}))");
    std::smatch m;
    int seen = 0;
    for (std::string line; std::getline(sections, line);) {
        if (!std::regex_search(line, m, secRe))
            continue;
        int n = std::stoi(m[1]);
        ++seen;
        const char* name = ELF_GetSectionName(ctx, n);
        // A null name pointer and a captured "NULL" both count as the empty name, so section 0
        // compares equal however the two sides express it.
        EXPECT_EQ(name ? name : "", std::string(m[2]) == "NULL" ? "" : std::string(m[2])) << n;
        EXPECT_EQ(ctx->Sections[n].sh_addr, std::stoul(m[3], nullptr, 16)) << n;
        EXPECT_EQ(ctx->Sections[n].sh_offset, std::stoul(m[4], nullptr, 16)) << n;
        EXPECT_EQ(ctx->Sections[n].sh_size, std::stoul(m[5], nullptr, 16)) << n;
    }
    // The loop only proves that what readelf lists is right; the count proves that the reader
    // holds no section more or less.
    EXPECT_EQ(seen, ELF_GetNumSections(ctx));

    // Type Offset VirtAddr PhysAddr FileSiz MemSiz
    std::istringstream segments(Readelf("-l -W", file));
    // Only these four types are recognised. A fixture with a segment of another type would have
    // that line skipped, and the following comparisons and the final count would no longer line
    // up.
    std::regex segRe(
        R"(^\s+(LOAD|NOTE|ARM_EXIDX|GNU_STACK)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))");
    int seg = 0;
    for (std::string line; std::getline(segments, line);) {
        if (!std::regex_search(line, m, segRe))
            continue;
        // Fatal, because the next line indexes the segment table with seg. Segments carry no
        // number in the dump, so they are paired by order.
        ASSERT_LT(seg, ELF_GetNumSegments(ctx));
        const ELF32_PHDR& ph = ctx->Segments[seg++];
        EXPECT_EQ(ph.p_offset, std::stoul(m[2], nullptr, 16));
        EXPECT_EQ(ph.p_vaddr, std::stoul(m[3], nullptr, 16));
        EXPECT_EQ(ph.p_paddr, std::stoul(m[4], nullptr, 16));
        EXPECT_EQ(ph.p_filesz, std::stoul(m[5], nullptr, 16));
    }
    EXPECT_EQ(seg, ELF_GetNumSegments(ctx));

    // Num: Value Size Type Bind Vis Ndx Name; sizes readelf shows as 0 are filled in by the reader.
    std::istringstream syms(Readelf("-s -W", file));
    std::regex symRe(R"(^\s+(\d+):\s+([0-9a-f]{8})\s+(\d+)\s+(\w+)\s+\w+\s+\w+\s+\w+\s*(\S*))");
    unsigned count = 0;
    for (std::string line; std::getline(syms, line);) {
        if (!std::regex_search(line, m, symRe))
            continue;
        // The index comes from readelf's own number column rather than from a line counter, so a
        // skipped line can't shift the later symbols. It is checked against NumSyms before it is
        // used.
        U32 i = U32(std::stoul(m[1]));
        ASSERT_LT(i, ctx->NumSyms);
        ++count;
        const ELF32_SYM& s = ctx->Syms[i];
        if (std::string(m[4]) != "FILE") {
            EXPECT_EQ(s.st_value, std::stoul(m[2], nullptr, 16)) << m[5];
        }
        // A size of 0 in the dump is no evidence, since the reader may have put its own there;
        // other sizes have to agree.
        if (std::stoul(m[3]) != 0) {
            EXPECT_EQ(s.st_size, std::stoul(m[3])) << m[5];
        }
        const char* name = _GetElfSymNameOf(ctx, i);
        if (std::string(m[4]) != "SECTION") { // readelf shows the section's name for these
            EXPECT_EQ(name ? name : "", std::string(m[5]));
        }
    }
    EXPECT_EQ(count, ctx->NumSyms);
}

TEST_P(ElfDwarf, DebugInformationLoadMatchesReadelf)
{
    std::string file = Fixture(GetParam());
    ELF_CTX* ctx = ELF_Open(file.c_str(), true);
    ASSERT_NE(ctx, nullptr);
    // On failure the message carries the first report's text, which says more than the code list.
    EXPECT_TRUE(ErrorCodes().empty()) << (Reports().empty() ? "" : Reports().front().text);
    // State 1 marks a finished load, not one free of errors: the tests with missing and damaged
    // sections expect it as well.
    EXPECT_EQ(ctx->State, 1);
    EXPECT_FALSE(ELF_Busy);

    Expected e = FromReadelf(file);
    // From here on the reader's counts are held against an independent parse of readelf's dump.
    // Changing which entries the reader collects means changing the filters in FromReadelf with
    // it.
    EXPECT_EQ(unsigned(ctx->NumDwarfSyms), e.dies);
    EXPECT_EQ(unsigned(ctx->CompUnits.count), e.units);
    EXPECT_EQ(unsigned(ctx->Funcs.count), e.funcs);
    EXPECT_EQ(unsigned(ctx->Inlines.count), e.inlines);
    EXPECT_EQ(unsigned(ctx->Types.count), e.types);
    EXPECT_EQ(unsigned(ctx->Namespaces.count), e.namespaces);
    EXPECT_EQ(unsigned(ctx->GlobalVars.count), e.globals);
    EXPECT_EQ(unsigned(ctx->NumLocals), e.locals);
    EXPECT_EQ(unsigned(ctx->NumMembers), e.members);
    EXPECT_EQ(ctx->Language, e.language);

    std::string frames = Readelf("--debug-dump=frames", file);
    // The two patterns can't count each other's lines: an FDE line mentions its CIE only as lower
    // case "cie=", and the search respects case.
    EXPECT_EQ(unsigned(ctx->NumFdes), CountLines(frames, std::regex(R"( FDE cie=)")));
    EXPECT_EQ(unsigned(ctx->NumCies), CountLines(frames, std::regex(R"( CIE\b)")));
    EXPECT_EQ(ctx->RaRegister, 14); // lr

    std::string macros = Readelf("--debug-dump=macro", file);
    // The pattern is open to the right, so forms such as DW_MACRO_define_strp count too, while
    // DW_MACRO_undef doesn't.
    EXPECT_EQ(unsigned(ctx->Macros.count), CountLines(macros, std::regex(R"(^\s*DW_MACRO_define)")));
    EXPECT_GT(ctx->SrcLines.count, 0);
    // newlib's own units are DWARF 5 in both newlib fixtures.
    std::string param = GetParam();
    // find("newlib") is used as a truth value: it gives 0, false, for a name that starts with the
    // word, and npos, true, for one without it. So "c-O2-dwarf4.elf" expects 4 and
    // "newlib-dwarf4.elf" expects 5.
    EXPECT_EQ(ctx->MaxUnitVersion, param.find("dwarf4") != std::string::npos && param.find("newlib") ? 4 : 5);

    ASSERT_NE(ctx->MainFunc, nullptr);
    EXPECT_STREQ(_DieName(ctx->MainFunc), "main");

    // Every unit start and every listed entry resolves to a registered DIE of the right kind.
    for (int i = 0; i < ctx->CompUnits.count; ++i)
        EXPECT_EQ(_DieTag(ELF_GetCompUnitDie(i)), DW_TAG_compile_unit);
    for (int i = 0; i < ELF_GetNumFuncs(); ++i)
        EXPECT_EQ(_DieTag(ELF_GetFuncDie(i)), DW_TAG_subprogram);
    for (int i = 0; i < ctx->GlobalVars.count; ++i)
        EXPECT_EQ(_DieTag(ELF_GetGlobalVarDie(i)), DW_TAG_variable);
    // The index just below and the one just past the range answer null instead of reading outside
    // the list.
    EXPECT_EQ(ELF_GetFuncDie(-1), nullptr);
    EXPECT_EQ(ELF_GetFuncDie(int(ctx->Funcs.count)), nullptr);

    // The statistics end with the total time.
    ASSERT_FALSE(Reports().empty());
    // rfind with position 0 can only match at the start, so 0 means that the text begins with this
    // prefix.
    EXPECT_EQ(Reports().back().text.rfind("Total init time: ", 0), 0u);
    EXPECT_EQ(Reports().back().flags, 9);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ElfDwarf, ::testing::ValuesIn(kFixtures), FixtureParamName);

// ---------------------------------------------------------------------------------------------

using ElfLoad = ElfTest;

// Linear search that returns the first function of that name, or null. Entries without a name of
// their own are passed over, so a definition whose name sits on its declaration isn't found here.
Dwarf_Die FindFunc(const char* name)
{
    for (int i = 0; i < ELF_GetNumFuncs(); ++i) {
        Dwarf_Die die = ELF_GetFuncDie(i);
        const char* n = _DieName(die);
        if (n && std::strcmp(n, name) == 0)
            return die;
    }
    return nullptr;
}

TEST_F(ElfLoad, EntryIndexLinksScopesAndLocals)
{
    ELF_CTX* ctx = ELF_Open(Fixture("cpp-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->Language, 2);

    // An out-of-class method definition: its scope chain runs through the class (via the declaration)
    // and both namespaces up to the unit.
    Dwarf_Die area = nullptr;
    for (int i = 0; i < ELF_GetNumFuncs() && !area; ++i) {
        Dwarf_Die die = ELF_GetFuncDie(i);
        ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
        Dwarf_Die decl = _GetDeclaration(die);
        // The definition is recognised by its declaration's name. The order of the conditions
        // matters: the name is compared only after the entry information, the declaration and the
        // name are known to exist.
        if (info && info->DeclOffset && decl && _DieName(decl) && std::strcmp(_DieName(decl), "area") == 0)
            area = die;
    }
    ASSERT_NE(area, nullptr);
    ELF_SYM_HANDLE chain[64];
    int n = ELF_GetScopeChain(area, chain);
    // The outermost scope comes last. With n = 4, chain[3] is the unit, chain[2] "tavrin" and
    // chain[1] "geometry", which leaves chain[0] for the innermost scope. Fewer than four would
    // make the indexes below run out of range.
    ASSERT_GE(n, 4);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        Dwarf_Die d = _GetDieByIndex(U32(chain[i]));
        ASSERT_NE(d, nullptr);
        // The low half of a handle is the DIE's index word and the high half a fixed pattern. The
        // mask 0xFFFFFF3F clears bits 6 and 7 of the high half, which are bits 38 and 39 of the
        // handle, so the check holds for whichever generation is open.
        EXPECT_EQ((chain[i] >> 32) & 0xFFFFFF3Fu, 0xE0FE0F01u); // bits 39-38 carry the open generation
        names.push_back(_DieName(d) ? _DieName(d) : "");
    }
    EXPECT_EQ(names[names.size() - 2], "tavrin");
    EXPECT_EQ(names[names.size() - 3], "geometry");
    EXPECT_EQ(_DieTag(_GetDieByIndex(U32(chain[n - 1]))), DW_TAG_compile_unit);
    // Without a buffer the function only counts, and must count the same number of scopes.
    EXPECT_EQ(ELF_GetScopeChain(area, nullptr), n);

    // The declaration knows its definition, and the definition its declaration.
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(area));
    // DeclOffset is passed on as an index word, whereas DefOffset is compared with a section
    // offset. For entries of .debug_info the two are the same number.
    ELF_DIE_INFO* declInfo = _GetDieInfo(U32(info->DeclOffset));
    EXPECT_EQ(declInfo->DefOffset, I32(_DieOffset(area)));
    // A function counts as being inside itself, but the innermost scope around the method doesn't.
    EXPECT_TRUE(_IsInFunction(area));
    EXPECT_FALSE(_IsInFunction(_GetDieByIndex(U32(chain[0]))));
}

TEST_F(ElfLoad, StaticLocalsAreGlobalsAndLocalsBelongToTheirFunction)
{
    ELF_CTX* ctx = ELF_Open(Fixture("demo.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    Dwarf_Die fib = FindFunc("fibonacci");
    ASSERT_NE(fib, nullptr);
    std::vector<std::string> locals;
    // The null that _GetLocal gives past the last local ends the loop. The order is part of the
    // expectation: the parameter n comes before the variables a and b.
    for (int i = 0; Dwarf_Die d = _GetLocal(ELF_GetDieIndex(fib), i); ++i)
        locals.push_back(_DieName(d) ? _DieName(d) : "");
    EXPECT_EQ(locals, (std::vector<std::string>{"n", "a", "b"}));
    EXPECT_EQ(_GetLocal(ELF_GetDieIndex(fib), 3), nullptr);

    // A definition that completes an extern declaration carries its name on the declaration.
    std::vector<std::string> globals;
    for (int i = 0; i < ctx->GlobalVars.count; ++i) {
        Dwarf_Die die = ELF_GetGlobalVarDie(i);
        const char* name = _DieName(die) ? _DieName(die) : _DieName(_GetDeclaration(die));
        globals.push_back(name ? name : "");
    }
    for (const char* g : {"g_counter", "g_ticks", "g_origin", "g_shapes", "s_moves"})
        EXPECT_NE(std::find(globals.begin(), globals.end(), g), globals.end())
            << g << " " << ::testing::PrintToString(globals);
    // "a" is one of fibonacci's ordinary locals seen above, so it must not have slipped into the
    // global list.
    EXPECT_EQ(std::find(globals.begin(), globals.end(), "a"), globals.end());
}

TEST_F(ElfLoad, RegistrationIsOncePerSlot)
{
    ELF_CTX* ctx = ELF_Open(Fixture("demo.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    Dwarf_Die main = FindFunc("main");
    ASSERT_NE(main, nullptr);
    I32 dies = ctx->NumDies;
    // The copy is a second object for the same entry. Its slot is already taken, so registration
    // has to refuse it, leave the count alone and keep the first object in the slot.
    Dwarf_Die copy = _CopyDie(main);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(_RegisterDie(copy));
    EXPECT_EQ(ctx->NumDies, dies);
    EXPECT_EQ(_GetDieByIndex(ELF_GetDieIndex(main)), main);
    // A refused DIE still belongs to the caller, so it is freed here.
    _FreeDie(copy);

    // Type-unit index words carry bit 31 and take the slots after .debug_info.
    EXPECT_EQ(_IndexWord(0x10, false), 0x80000010u);
    EXPECT_EQ(_IndexWord(0x10, true), 0x10u);
    // Three ways to miss: an index far beyond the table, the slot one past its end, and offset 0,
    // where a unit header stands and no DIE can start.
    EXPECT_EQ(_GetDieByIndex(0x7FFFFFF0u), nullptr);
    EXPECT_EQ(_GetDieInfo(U32(ctx->DieTableSize)), nullptr);
    EXPECT_EQ(_GetDieAtOffset(0, true), nullptr);
}

TEST_F(ElfLoad, MissingFrameInformationAndTheIarNote)
{
    std::string objcopy = Tool(TAVRIN_ARM_OBJCOPY_PATH, "arm-none-eabi-objcopy");
    auto dir = elftest::TestTempDir();
    std::string noFrame = (dir / "noframe.elf").string(), iar = (dir / "iar.elf").string();
    std::string note = (dir / "note.bin").string();
    // objcopy writes to a new file, so the shared fixture stays as it is for the other tests. The
    // command must succeed, or the opens below would test nothing.
    ASSERT_EQ(std::system((objcopy + " --remove-section=.debug_frame " + Fixture("demo.elf") + " " + noFrame).c_str()),
              0);
    std::FILE* f = std::fopen(note.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("IAR", f);
    std::fclose(f);
    ASSERT_EQ(
        std::system((objcopy + " --add-section .note.iar=" + note + " " + Fixture("demo.elf") + " " + iar).c_str()), 0);

    ELF_CTX* ctx = ELF_Open(noFrame.c_str(), true);
    ASSERT_NE(ctx, nullptr);
    // In these tests the list for a lost section ends with 133, after the code for the particular
    // loss: 113 without .debug_frame here, 7 without debug information in the stripped file.
    EXPECT_EQ(ErrorCodes(), (std::vector<int>{113, 133}));
    EXPECT_EQ(ctx->State, 1);
    EXPECT_GT(ctx->Funcs.count, 0);
    EXPECT_EQ(ctx->CfaOffsetFactor, 1);
    ELF_Close(ctx);

    // The reports pile up across opens; without this the codes of the first file would fail the
    // empty check for the second.
    Reports().clear();
    ctx = ELF_Open(iar.c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ErrorCodes().empty());
    EXPECT_EQ(ctx->CfaOffsetFactor, 4);
}

TEST_F(ElfLoad, FileWithoutDebugInformation)
{
    std::string objcopy = Tool(TAVRIN_ARM_OBJCOPY_PATH, "arm-none-eabi-objcopy");
    std::string stripped = (elftest::TestTempDir() / "stripped.elf").string();
    // --strip-debug removes the debug sections but keeps the symbol table. That is why function
    // symbols are still expected below while the list of debug functions is empty.
    ASSERT_EQ(std::system((objcopy + " --strip-debug " + Fixture("demo.elf") + " " + stripped).c_str()), 0);
    ELF_CTX* ctx = ELF_Open(stripped.c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ErrorCodes(), (std::vector<int>{7, 133}));
    EXPECT_EQ(ctx->State, 1);
    EXPECT_GT(ctx->NumFuncSyms, 0u);
    EXPECT_EQ(ELF_GetNumFuncs(), 0);
    EXPECT_EQ(ELF_GetFuncDie(0), nullptr);
}

TEST_F(ElfLoad, QueriesAnswerNothingOnceClosed)
{
    ELF_CTX* ctx = ELF_Open(Fixture("demo.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_GT(ELF_GetNumFuncs(), 0);
    ELF_Close(ctx);
    // After the close ctx is no longer touched. The checks go through the globals and the query
    // functions, which have to cope with no file being open.
    EXPECT_EQ(ELF_Contexts[0], nullptr);
    EXPECT_EQ(ELF_CurrentCtx, nullptr);
    EXPECT_FALSE(ELF_Closing);
    EXPECT_EQ(ELF_GetNumFuncs(), 0);
    EXPECT_EQ(ELF_GetFuncDie(0), nullptr);
    EXPECT_EQ(_GetDieByIndex(0x10), nullptr);
}

} // namespace

namespace {

TEST_F(ElfLoad, CyclicLinksEndTheScopeSearchesWithoutBlowingUp)
{
    ELF_CTX* ctx = ELF_Open(Fixture("demo.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    Dwarf_Die a = FindFunc("factorial"), b = FindFunc("fibonacci");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two DIEs that name each other as parent and as declaration: two cyclic branches at every step.
    ELF_DIE_INFO* ia = _GetDieInfo(ELF_GetDieIndex(a));
    ELF_DIE_INFO* ib = _GetDieInfo(ELF_GetDieIndex(b));
    // This changes the loaded index in memory, not the fixture. As both links of each DIE lead to
    // the other, a search that follows them without a limit on its total work would double its
    // paths at each step, 2 to the power of 64 at depth 64.
    ia->ParentOffset = ia->DeclOffset = I32(_DieOffset(b));
    ib->ParentOffset = ib->DeclOffset = I32(_DieOffset(a));
    Reports().clear();
    const int tag = DW_TAG_namespace;
    // Both DIEs on the cycle are subprograms, so a search for a namespace can't succeed and has to
    // give up with 0. It must report this once, not once for each abandoned branch.
    EXPECT_EQ(_FindEnclosingDie(_DieOffset(a), true, &tag, 1), 0u);
    EXPECT_EQ(ErrorCodes(), std::vector<int>{101});
    EXPECT_EQ(_FindEnclosingTag(a, DW_TAG_subprogram), _DieOffset(a)); // the DIE itself counts

    ELF_SYM_HANDLE chain[64];
    EXPECT_EQ(ELF_GetScopeChain(a, chain), 63); // the path ends at recursion depth 64
}

} // namespace

namespace {

TEST_F(ElfLoad, TypeUnitsAreIndexedAndSignaturesResolve)
{
    auto dir = elftest::TestTempDir();
    std::string src = (dir / "tu.cpp").string(), elf = (dir / "tu.elf").string();
    std::FILE* f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The method is declared inside the structure and defined outside it, so the declaration goes
    // with the type and the definition stays with the unit's code.
    std::fputs("namespace geo {\n"
               "struct Point { int x; int y; int sum() const; };\n"
               "int Point::sum() const { return x + y; }\n"
               "}\n"
               "geo::Point g_point = {1, 2};\n"
               "extern \"C\" int main() { return g_point.sum(); }\n",
               f);
    std::fclose(f);
    // -fdebug-types-section moves the structure into a type unit, and with DWARF 4 such units live
    // in .debug_types; DWARF 5 would put them into .debug_info and leave nothing to test here. The
    // link options do without startup code and libraries, with main as the entry point.
    ASSERT_EQ(std::system(("arm-none-eabi-g++ -mcpu=cortex-m3 -mthumb -g -gdwarf-4 -fdebug-types-section -O0 "
                           "-nostdlib -nostartfiles -Wl,-e,main -o " +
                           elf + " " + src)
                              .c_str()),
              0);

    ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ErrorCodes().empty());
    EXPECT_GT(ctx->DebugTypesSize, 0);
    // The table has one slot per byte offset of both sections. Offset 0x10 of .debug_types
    // therefore lies in slot DebugInfoSize + 0x10.
    EXPECT_EQ(ctx->DieTableSize, ctx->DebugInfoSize + ctx->DebugTypesSize);
    ASSERT_EQ(ctx->NumTypeUnits, 1);
    EXPECT_EQ(ctx->TypeUnitStarts.count, 1);

    Expected e = FromReadelf(elf);
    EXPECT_EQ(unsigned(ctx->NumDwarfSyms), e.dies);
    EXPECT_EQ(unsigned(ctx->Types.count), e.types);
    EXPECT_EQ(unsigned(ctx->NumMembers), e.members);
    EXPECT_EQ(unsigned(ctx->Funcs.count), e.funcs);

    // The skeleton in .debug_info names its type by signature; the reference leads to the structure in
    // .debug_types (past the namespace that opens the unit), with bit 31 in its index word.
    Dwarf_Die skeleton = nullptr;
    // First the DIEs already registered: index words without bit 31 are plain .debug_info offsets,
    // so every offset is tried as one.
    for (I64 i = 0; i < ctx->DebugInfoSize && !skeleton; ++i)
        if (Dwarf_Die d = _GetDieByIndex(U32(i)); d && _HasAttr(d, DW_AT_signature))
            skeleton = d;
    if (!skeleton) {
        // Skeletons are not kept by any collector; fetch the one readelf shows under the namespace.
        for (Dwarf_Off off = 1; off < Dwarf_Off(ctx->DebugInfoSize) && !skeleton; ++off) {
            // The tag is asked for first, so a DIE is fetched only at offsets that read as a
            // structure.
            if (_GetDieTag(off, true) == DW_TAG_structure_type) {
                Dwarf_Die d = _GetDieAtOffset(off, true);
                if (d && _HasAttr(d, DW_AT_signature))
                    skeleton = d;
            }
        }
    }
    ASSERT_NE(skeleton, nullptr);
    Dwarf_Die type = _GetRefDie(skeleton, DW_AT_signature);
    ASSERT_NE(type, nullptr);
    EXPECT_FALSE(_DieIsInfo(type));
    EXPECT_EQ(_DieTag(type), DW_TAG_structure_type);
    EXPECT_STREQ(_DieName(type), "Point");
    EXPECT_NE(ELF_GetDieIndex(type) & 0x80000000u, 0u);
    std::vector<std::string> members;
    // The member list is reached through an index word with bit 31 set, so this also checks that
    // lookups by such words find the type unit's slots.
    for (int i = 0; Dwarf_Die m = _GetMember(ELF_GetDieIndex(type), i); ++i)
        members.push_back(_DieName(m) ? _DieName(m) : "");
    EXPECT_EQ(members, (std::vector<std::string>{"x", "y", "sum"}));
}

} // namespace

namespace {

// Damaged debug sections: the file still opens, and every failure arrives as a numbered report.
TEST_F(ElfLoad, DamagedDebugSectionsAreReportedAndTheFileStaysUsable)
{
    std::ifstream in(Fixture("demo.elf"), std::ios::binary);
    std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(original.empty());
    // An open without debug information is enough to learn where the sections lie. It is closed
    // again before the damaged copies are opened.
    ELF_CTX* probe = ELF_Open(Fixture("demo.elf").c_str(), false);
    ASSERT_NE(probe, nullptr);
    auto offsetOf = [&](const char* name) { return probe->Sections[_FindSection(probe, name)].sh_offset; };
    // A section header takes 40 bytes in a 32-bit ELF file, so header 3 starts 120 bytes after
    // e_shoff. Within it sh_offset is at byte 16 and sh_size at byte 20.
    auto headerOf = [&](const char* name) { return U32(probe->Header->e_shoff + 40 * U32(_FindSection(probe, name))); };
    const U32 info = offsetOf(".debug_info"), line = offsetOf(".debug_line");
    const U32 infoHeader = headerOf(".debug_info"), frameHeader = headerOf(".debug_frame");
    ELF_Close(probe);

    // memcpy allows any alignment. It writes in the host's byte order, which has to be that of the
    // patched file.
    auto put32 = [](std::vector<uint8_t>& v, U32 at, U32 x) { std::memcpy(&v[at], &x, 4); };
    // In the first three cases the bytes of a table are changed: its length field, or the version
    // that follows the 4-byte length. In the last two the section header's sh_offset is changed,
    // so the contents are intact but are looked for outside the file.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int libraryReports; // at least this many reports with a library code (1-34)
        std::vector<int> layerCodes;
    } cases[] = {
        {"unit length beyond the section", [&](auto& v) { put32(v, info, 0x7FFFFFF0); }, 1, {133}},
        {"unit version 9", [&](auto& v) { v[info + 4] = 9; }, 1, {133}},
        // The macro units name their files through the line table, so they fail with it.
        {"line table length beyond the section", [&](auto& v) { put32(v, line, 0x7FFFFFF0); }, 1, {111, 112, 133}},
        {".debug_info bytes beyond the file", [&](auto& v) { put32(v, infoHeader + 16, 0x7FFFFF00); }, 1, {133}},
        {".debug_frame bytes beyond the file", [&](auto& v) { put32(v, frameHeader + 16, 0x7FFFFF00); }, 0, {113, 133}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports().clear();
        // Every case starts from the intact bytes, so damage never adds up.
        std::vector<uint8_t> bytes = original;
        c.damage(bytes);
        ELF_CTX* ctx = ELF_Open(WriteTemp(bytes, "damaged.elf").c_str(), true);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->State, 1);
        // The symbol table isn't touched by the damage, so it must have been read in full view of
        // the failure.
        EXPECT_GT(ctx->NumFuncSyms, 0u);
        int library = 0;
        std::vector<int> layer;
        for (auto& r : Reports()) {
            // Codes from 35 to 99 count for neither group. The library's reports need only reach a
            // minimum, but the layer's own codes must match exactly and in order.
            if (r.code >= 1 && r.code <= 34) {
                ++library;
                EXPECT_FALSE(r.function.empty());
                EXPECT_FALSE(r.text.empty());
            } else if (r.code >= 100) {
                layer.push_back(r.code);
            }
        }
        EXPECT_GE(library, c.libraryReports);
        EXPECT_EQ(layer, c.layerCodes);
        ELF_Close(ctx);
    }
}

// Range and location list tables with a bad header are left out whole with a warning that names them (the
// platform's libdwarf frees memory twice on such a header); the rest of the program still loads.
TEST_F(ElfLoad, DamagedListTablesAreLeftOutWithAWarning)
{
    const std::string path = Fixture("c-O2-dwarf5.elf");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(original.empty());
    ELF_CTX* intact = ELF_Open(path.c_str(), true);
    ASSERT_NE(intact, nullptr);
    // The intact program gives the function count that each damaged copy must still reach.
    const int funcs = ELF_GetNumFuncs();
    const int rng = _FindSection(intact, ".debug_rnglists"), loc = _FindSection(intact, ".debug_loclists");
    ASSERT_GE(rng, 0);
    ASSERT_GE(loc, 0);
    const U32 rngAt = intact->Sections[rng].sh_offset, locAt = intact->Sections[loc].sh_offset;
    const U32 rngSizeField = U32(intact->Header->e_shoff + 40 * U32(rng) + 20);
    const U32 rngSize = intact->Sections[rng].sh_size;
    // The warning must not appear for the intact file, otherwise finding it below would prove
    // nothing.
    for (const Report& r : Reports())
        EXPECT_NE(r.code, ELF_ERR_DAMAGED_SECTION) << r.text;
    ELF_Close(intact);

    auto put32 = [](std::vector<uint8_t>& v, U32 at, U32 x) { std::memcpy(&v[at], &x, 4); };
    // A DWARF 5 list unit starts with a 4-byte length, a 2-byte version at offset 4, the address
    // size at 6 and the number of offsets at 8. 0x1000 offsets would need 0x4000 bytes, and
    // 0xFFFFFFF0 is the first length value that DWARF reserves. Shortening the section by 2 bytes
    // leaves the units as they are but lets the last one end outside.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* section;
    } cases[] = {
        {"range list unit longer than its section", [&](auto& v) { put32(v, rngAt, 0x2C41); }, ".debug_rnglists"},
        {"range list unit of version 4", [&](auto& v) { v[rngAt + 4] = 4; }, ".debug_rnglists"},
        {"range list address size 3", [&](auto& v) { v[rngAt + 6] = 3; }, ".debug_rnglists"},
        {"range list offsets past their unit", [&](auto& v) { put32(v, rngAt + 8, 0x1000); }, ".debug_rnglists"},
        {"range list section cut inside its last unit", [&](auto& v) { put32(v, rngSizeField, rngSize - 2); },
         ".debug_rnglists"},
        {"location list reserved unit length", [&](auto& v) { put32(v, locAt, 0xFFFFFFF0); }, ".debug_loclists"},
        {"location list unit longer than its section", [&](auto& v) { put32(v, locAt, 0x7FFFFFF0); },
         ".debug_loclists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports().clear();
        std::vector<uint8_t> bytes = original;
        c.damage(bytes);
        ELF_CTX* ctx = ELF_Open(WriteTemp(bytes, "damaged-lists.elf").c_str(), true);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->State, 1);
        EXPECT_EQ(ELF_GetNumFuncs(), funcs);
        std::vector<std::string> warnings;
        for (const Report& r : Reports())
            if (r.code == ELF_ERR_DAMAGED_SECTION)
                warnings.push_back(r.text);
        // Exactly one warning: the table is reported once, not again for each entry that refers to
        // it. Fatal, because the next line reads warnings[0].
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.section), std::string::npos) << warnings[0];
        ELF_Close(ctx);
    }
}

// demo.elf's bytes, where its first line table starts and that table's length field: for damaged copies.
void ReadDemoLineTable(std::vector<uint8_t>* bytes, U32* line, U32* firstLength)
{
    std::ifstream in(Fixture("demo.elf"), std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    // A fatal assertion returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_FALSE(bytes->empty());
    ELF_CTX* probe = ELF_Open(Fixture("demo.elf").c_str(), false);
    ASSERT_NE(probe, nullptr);
    *line = probe->Sections[_FindSection(probe, ".debug_line")].sh_offset;
    ELF_Close(probe);
    // The length doesn't count its own 4 bytes. A length of 0x100 puts the next table 0x104 bytes
    // after this one.
    std::memcpy(firstLength, &(*bytes)[*line], 4);
}

// The line tables decoded on the worker threads come out as the walk's own decode gives them: the same
// rows in the same order, the same paths and the same reports in the same places, also when the workers
// stop early and the walk decodes the units left.
TEST_F(ElfLoad, LineTablesFromTheWorkerMatchTheWalksOwnDecode)
{
    struct Loaded
    {
        std::vector<std::array<U32, 7>> rows;
        std::vector<std::string> paths;
        std::vector<std::string> reports;
    };
    // Puts both globals back however the test body ends, so a later test can't inherit a worker
    // limit.
    struct Restore
    {
        ~Restore()
        {
            ELF_LineWorkerUnits = -1;
            ELF_LineWorkerCount = 0;
        }
    } restore;
    auto load = [](const std::string& file, int workerUnits, int workers = 1) {
        Reports().clear();
        ELF_LineWorkerUnits = workerUnits;
        ELF_LineWorkerCount = workers;
        ELF_CTX* ctx = ELF_Open(file.c_str(), true);
        ELF_LineWorkerUnits = -1;
        ELF_LineWorkerCount = 0;
        Loaded l;
        // A failed open gives empty rows, which the check on the walk's rows then catches.
        if (!ctx)
            return l;
        l.rows = LineRows(ctx);
        l.paths = LinePaths(ctx);
        for (const Report& r : Reports()) {
            // Timings differ from run to run and would make equal loads look different.
            if (r.text.find(" ms") != std::string::npos)
                continue; // timings
            // The code comes first, followed by a slash, so that the check for "111/" further down
            // can recognise a failed line table by prefix.
            std::string text = std::to_string(r.code) + "/" + std::to_string(r.flags) + "/" + std::to_string(r.line) +
                               " " + r.function + ": " + r.text;
            for (const std::string& d : r.details)
                text += " [" + d + "]";
            l.reports.push_back(text);
        }
        // Rows, paths and reports are copied out by now, so they outlive the context and two loads
        // can be compared.
        ELF_Close(ctx);
        return l;
    };

    // Damaged copies of demo.elf: the first unit's table runs beyond the section; the second unit's table
    // has a version no reader knows, so only that unit fails.
    std::vector<uint8_t> original;
    U32 line = 0, firstLength = 0;
    ASSERT_NO_FATAL_FAILURE(ReadDemoLineTable(&original, &line, &firstLength));
    std::vector<uint8_t> longTable = original, badVersion = original;
    const U32 tooLong = 0x7FFFFFF0;
    std::memcpy(&longTable[line], &tooLong, 4);
    // The second table starts at line + 4 + firstLength, and its version follows its own 4-byte
    // length. With a first length of 0x100 the byte changed is line + 0x108.
    badVersion[line + 4 + firstLength + 4] = 9;

    struct Case
    {
        std::string name, file;
        bool damaged;
    };
    std::vector<Case> cases;
    for (const char* f :
         {"demo.elf", "c-O0-dwarf4.elf", "c-O0-dwarf5.elf", "c-O2-dwarf4.elf", "c-O2-dwarf5.elf", "cpp-dwarf4.elf",
          "cpp-dwarf5.elf", "newlib-dwarf4.elf", "newlib-dwarf5.elf", "c-be-dwarf5.elf", "callgraph.elf"})
        cases.push_back({f, Fixture(f), false});
    cases.push_back({"first line table too long", WriteTemp(longTable, "long-line-table.elf"), true});
    cases.push_back({"second line table of version 9", WriteTemp(badVersion, "line-table-v9.elf"), true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 0 units the workers decode nothing, so this load is the reference that the six
        // worker loads of the same file are held against.
        const Loaded walk = load(c.file, 0);
        EXPECT_FALSE(walk.rows.empty());
        // Confirms that the damage takes effect and that the intact files don't report a failed
        // table; without it, equal results could hide a copy that was never damaged.
        bool failedTable = false;
        for (const std::string& r : walk.reports)
            failedTable |= r.rfind("111/", 0) == 0;
        EXPECT_EQ(failedTable, c.damaged);
        // One worker, or two splitting the units; each stopping after some units or not at all.
        for (int workers : {1, 2})
            for (int units : {-1, 1, 3}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, " << units << " units each");
                const Loaded worker = load(c.file, units, workers);
                // The rows include path indexes, so the paths must also have been entered in the
                // same order, not merely be the same set.
                EXPECT_EQ(worker.rows, walk.rows);
                EXPECT_EQ(worker.paths, walk.paths);
                EXPECT_EQ(worker.reports, walk.reports);
            }
    }
}

// Line programs read from the section give what libdwarf's row-by-row decode gives (rows, paths, reports),
// and the rows are readelf's. Tables the reader is not sure of (damaged here) go to libdwarf whole.
TEST_F(ElfLoad, LinesReadInPlaceMatchLibdwarfAndReadelf)
{
    struct Loaded
    {
        std::vector<std::array<U32, 7>> rows;
        std::vector<std::string> paths;
        std::vector<std::string> reports;
        int inPlace = 0;
        int units = 0;
    };
    struct Restore
    {
        ~Restore() { ELF_LineDecodeInPlace = true; }
    } restore;
    auto load = [](const std::string& file, bool inPlace) {
        Reports().clear();
        ELF_LineDecodeInPlace = inPlace;
        // The counter is a global that is read after the open, so it has to start from 0 for every
        // load.
        ELF_LineUnitsInPlace = 0;
        ELF_CTX* ctx = ELF_Open(file.c_str(), true);
        ELF_LineDecodeInPlace = true;
        Loaded l;
        l.inPlace = ELF_LineUnitsInPlace;
        if (!ctx)
            return l;
        l.units = int(ctx->CompUnits.count);
        l.rows = LineRows(ctx);
        l.paths = LinePaths(ctx);
        // Only code, function and text are compared here; flags, line and details are left out,
        // unlike in the worker test.
        for (const Report& r : Reports())
            if (r.text.find(" ms") == std::string::npos) // timings
                l.reports.push_back(std::to_string(r.code) + " " + r.function + ": " + r.text);
        ELF_Close(ctx);
        return l;
    };
    // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole name is
    // returned.
    auto baseName = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };

    // Damaged copies of demo.elf's first table: cut short by one byte (its last sequence never ends), and
    // with a file definition, which this reader leaves to libdwarf.
    std::vector<uint8_t> original;
    U32 line = 0, firstLength = 0;
    ASSERT_NO_FATAL_FAILURE(ReadDemoLineTable(&original, &line, &firstLength));
    std::vector<uint8_t> cut = original, defined = original;
    // Only the length field shrinks and no byte moves, so the second unit's table is still at the
    // offset that unit names.
    const U32 shorter = firstLength - 1;
    std::memcpy(&cut[line], &shorter, 4);
    // The first table's last operation is DW_LNE_end_sequence (00 01 01): made DW_LNE_define_file (03).
    ASSERT_EQ(original[line + 4 + firstLength - 1], 1);
    // Only the opcode byte changes; the length byte before it stays 1.
    defined[line + 4 + firstLength - 1] = 3;

    struct Case
    {
        std::string name, file;
        bool damaged;
    };
    std::vector<Case> cases;
    for (const char* f : {"demo.elf", "c-O0-dwarf4.elf", "c-O0-dwarf5.elf", "c-O2-dwarf4.elf", "c-O2-dwarf5.elf",
                          "cpp-dwarf4.elf", "cpp-dwarf5.elf", "newlib-dwarf4.elf", "newlib-dwarf5.elf",
                          "c-be-dwarf5.elf", "corner-O2-dwarf5.elf", "corner-be-dwarf4.elf", "callgraph.elf"})
        cases.push_back({f, Fixture(f), false});
    cases.push_back({"first table cut short", WriteTemp(cut, "line-table-cut.elf"), true});
    cases.push_back({"first table defines a file", WriteTemp(defined, "line-table-define.elf"), true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded reference = load(c.file, false);
        const Loaded ours = load(c.file, true);
        // Shows that the switch works: with it off no table may be read in place, otherwise the
        // reader would be compared with itself.
        EXPECT_EQ(reference.inPlace, 0);
        EXPECT_FALSE(ours.rows.empty());
        EXPECT_EQ(ours.rows, reference.rows);
        EXPECT_EQ(ours.paths, reference.paths);
        EXPECT_EQ(ours.reports, reference.reports);
        // Every table of an intact program is read in place; of a damaged one, all but the first.
        EXPECT_EQ(ours.inPlace, ours.units - (c.damaged ? 1 : 0));
        if (c.damaged)
            continue;

        // readelf's decoded rows in order: file, line ("-" ends a sequence), address, statement mark.
        std::vector<std::string> theirs, mine;
        // -W keeps readelf from shortening long file names, which would break the comparison.
        std::istringstream dump(Readelf("--debug-dump=decodedline -W", c.file));
        for (std::string text; std::getline(dump, text);) {
            std::istringstream ls(text);
            std::string file, number, addr;
            // Headings and blank lines don't have an address as their third word and drop out
            // here.
            if (!(ls >> file >> number >> addr) || addr.rfind("0x", 0) != 0)
                continue;
            // A view number may stand between the address and the statement mark, so the mark is
            // looked for in the last word rather than at a fixed position.
            std::string last;
            for (std::string t; ls >> t;)
                last = t;
            const bool end = number == "-";
            // Both sides are brought to one form with a decimal address: "main.c 12 0x8000100 1 x"
            // becomes "main.c 12 134217984 x". On a row that ends a sequence the statement mark is
            // left out on both sides.
            theirs.push_back(baseName(file) + " " + number + " " + std::to_string(std::stoul(addr, nullptr, 16)) +
                             (end           ? ""
                              : last == "x" ? " x"
                                            : ""));
        }
        for (const auto& r : ours.rows) {
            const bool end = r[6] & ELF_SRC_LINE_END_SEQUENCE;
            // An index without a path becomes "?", so it shows up as a difference instead of
            // reading past the list.
            mine.push_back(baseName(r[5] < ours.paths.size() ? ours.paths[r[5]] : "?") + " " +
                           (end ? "-" : std::to_string(r[2])) + " " + std::to_string(r[0]) +
                           (end                             ? ""
                            : (r[6] & ELF_SRC_LINE_IS_STMT) ? " x"
                                                            : ""));
        }
        EXPECT_EQ(mine, theirs);
    }
}

} // namespace
