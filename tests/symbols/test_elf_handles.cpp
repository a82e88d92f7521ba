// Symbol handles, the attribute access behind them, and the queries of the ELF layer: handle resolution
// and its guard against handles of an earlier open, ELF symbol handles against the symbol table, address
// ranges and declaration files of both DWARF versions, member search, relocation and the image blocks.
#include "elf_test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace elftest;

namespace {

Dwarf_Die FindNamed(Dwarf_Die (*get)(int), const char* name)
{
    for (int i = 0; Dwarf_Die d = get(i); ++i) {
        const char* n = _GetDieName(d, 0);
        if (n && std::strcmp(n, name) == 0)
            return d;
    }
    return nullptr;
}

using ElfHandles = ElfTest;

TEST_F(ElfHandles, HandleOfAnEarlierOpenNoLongerResolves)
{
    ELF_CTX* ctx = ELF_Open(Fixture("c-O0-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    std::vector<std::pair<ELF_SYM_HANDLE, std::string>> kept;
    for (int f = 0; Dwarf_Die d = ELF_GetFuncDie(f); ++f)
        if (const char* n = _GetDieName(d, 0))
            kept.push_back({ELF_MakeDieHandle(ctx, d), n});
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(ELF_GetSymName(kept[0].first), kept[0].second);
    ELF_SYM_HANDLE sym = ELF_MakeElfSymHandle(ctx, ELF_FindElfSymByName("fibonacci"));
    EXPECT_STREQ(ELF_GetSymName(sym), "fibonacci");
    ELF_Close(ctx);
    EXPECT_EQ(ELF_GetSymName(kept[0].first), nullptr);

    // Another program: some offsets of the kept handles name other entries there. Without the generation
    // bits those handles would resolve to them; with them they are refused.
    ctx = ELF_Open(Fixture("c-O2-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    int aliased = 0;
    for (const auto& [h, name] : kept) {
        SCOPED_TRACE(name);
        ELF_SYM_HANDLE unguarded = h & ~(U64(3) << 38);
        const char* other = ELF_GetSymName(unguarded);
        aliased += other && name != other;
        EXPECT_EQ(ELF_GetDie(h), nullptr);
        EXPECT_EQ(ELF_GetSymTag(h), 0xFFFF);
        EXPECT_EQ(ELF_GetSymName(h), nullptr);
        EXPECT_EQ(ELF_GetSymLoc(h, 0).NumPieces, 0u);
        EXPECT_EQ(ELF_GetSymParent(h), 0u);
    }
    EXPECT_GT(aliased, 0);
    EXPECT_EQ(ELF_GetSymSize(sym), 0u);
    EXPECT_EQ(ELF_GetSymName(sym), nullptr);
    // Handles made now resolve, and stay the same value while the file is open.
    Dwarf_Die fib = FindNamed(ELF_GetFuncDie, "fibonacci");
    ASSERT_NE(fib, nullptr);
    EXPECT_EQ(ELF_MakeDieHandle(ctx, fib), ELF_MakeDieHandle(ctx, fib));
    EXPECT_STREQ(ELF_GetSymName(ELF_MakeDieHandle(ctx, fib)), "fibonacci");
}

TEST_F(ElfHandles, MalformedAndUnresolvableHandles)
{
    ELF_CTX* ctx = ELF_Open(Fixture("c-O0-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    ELF_CTX* second = ELF_Open(Fixture("c-O0-dwarf4.elf").c_str(), false);
    ASSERT_NE(second, nullptr);
    Dwarf_Die fib = FindNamed(ELF_GetFuncDie, "fibonacci");
    ELF_SYM_HANDLE good = ELF_MakeDieHandle(ctx, fib);
    const struct
    {
        const char* what;
        ELF_SYM_HANDLE h;
    } cases[] = {
        {"zero", 0},
        {"no DIE at offset 0", 0xE0FE0F0100000000ull},
        {"slot 1 while slot 1 holds a file", good | (U64(1) << 35)},
        {"slot 2", good | (U64(2) << 35)},
        {"kind 3", (good & ~(U64(7) << 32)) | (U64(3) << 32)},
        {"wrong marker", good ^ (U64(1) << 63)},
        {"symbol index = count", ELF_MakeElfSymHandle(ctx, 0) + ctx->NumSyms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ELF_GetSymTag(c.h), 0xFFFF);
        EXPECT_EQ(ELF_GetSymName(c.h), nullptr);
        EXPECT_EQ(ELF_GetDie(c.h), nullptr);
        EXPECT_EQ(ELF_GetElfSymBinding(c.h), 16);
        EXPECT_EQ(ELF_GetSymSectionIndex(c.h), -1);
        EXPECT_EQ(ELF_GetSymAddrRanges(c.h, 0, nullptr), 0);
    }
    EXPECT_EQ(ELF_MakeElfSymHandle(ctx, ctx->NumSyms), 0u);
    EXPECT_EQ(ELF_MakeElfSymHandle(ctx, -1), 0u);
    EXPECT_EQ(ELF_MakeElfSymHandle(second, 1), 0u);
    EXPECT_EQ(ELF_MakeDieHandle(second, fib), 0u);
    EXPECT_EQ(ELF_GetElfSymBinding(good), 16); // a DIE has no binding
    EXPECT_EQ(ELF_GetSymSectionIndex(good), _FindSection(ctx, ".debug_info"));

    // Navigation from a function to its parameters and back up to the unit.
    ELF_SYM_HANDLE n = ELF_NavigateDieByIndex(ELF_GetLocalAt, good, 0);
    EXPECT_STREQ(ELF_GetSymName(n), "n");
    EXPECT_EQ(ELF_NavigateDieByIndex(ELF_GetLocalAt, good, 99), 0u);
    EXPECT_EQ(ELF_GetSymTag(ELF_GetSymParent(n)), DW_TAG_compile_unit);
    EXPECT_EQ(ELF_GetNumFuncLocals(good), 3);
    EXPECT_EQ(ELF_GetNumFuncLocals(ELF_MakeElfSymHandle(ctx, 1)), 0);
}

TEST_F(ElfHandles, ElfSymbolHandlesFollowTheSymbolTable)
{
    ELF_CTX* ctx = ELF_Open(Fixture("c-O0-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    int i = ELF_FindElfSymByName("checksum");
    ASSERT_GE(i, 0);
    ELF_SYM_HANDLE h = ELF_GetElfSymHandle(ctx, i);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(h >> 32 & 0xFFFFFF07u, 0xE0FE0F02u);
    EXPECT_EQ(ELF_GetSymTag(h), 2); // STT_FUNC
    EXPECT_EQ(ELF_GetElfSymBinding(h), 1);
    EXPECT_EQ(ELF_GetElfSymValue(h), ctx->Syms[i].st_value); // alignment 1 keeps the Thumb bit
    U32 pair[2] = {};
    EXPECT_EQ(ELF_GetSymAddrRanges(h, 1, pair), 1);
    EXPECT_EQ(pair[1] - pair[0], ctx->Syms[i].st_size);
    EXPECT_EQ(ELF_GetSymSize(h), ctx->Syms[i].st_size);
    EXPECT_EQ(ELF_GetSymSectionIndex(h), _FindSection(ctx, ".text"));
    // The file symbol that precedes a local symbol in the table names its source file.
    ELF_SYM_HANDLE local = ELF_GetElfSymHandle(ctx, ELF_FindElfSymByName("demo_step"));
    EXPECT_EQ(ELF_GetElfSymBinding(local), 0);
    EXPECT_STREQ(ELF_GetSymName(ELF_GetSymParent(local)), "main.c");
    EXPECT_EQ(ELF_GetSymTag(ELF_GetSymParent(local)), 4);

    // The DIE of a function covers the same bytes as its symbol (less the Thumb bit).
    Dwarf_Die die = FindNamed(ELF_GetFuncDie, "checksum");
    U32 dieRange[2] = {};
    EXPECT_EQ(ELF_GetSymAddrRanges(ELF_MakeDieHandle(ctx, die), 1, dieRange), 1);
    EXPECT_EQ(dieRange[0], pair[0] & ~1u);
    EXPECT_EQ(dieRange[1], pair[1] & ~1u);
    EXPECT_EQ(ELF_FindElfSymIndexByAddr(ctx, dieRange[0] + 2, 1), i);
    EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, die)), 4u); // its return type
}

TEST_F(ElfHandles, RangesAndDeclarationFilesOfBothDwarfVersions)
{
    for (const char* file : {"c-O2-dwarf4.elf", "c-O2-dwarf5.elf", "c-O0-dwarf5.elf"}) {
        SCOPED_TRACE(file);
        ELF_CTX* ctx = ELF_Open(Fixture(file).c_str(), true);
        ASSERT_NE(ctx, nullptr);
        int text = _FindSection(ctx, ".text");
        U32 lo = ctx->Sections[text].sh_addr, hi = lo + ctx->Sections[text].sh_size;
        int withRanges = 0, functions = 0;
        for (int f = 0; Dwarf_Die die = ELF_GetFuncDie(f); ++f) {
            U32 pairs[16];
            int n = ELF_GetSymAddrRanges(ELF_MakeDieHandle(ctx, die), 8, pairs);
            if (n == 0)
                continue; // an abstract instance of an inlined function has no code of its own
            ++functions;
            withRanges += n > 1;
            for (int r = 0; r < std::min(n, 8); ++r) {
                EXPECT_LE(lo, pairs[2 * r]);
                EXPECT_LT(pairs[2 * r], pairs[2 * r + 1]);
                EXPECT_LE(pairs[2 * r + 1], hi);
            }
        }
        EXPECT_GT(functions, 20);
        // The unit of main.c has its code in several pieces (DW_AT_ranges in .debug_ranges or .debug_rnglists).
        Dwarf_Die unit = nullptr;
        for (int u = 0; Dwarf_Die d = ELF_GetCompUnitDie(u); ++u) {
            const char* n = _GetDieName(d, 0);
            if (n && std::strstr(n, "main.c"))
                unit = d;
        }
        ASSERT_NE(unit, nullptr);
        U32 unitRanges[16];
        Reports().clear();
        int n = _GetDieRanges(unit, 8, unitRanges);
        EXPECT_TRUE(ErrorCodes().empty());
        if (std::strstr(file, "O2"))
            EXPECT_GT(n, 1);
        else
            EXPECT_GE(n, 1);

        // A declaration in the header names the header, in both file numberings.
        Dwarf_Die counter = FindNamed(ELF_GetGlobalVarDie, "g_counter");
        ASSERT_NE(counter, nullptr);
        Dwarf_Die decl = _GetDeclaration(counter);
        ASSERT_NE(decl, nullptr);
        std::string path = ELF_GetDeclFilePath(decl, DW_AT_decl_file);
        EXPECT_EQ(std::filesystem::path(path).filename(), "demo.h") << path;
        EXPECT_EQ(path[0], '/');
        std::string defPath = ELF_GetDeclFilePath(counter, DW_AT_decl_file);
        EXPECT_EQ(std::filesystem::path(defPath).filename(), "main.c") << defPath;
        EXPECT_GT(std::strlen(ELF_GetProducer()), 0u);
        EXPECT_EQ(ELF_GetCompDir(0)[0], '/');
        EXPECT_GT(ELF_GetNumCompUnitFiles(0), 0);
        EXPECT_NE(ELF_GetCompUnitFile(0, 0), nullptr);
        EXPECT_EQ(ELF_GetCompUnitFile(0, ELF_GetNumCompUnitFiles(0)), nullptr);
        ELF_Close(ctx);
    }
}

TEST(ElfPaths, RelativePathTest)
{
    const std::pair<const char*, bool> cases[] = {
        {"./a.c", true},     {"a/b.c", true},     {"C:\\src\\a.c", false},
        {"  d:/x.c", false}, {"/usr/a.c", false}, {"\\\\server\\a.c", false},
        {":x", true},        {"1:x", true},       {"ab:x", true},
    };
    for (const auto& [text, relative] : cases)
        EXPECT_EQ(_IsRelativePath(text), relative) << text;
    EXPECT_TRUE(ELF_IsPseudoFileName("/tmp/<built-in>"));
    EXPECT_TRUE(ELF_IsPseudoFileName("<stdin>"));
    EXPECT_FALSE(ELF_IsPseudoFileName("ab"));
    EXPECT_FALSE(ELF_IsPseudoFileName(nullptr));
}

TEST_F(ElfHandles, CppAttributesComeFromDeclarationsAndBaseClasses)
{
    ELF_CTX* ctx = ELF_Open(Fixture("cpp-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    Dwarf_Die rect = FindNamed(ELF_GetGlobalVarDie, "g_rect");
    ASSERT_NE(rect, nullptr);
    Dwarf_Die type = ELF_ResolveType(rect, 0);
    ASSERT_NE(type, nullptr);
    ELF_SYM_HANDLE th = ELF_MakeDieHandle(ctx, type);
    EXPECT_EQ(ELF_GetNumBaseClasses(th), 1);

    // name_ is a member of the base class: the path holds the base class position, then the member's.
    int path[4] = {-1, -1, -1, -1};
    ELF_SYM_HANDLE name = ELF_FindMember(th, "name_", 4, path, 0);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(path[0], 0);
    EXPECT_GE(path[1], 0);
    EXPECT_STREQ(ELF_GetDeclText(ELF_GetDie(name)), "const char*");
    EXPECT_EQ(ELF_GetAccessibility(ELF_GetDie(name)), 2); // protected
    EXPECT_EQ(ELF_FindMember(th, "no_such_member", 4, path, 0), 0u);
    EXPECT_EQ(ELF_FindMember(th, "name_", 4, path, 10), 0u);

    // A virtual method declared in the class, and its definition outside it, which answers its name,
    // type and accessibility from the declaration.
    ELF_SYM_HANDLE area = ELF_FindMember(th, "area", 0, nullptr, 0);
    ASSERT_NE(area, 0u);
    std::string text = ELF_GetDeclText(ELF_GetDie(area));
    EXPECT_EQ(text.rfind("virtual ", 0), 0u) << text;
    EXPECT_EQ(ELF_GetVirtuality(ELF_GetDie(area)), 1);
    Dwarf_Die def = nullptr;
    for (int f = 0; Dwarf_Die d = ELF_GetFuncDie(f); ++f)
        if (_GetDeclaration(d) && ELF_GetDieIndex(_GetDeclaration(d)) != ELF_GetDieIndex(d) && !_DieName(d) &&
            _GetDieName(d, 0) && std::strcmp(_GetDieName(d, 0), "area") == 0 &&
            _GetParentOffset(_DieOffset(_GetDeclaration(d)), true) == I32(_DieOffset(type)))
            def = d;
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(ELF_GetAccessibility(def), 1);
    EXPECT_EQ(ELF_GetVirtuality(def), 1);
    int found = 0;
    EXPECT_NE(ELF_GetAttrUnsigned(def, DW_AT_type, &found), 0u);
    EXPECT_EQ(found, 1);

    // Members of a class without DW_AT_accessibility are private, of a structure public.
    ELF_SYM_HANDLE width = ELF_FindMember(th, "width_", 0, nullptr, 0);
    EXPECT_EQ(ELF_GetAccessibility(ELF_GetDie(width)), 2);
    Dwarf_Die vec = nullptr;
    for (int t = 0; Dwarf_Die d = ELF_GetTypeDie(t); ++t)
        if (_DieName(d) && std::strcmp(_DieName(d), "Vec2") == 0)
            vec = d;
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(ELF_GetAccessibility(ELF_GetMemberAt(vec, 0)), 1);
    EXPECT_EQ(ELF_GetNumMembers(vec, 0), 4); // x, y, operator+, dot
}

} // namespace

namespace {

using ElfRelocation = ElfTest;

TEST_F(ElfRelocation, AddressesMoveInsideTheirRangeOnly)
{
    struct Entry
    {
        const char* selector;
        I32 offset;
    };
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        U32 addr;
        int below, above;
        U32 relocated;
    } cases[] = {
        {"everything", {{"*", 0x1000}}, 0x2000, 1, 0, 0x3000},
        {"no room above the 32-bit range", {{"*", 0x1000}}, 0xFFFFF800, 1, 0, 0xFFFFF800},
        {"negative offset below zero", {{"*", -0x1000}}, 0x800, 1, 0, 0x800},
        {"range end is outside for an address", {{"0x1000-0x2000", 0x100}}, 0x2000, 1, 0, 0x2000},
        {"range end is inside for an end address", {{"0x1000-0x2000", 0x100}}, 0x2000, 0, 1, 0x2100},
        {"range start is inside for an address", {{"0x1000-0x2000", 0x100}}, 0x1000, 1, 0, 0x1100},
        {"range start is outside for an end address", {{"0x1000-0x2000", 0x100}}, 0x1000, 0, 1, 0x1000},
        {"the first entry wins", {{"0x1000-0x2000", 0x100}, {"*", 0x200}}, 0x1800, 1, 0, 0x1900},
        {"no entry covers it", {{"0x1000-0x2000", 0x100}}, 0x3000, 1, 0, 0x3000},
        {"decimal and octal numbers", {{"4096-020000", 0x10}}, 0x1000, 1, 0, 0x1010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ELF_ClearSymbolRelocations();
        for (const Entry& e : c.entries)
            EXPECT_EQ(ELF_AddSymbolRelocation(e.selector, e.offset), 0);
        U32 r = ELF_RelocateAddr(c.addr, c.below, c.above);
        EXPECT_EQ(r, c.relocated);
        if (r != c.addr) { // an address left alone may lie in another range's target and move back
            EXPECT_EQ(ELF_UnrelocateAddr(r, c.below, c.above), c.addr);
        }
    }
    // A range keeps only its first number as its text; "0-0" resolves to nothing.
    ELF_ClearSymbolRelocations();
    ELF_AddSymbolRelocation("0x1000-0x2000", 4);
    EXPECT_STREQ(ELF_SymRelocs[0].acSelector, "0x1000");
    U32 start = 7, end = 7;
    EXPECT_EQ(ELF_ResolveRelocSelector("0-0", &start, &end), -1);
    EXPECT_EQ(ELF_ResolveRelocSelector("no_such_name", &start, &end), -1);
    EXPECT_EQ(start, 0u); // set by the "0-0" attempt, left alone by the name that matches nothing
    EXPECT_EQ(ELF_ResolveRelocSelector(nullptr, &start, &end), -1);
    ELF_ClearSymbolRelocations();
}

TEST_F(ElfRelocation, NamesResolveAtOpenAndTheTablesFollowTheFile)
{
    // Entries made before the program is opened are resolved by the open: a section and a symbol.
    ELF_ClearSymbolRelocations();
    ELF_AddSymbolRelocation(".data", 0x100);
    ELF_AddSymbolRelocation("g_table", 0x40);
    ELF_AddSymbolRelocation("nothing_of_that_name", 0x10);
    EXPECT_EQ(ELF_SymRelocs[0].End, 0u);
    ELF_CTX* ctx = ELF_Open(Fixture("c-O0-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    int data = _FindSection(ctx, ".data");
    EXPECT_EQ(ELF_SymRelocs[0].Start, ctx->Sections[data].sh_addr);
    EXPECT_EQ(ELF_SymRelocs[0].End, ctx->Sections[data].sh_addr + ctx->Sections[data].sh_size);
    int table = ELF_FindElfSymByName("g_table");
    EXPECT_EQ(ELF_SymRelocs[1].Start, ctx->Syms[table].st_value);
    EXPECT_EQ(ELF_SymRelocs[1].End - ELF_SymRelocs[1].Start, 32u);
    EXPECT_EQ(ELF_SymRelocs[2].Start, 0u);
    EXPECT_EQ(ELF_SymRelocs[2].End, 0u);

    // .data is relocated (the first entry covers g_table too); code is not.
    ELF_SYM_HANDLE t = ELF_GetElfSymHandle(ctx, table);
    EXPECT_EQ(ELF_GetElfSymValueRelocated(t), ctx->Syms[table].st_value + 0x100);
    EXPECT_EQ(ELF_GetSectionAddrRelocated(ctx, data), ctx->Sections[data].sh_addr + 0x100);
    ELF_SYM_LOC loc = ELF_GetRelocatedSymLoc(ELF_MakeDieHandle(ctx, FindNamed(ELF_GetGlobalVarDie, "g_table")), 0);
    ASSERT_EQ(loc.NumPieces, 1u);
    EXPECT_EQ(loc.Pieces[0].Kind, ELF_LOC_MEM);
    EXPECT_EQ(loc.Pieces[0].Addr, ctx->Syms[table].st_value + 0x100);
    EXPECT_EQ(ELF_GetEntryPoint(), ctx->Header->e_entry);
    ELF_InstAlign = 2;
    EXPECT_EQ(ELF_GetEntryPoint(), ctx->Header->e_entry & ~1u);

    // Image blocks: one per program header; relocated reads come from the file's bytes.
    EXPECT_EQ(ELF_NumImageBlocks, ELF_GetNumSegments(ctx));
    U32 vaddr = ctx->Segments[0].p_vaddr;
    EXPECT_EQ(ELF_GetImageDataRelocated(vaddr, vaddr + 8), ctx->FileData + ctx->Segments[0].p_offset);
    EXPECT_EQ(ELF_GetImageDataRelocated(vaddr + 8, vaddr + 8), nullptr);
    EXPECT_EQ(ELF_GetImageDataRelocated(0xFFFFFF00, 0xFFFFFF10), nullptr);
    EXPECT_EQ(ELF_SymExtentCount, ctx->NumSyms);
    EXPECT_LE(ELF_SymExtentLow, vaddr);
    EXPECT_GT(ELF_SymExtentEnd, ELF_SymExtentLow);

    // Line rows and look-ups of the program.
    EXPECT_GT(ELF_GetSrcLineNumber(0), 0);
    EXPECT_EQ(ELF_GetSrcLineNumber(-1), -1);
    EXPECT_EQ(ELF_GetSrcLineNumber(int(ctx->SrcLines.count)), -1);
    EXPECT_NE(ELF_GetSrcLineFile(0), nullptr);
    EXPECT_EQ(ELF_GetSrcLineAddr(ctx, int(ctx->SrcLines.count)), 0xFFFFFFFFu);
    EXPECT_EQ(ELF_FindSectionByAddr(ctx->Sections[data].sh_addr, -1), data);
    EXPECT_EQ(ELF_FindSectionByAddr(ctx->Sections[data].sh_addr, 8 /* SHT_NOBITS */), -1);
    EXPECT_EQ(ELF_FindSectionByName(".data"), data);
    EXPECT_EQ(ELF_FindElfSymByName("no_such_symbol"), -1);
    EXPECT_EQ(ELF_GetMaxElfSymSize(1), 48u * 4); // vector_table is the largest data object
    EXPECT_EQ(ELF_FindMBXControlBlock(ctx), -1);
    EXPECT_EQ(ELF_GetSectionSize(ctx, 9999), 0u);

    // The close empties the relocation table and the image blocks.
    ELF_Close(ctx);
    EXPECT_EQ(ELF_NumSymRelocs, 0);
    EXPECT_EQ(ELF_NumImageBlocks, 0);
    EXPECT_EQ(ELF_GetEntryPoint(), 0xFFFFFFFFu);
    EXPECT_EQ(ELF_GetSrcLineNumber(0), 0);
}

} // namespace

namespace {

TEST_F(ElfHandles, StaticDataMembersAndConstantValues)
{
    // DWARF 4 declares a static data member as an external member of its class.
    ELF_CTX* ctx = ELF_Open(Fixture("cpp-dwarf4.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    Dwarf_Die shape = nullptr;
    for (int t = 0; Dwarf_Die d = ELF_GetTypeDie(t); ++t)
        if (_DieName(d) && std::strcmp(_DieName(d), "Shape") == 0)
            shape = d;
    ASSERT_NE(shape, nullptr);
    ELF_SYM_HANDLE s = ELF_FindMember(ELF_MakeDieHandle(ctx, shape), "s_instances", 0, nullptr, 0);
    ASSERT_NE(s, 0u);
    EXPECT_STREQ(ELF_GetDeclText(ELF_GetDie(s)), "static ulong");
    EXPECT_EQ(ELF_GetAccessibility(ELF_GetDie(s)), 3); // private
    EXPECT_EQ(ELF_GetDataMemberOffset(ELF_GetDie(s)), -1);
    EXPECT_EQ(
        ELF_GetDataMemberOffset(ELF_GetDie(ELF_FindMember(ELF_MakeDieHandle(ctx, shape), "origin_", 0, nullptr, 0))),
        8);

    // Constant values in data forms are no blocks; a DIE without one leaves the pointer alone.
    Dwarf_Die mode = nullptr;
    for (int t = 0; Dwarf_Die d = ELF_GetTypeDie(t); ++t)
        if (_DieName(d) && std::strcmp(_DieName(d), "Mode") == 0)
            mode = d;
    ASSERT_NE(mode, nullptr);
    const U8* data = reinterpret_cast<const U8*>(1);
    EXPECT_EQ(ELF_GetConstValueBlock(ELF_GetMemberAt(mode, 1), &data), 0);
    EXPECT_EQ(data, nullptr);
    data = reinterpret_cast<const U8*>(1);
    EXPECT_EQ(ELF_GetConstValueBlock(mode, &data), 0);
    EXPECT_EQ(data, reinterpret_cast<const U8*>(1));
}

} // namespace
