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

std::string Fixture(const std::string& name) { return std::string(TAVRIN_FIRMWARE_DIR) + "/" + name; }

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
    const struct {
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
    EXPECT_EQ(ELF_GetElfSymBinding(good), 16);  // a DIE has no binding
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
    EXPECT_EQ(ELF_GetSymTag(h), 2);  // STT_FUNC
    EXPECT_EQ(ELF_GetElfSymBinding(h), 1);
    EXPECT_EQ(ELF_GetElfSymValue(h), ctx->Syms[i].st_value);  // alignment 1 keeps the Thumb bit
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
    EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, die)), 4u);  // its return type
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
                continue;  // an abstract instance of an inlined function has no code of its own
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
        {"./a.c", true}, {"a/b.c", true}, {"C:\\src\\a.c", false}, {"  d:/x.c", false}, {"/usr/a.c", false},
        {"\\\\server\\a.c", false}, {":x", true}, {"1:x", true}, {"ab:x", true},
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
    EXPECT_EQ(ELF_GetAccessibility(ELF_GetDie(name)), 2);  // protected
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
    EXPECT_EQ(ELF_GetNumMembers(vec, 0), 4);  // x, y, operator+, dot
}

} // namespace
