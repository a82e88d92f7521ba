// The unit walk reads the own attributes of the DIE it is at, and a local's location list, from the sections
// instead of asking libdwarf: for every DIE of the fixtures and of hand-made units with forms and lists the
// compilers of the fixtures do not write, the reader's answers must be libdwarf's.
#include "elf_builder.h"
#include "elf_test_support.h"

#include <algorithm>
#include <functional>

using namespace elftest;

namespace {

const char* const kWalkFixtures[] = {"demo.elf",          "c-O0-dwarf4.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf",
                                     "cpp-dwarf5.elf",    "cpp-dwarf4.elf",  "c-be-dwarf5.elf", "newlib-dwarf5.elf",
                                     "newlib-dwarf4.elf", "callgraph.elf"};

// What the attribute functions answer for one DIE.
struct Answers
{
    std::string name;
    bool named = false, declaration = false, artificial = false, external = false, staticLoc = false;
    bool hasLocation = false, hasSpec = false, hasByteSize = false, hasChild = false;
    std::string values; // attribute values, references and the address range
};

// Values as the layer reads them (own or inherited), the DIEs that references lead to, and the range.
std::string Values(Dwarf_Die die)
{
    static const int attrs[] = {DW_AT_decl_file,
                                DW_AT_decl_line,
                                DW_AT_call_file,
                                DW_AT_call_line,
                                DW_AT_byte_size,
                                DW_AT_low_pc,
                                DW_AT_high_pc,
                                DW_AT_external,
                                DW_AT_inline,
                                DW_AT_accessibility,
                                DW_AT_data_member_location,
                                DW_AT_type,
                                DW_AT_abstract_origin,
                                DW_AT_specification,
                                DW_AT_sibling,
                                DW_AT_language};
    std::string text;
    for (int attr : attrs) {
        int found = 0;
        const U64 v = ELF_GetAttrUnsigned(die, attr, &found);
        text += std::to_string(attr) + (found ? "=" + std::to_string(v) : std::string("-")) + " ";
    }
    for (int attr : {DW_AT_type, DW_AT_abstract_origin, DW_AT_specification}) {
        Dwarf_Die to = _GetRefDie(die, attr);
        text += "ref" + std::to_string(attr) + "=" + std::to_string(to ? _DieOffset(to) : 0) + " ";
    }
    U32 pair[2] = {};
    const int range = _GetLowHighPc(die, 1, pair);
    text += "pc " + std::to_string(range) + " " + std::to_string(pair[0]) + "-" + std::to_string(pair[1]);
    U32 runs[32] = {};
    const int count = _GetRangesAttr(die, 16, runs);
    text += " ranges " + std::to_string(count);
    for (int i = 0; i < std::min(count, 16); ++i)
        text += " " + std::to_string(runs[2 * i]) + "-" + std::to_string(runs[2 * i + 1]);
    return text;
}

Answers Ask(Dwarf_Die die)
{
    Answers a;
    const char* name = _DieName(die);
    a.named = name != nullptr;
    a.name = name ? name : "";
    a.declaration = _HasFlag(die, DW_AT_declaration);
    a.artificial = _HasFlag(die, DW_AT_artificial);
    a.external = _HasFlag(die, DW_AT_external);
    a.hasLocation = _HasAttr(die, DW_AT_location);
    int found = 0;
    if (Dwarf_Attribute attr = _FindOwnAttr(die, DW_AT_specification, &found))
        dwarf_dealloc_attribute(attr);
    a.hasSpec = found != 0;
    Dwarf_Unsigned size = 0;
    a.hasByteSize = dwc_attrval_unsigned(die, DW_AT_byte_size, &size) == DW_DLV_OK;
    a.staticLoc = _HasStaticLoc(die);
    a.values = Values(die);
    return a;
}

std::string Text(const Answers& a)
{
    return "name=" + (a.named ? a.name : std::string("(none)")) + " decl=" + std::to_string(a.declaration) +
           " art=" + std::to_string(a.artificial) + " ext=" + std::to_string(a.external) +
           " loc=" + std::to_string(a.hasLocation) + " static=" + std::to_string(a.staticLoc) +
           " spec=" + std::to_string(a.hasSpec) + " size=" + std::to_string(a.hasByteSize) + " " + a.values;
}

// Visits every DIE of every unit of the open program, parents before children, with its unit and
// libdwarf's answer to dwarf_child.
void ForEachDie(ELF_CTX* ctx, const std::function<void(Dwarf_Die unit, Dwarf_Die die, int childRes)>& fn)
{
    for (int u = 0; Dwarf_Die unit = ELF_GetCompUnitDie(u); ++u) {
        std::function<void(Dwarf_Die)> visit = [&](Dwarf_Die die) {
            Dwarf_Die child = nullptr;
            Dwarf_Error err = nullptr;
            const int childRes = dwarf_child(die, &child, &err);
            ASSERT_NE(childRes, DW_DLV_ERROR);
            fn(unit, die, childRes);
            for (Dwarf_Die d = child; d;) {
                visit(d);
                Dwarf_Die next = nullptr;
                if (dwarf_siblingof_b(ctx->Dwarf, d, true, &next, &err) == DW_DLV_ERROR)
                    next = nullptr;
                dwarf_dealloc_die(d);
                d = next;
            }
        };
        visit(unit);
    }
}

// Every DIE of every unit of the open program, first with libdwarf alone, then as the walk reads it and
// as any DIE is read outside the walk. Returns how many DIEs the reader described.
int CompareAll(ELF_CTX* ctx)
{
    int described = 0;
    ForEachDie(ctx, [&](Dwarf_Die unit, Dwarf_Die die, int childRes) {
        const Dwarf_Off offset = _DieOffset(die);
        SCOPED_TRACE("DIE at 0x" + std::to_string(offset));
        Answers plain;
        {
            CLibdwarfAttrs libdwarfOnly;
            plain = Ask(die);
        }
        const Answers outside = Ask(die);
        EXPECT_EQ(Text(outside), Text(plain));
        if (_DieAttrInPlace(die, DW_AT_name, nullptr, nullptr) >= 0)
            ++described;
        _WalkUnitBegin(ctx, unit, true);
        _WalkDieBegin(die, offset);
        EXPECT_EQ(_WalkDieAttr(die, DW_AT_name, nullptr, nullptr) >= 0,
                  _DieAttrInPlace(die, DW_AT_name, nullptr, nullptr) >= 0);
        const Answers read = Ask(die);
        const bool leaf = _WalkDieIsLeaf(die);
        _WalkDieEnd();
        _WalkUnitEnd();
        EXPECT_EQ(Text(read), Text(plain));
        if (leaf) {
            EXPECT_EQ(childRes, DW_DLV_NO_ENTRY);
        }
    });
    return described;
}

class WalkReader : public ElfTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(WalkReader, AnswersAsLibdwarfForEveryDie)
{
    ELF_CTX* ctx = ELF_Open(Fixture(GetParam()).c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_GT(CompareAll(ctx), 0);
    ELF_Close(ctx);
}

// The walk steps to a sibling where it knows the subtree before it ends, not through libdwarf: it must
// walk the DIEs libdwarf's child and sibling steps reach.
TEST_P(WalkReader, WalksTheDiesLibdwarfReaches)
{
    ELF_CTX* ctx = ELF_Open(Fixture(GetParam()).c_str(), true);
    ASSERT_NE(ctx, nullptr);
    int reached = 0;
    ForEachDie(ctx, [&](Dwarf_Die, Dwarf_Die, int) { ++reached; });
    EXPECT_EQ(ctx->NumDwarfSyms, reached);
    ELF_Close(ctx);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WalkReader, ::testing::ValuesIn(kWalkFixtures), FixtureParamName);

// ---------------------------------------------------------------------------------------------
// Hand-made DWARF 4 units: flags written as DW_FORM_flag (0 and 1), names inline and in .debug_str,
// a location as a block (left to libdwarf), expressions with and without a static place, and a unit
// whose last DIE has no terminating entry after it.

struct Bytes
{
    std::vector<uint8_t> v;
    bool big = false;
    Bytes& u8(unsigned x)
    {
        v.push_back(uint8_t(x));
        return *this;
    }
    Bytes& u16(unsigned x)
    {
        for (int i = 0; i < 2; ++i)
            v.push_back(uint8_t(x >> (8 * (big ? 1 - i : i))));
        return *this;
    }
    Bytes& u32(uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * (big ? 3 - i : i))));
        return *this;
    }
    Bytes& uleb(uint64_t x)
    {
        do {
            uint8_t b = x & 0x7F;
            x >>= 7;
            v.push_back(uint8_t(b | (x ? 0x80 : 0)));
        } while (x);
        return *this;
    }
    Bytes& str(const char* s)
    {
        v.insert(v.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    Bytes& bytes(std::initializer_list<uint8_t> b)
    {
        v.insert(v.end(), b);
        return *this;
    }
};

// A program of one unit of the given DWARF version (4 or 5) with these DIEs and abbreviations, at .text
// 0x100; callers add the other sections the unit refers to.
Builder HandProgram(bool big, int version, const Bytes& dies, const Bytes& abbrev)
{
    Bytes info;
    info.big = big;
    if (version >= 5)
        info.u32(uint32_t(2 + 1 + 1 + 4 + dies.v.size())).u16(5).u8(DW_UT_compile).u8(4).u32(0);
    else
        info.u32(uint32_t(2 + 4 + 1 + dies.v.size())).u16(4).u32(0).u8(4);
    info.v.insert(info.v.end(), dies.v.begin(), dies.v.end());
    Builder b;
    b.bigEndian = big;
    b.sections.push_back({".text", 1, 6, 0x100, std::vector<uint8_t>(0x20, 0)});
    b.sections.push_back({".debug_info", 1, 0, 0, info.v});
    b.sections.push_back({".debug_abbrev", 1, 0, 0, abbrev.v});
    return b;
}

struct HandUnit
{
    const char* what;
    bool big;
    bool terminated; // the unit's DIE list ends with a null entry
};

std::vector<uint8_t> BuildHandUnit(const HandUnit& c)
{
    Bytes abbrev, strs;
    abbrev.big = strs.big = c.big;
    strs.str("").str("g_declared").str("hand_func").str("g_hidden");
    const uint32_t sDeclared = 1, sFunc = 12, sHidden = 22;
    abbrev.uleb(1)
        .uleb(DW_TAG_compile_unit)
        .u8(1)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_string)
        .uleb(DW_AT_language)
        .uleb(DW_FORM_data1)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(2)
        .uleb(DW_TAG_variable)
        .u8(0)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_strp)
        .uleb(DW_AT_declaration)
        .uleb(DW_FORM_flag)
        .uleb(DW_AT_external)
        .uleb(DW_FORM_flag_present)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(3)
        .uleb(DW_TAG_variable)
        .u8(0)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_string)
        .uleb(DW_AT_declaration)
        .uleb(DW_FORM_flag)
        .uleb(DW_AT_location)
        .uleb(DW_FORM_exprloc)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(4)
        .uleb(DW_TAG_subprogram)
        .u8(1)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_strp)
        .uleb(DW_AT_artificial)
        .uleb(DW_FORM_flag)
        .uleb(DW_AT_low_pc)
        .uleb(DW_FORM_addr)
        .uleb(DW_AT_high_pc)
        .uleb(DW_FORM_data4)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(5)
        .uleb(DW_TAG_variable)
        .u8(0)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_string)
        .uleb(DW_AT_location)
        .uleb(DW_FORM_exprloc)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(6)
        .uleb(DW_TAG_formal_parameter)
        .u8(0)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_string)
        .uleb(DW_AT_location)
        .uleb(DW_FORM_block1)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(7)
        .uleb(DW_TAG_variable)
        .u8(0)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_strp)
        .uleb(DW_AT_artificial)
        .uleb(DW_FORM_flag_present)
        .uleb(DW_AT_location)
        .uleb(DW_FORM_exprloc)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(8)
        .uleb(DW_TAG_base_type)
        .u8(0)
        .uleb(DW_AT_name)
        .uleb(DW_FORM_string)
        .uleb(DW_AT_byte_size)
        .uleb(DW_FORM_data1)
        .uleb(DW_AT_encoding)
        .uleb(DW_FORM_data1)
        .uleb(0)
        .uleb(0);
    abbrev.uleb(0);

    Bytes dies;
    dies.big = c.big;
    dies.uleb(1).str("hand.c").u8(DW_LANG_C99);
    dies.uleb(2).u32(sDeclared).u8(1);
    dies.uleb(3).str("g_defined").u8(0).uleb(5).u8(DW_OP_addr).u32(0x20000010);
    dies.uleb(4).u32(sFunc).u8(0).u32(0x100).u32(0x20);
    dies.uleb(5).str("s_static").uleb(5).u8(DW_OP_addr).u32(0x20000020);
    dies.uleb(5).str("on_stack").uleb(2).bytes({DW_OP_fbreg, 0x7C});
    dies.uleb(5).str("odd_op").uleb(2).bytes({0xE0 /* vendor operation */, DW_OP_stack_value});
    dies.uleb(5).str("no_ops").uleb(0);
    dies.uleb(6).str("param").u8(5).u8(DW_OP_addr).u32(0x20000030);
    dies.uleb(7).u32(sHidden).uleb(2).bytes({DW_OP_lit1, DW_OP_stack_value});
    dies.uleb(0);
    dies.uleb(8).str("int").u8(4).u8(DW_ATE_signed);
    if (c.terminated)
        dies.uleb(0);

    Builder b = HandProgram(c.big, 4, dies, abbrev);
    b.sections.push_back({".debug_str", 1, 0x30, 0, strs.v});
    return b.Build();
}

using WalkReaderHand = ElfTest;

// A function whose sibling reference skips the function after it: libdwarf follows the reference, and so
// must the walk, though the function's subtree ends before the skipped one (whose abbreviation the walk
// already knows from the function before).
TEST_F(WalkReaderHand, SiblingReferenceIsFollowedLikeLibdwarf)
{
    Bytes abbrev, dies;
    abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(DW_TAG_subprogram).u8(1);
    abbrev.uleb(DW_AT_sibling).uleb(DW_FORM_ref4).uleb(DW_AT_name).uleb(DW_FORM_string);
    abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(DW_TAG_variable).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
    abbrev.uleb(4).uleb(DW_TAG_subprogram).u8(0);
    abbrev.uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
    abbrev.uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
    abbrev.uleb(0);
    // Unit offsets: the version 4 header is 11 bytes; the unit DIE (code, "s.c") takes 5, e 11.
    const uint32_t f = 11 + 5 + 11;
    const uint32_t a = f + 1 + 4 + 2 + 4 + 4;
    const uint32_t g = a + 1 + 2 + 1; // after a and the null entry ending f's children
    const uint32_t h = g + 1 + 2 + 4 + 4;
    dies.uleb(1).str("s.c");
    dies.uleb(4).str("e").u32(0xF8).u32(8);
    dies.uleb(2).u32(h).str("f").u32(0x100).u32(8);
    dies.uleb(3).str("a").u8(0);
    dies.uleb(4).str("g").u32(0x108).u32(8);
    ASSERT_EQ(dies.v.size() + 11, h);
    dies.uleb(4).str("h").u32(0x110).u32(8);
    dies.uleb(0);
    ELF_CTX* ctx = ELF_Open(WriteTemp(HandProgram(false, 4, dies, abbrev).Build(), "sibling.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    std::vector<std::string> reached;
    ForEachDie(ctx, [&](Dwarf_Die, Dwarf_Die die, int) { reached.push_back(_DieName(die) ? _DieName(die) : ""); });
    EXPECT_EQ(reached, (std::vector<std::string>{"s.c", "e", "f", "a", "h"}));
    EXPECT_EQ(ctx->NumDwarfSyms, 5);
    std::vector<std::string> funcs;
    for (int i = 0; Dwarf_Die d = ELF_GetFuncDie(i); ++i)
        funcs.push_back(_DieName(d) ? _DieName(d) : "");
    EXPECT_EQ(funcs, (std::vector<std::string>{"e", "f", "h"}));
    ELF_Close(ctx);
}

// An implicit constant's value lies in the abbreviation (signed, as libdwarf reads it): a negative one and
// one of several bytes, on two DIEs that share the abbreviation.
TEST_F(WalkReaderHand, ImplicitConstantsAreTheAbbreviationsValues)
{
    Bytes abbrev, dies;
    abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(1).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(DW_TAG_variable).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string);
    abbrev.uleb(DW_AT_decl_file).uleb(DW_FORM_implicit_const).u8(0x7D);            // -3
    abbrev.uleb(DW_AT_decl_line).uleb(DW_FORM_implicit_const).bytes({0xC8, 0x01}); // 200
    abbrev.uleb(DW_AT_byte_size).uleb(DW_FORM_data1).uleb(0).uleb(0);
    abbrev.uleb(0);
    dies.uleb(1).str("k.c");
    dies.uleb(2).str("a").u8(4);
    dies.uleb(2).str("b").u8(2);
    dies.uleb(0);
    ELF_CTX* ctx = ELF_Open(WriteTemp(HandProgram(false, 5, dies, abbrev).Build(), "implicit.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(CompareAll(ctx), 3);
    int found = 0;
    Dwarf_Die b = nullptr;
    ForEachDie(ctx, [&](Dwarf_Die, Dwarf_Die die, int) {
        if (_DieName(die) && std::string(_DieName(die)) == "b")
            b = _GetDieAtOffset(_DieOffset(die), true);
    });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ELF_GetAttrUnsigned(b, DW_AT_decl_line, &found), 200u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(I64(ELF_GetAttrUnsigned(b, DW_AT_decl_file, &found)), -3);
    ELF_Close(ctx);
}

TEST_F(WalkReaderHand, AnswersAsLibdwarfForFormsTheFixturesLack)
{
    const HandUnit cases[] = {
        {"little-endian, terminated", false, true},
        {"big-endian, terminated", true, true},
        {"little-endian, last DIE without a null entry after it", false, false},
    };
    for (const HandUnit& c : cases) {
        SCOPED_TRACE(c.what);
        ELF_CTX* ctx = ELF_Open(WriteTemp(BuildHandUnit(c), "hand.elf").c_str(), true);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(CompareAll(ctx), 11);
        // The walk kept the variables with a static place, the declaration and the artificial one aside.
        std::vector<std::string> globals;
        for (int i = 0; Dwarf_Die d = ELF_GetGlobalVarDie(i); ++i)
            globals.push_back(_DieName(d) ? _DieName(d) : "");
        EXPECT_EQ(globals, (std::vector<std::string>{"g_defined", "s_static"}));
        ELF_Close(ctx);
    }
}

// ---------------------------------------------------------------------------------------------
// The load reads a local's location list in place to tell whether it is static. For every variable and
// parameter with a list, the reader's location must be libdwarf's (dwarf_get_loclist_c and the layer's
// decoding at pc 0), or the reader must leave the list to libdwarf; the static answer in the walk must be
// the one outside it.

struct ListCount
{
    int lists = 0;
    int inPlace = 0; // lists the reader decoded itself
};

bool HasLocList(Dwarf_Die die)
{
    Dwarf_Attribute a = nullptr;
    if (ELF_DW(dwarf_attr, die, DW_AT_location, &a) != DW_DLV_OK)
        return false;
    Dwarf_Half form = 0;
    ELF_DW(dwarf_whatform, a, &form);
    dwarf_dealloc_attribute(a);
    return form == DW_FORM_sec_offset || form == DW_FORM_loclistx;
}

ListCount CompareLocLists(ELF_CTX* ctx)
{
    ListCount n;
    ForEachDie(ctx, [&](Dwarf_Die unit, Dwarf_Die die, int) {
        const int tag = _DieTag(die);
        if ((tag != DW_TAG_variable && tag != DW_TAG_formal_parameter) || !HasLocList(die))
            return;
        const Dwarf_Off offset = _DieOffset(die);
        const char* name = _DieName(die);
        SCOPED_TRACE(std::string(name ? name : "(no name)") + " at 0x" + std::to_string(offset));
        ++n.lists;
        ELF_SYM_LOC viaLibdwarf = {};
        bool staticViaLibdwarf = false;
        {
            CLibdwarfAttrs libdwarfOnly;
            viaLibdwarf = _EvalLocAttr(die, 0, DW_AT_location);
            staticViaLibdwarf = _HasStaticLoc(die);
        }
        _WalkUnitBegin(ctx, unit, true);
        _WalkDieBegin(die, offset);
        ELF_SYM_LOC inPlace = {};
        const int decoded = _WalkDieLocList(die, &inPlace);
        const bool staticInWalk = _HasStaticLoc(die);
        _WalkDieEnd();
        _WalkUnitEnd();
        if (decoded) {
            ++n.inPlace;
            EXPECT_EQ(DescribeLoc(inPlace), DescribeLoc(viaLibdwarf));
        }
        EXPECT_EQ(staticInWalk, staticViaLibdwarf);
    });
    return n;
}

const char* const kListFixtures[] = {"c-O2-dwarf4.elf",      "c-O2-dwarf5.elf",      "corner-O2-dwarf4.elf",
                                     "corner-O2-dwarf5.elf", "values-O2-dwarf5.elf", "newlib-dwarf4.elf",
                                     "newlib-dwarf5.elf"};

class WalkLocLists : public ElfTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(WalkLocLists, InPlaceAnswerIsLibdwarfs)
{
    ELF_CTX* ctx = ELF_Open(Fixture(GetParam()).c_str(), true);
    ASSERT_NE(ctx, nullptr);
    const ListCount n = CompareLocLists(ctx);
    RecordProperty("lists", n.lists);
    RecordProperty("inPlace", n.inPlace);
    EXPECT_GT(n.lists, 0);
    EXPECT_GT(n.inPlace, 0);
    ELF_Close(ctx);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WalkLocLists, ::testing::ValuesIn(kListFixtures), FixtureParamName);

// Hand-made lists, intact and damaged, one per program: a unit with one variable whose location is the list.
// The list section is followed at once by a section that would complete a list cut by the section's end, so
// that a reader running past the end would find a static place there.

constexpr uint32_t kStaticAddr = 0x20000040;

struct HandList
{
    const char* what;
    int version; // 4: address pairs in .debug_loc, 5: entries in .debug_loclists
    bool big;
    std::function<void(Bytes&)> list;
    std::function<void(Bytes&)> after = nullptr; // the next section's bytes
    int at = -1;                                 // the attribute's section offset; -1 for the list's start
    bool inPlace = true;                         // the reader decodes it rather than leaving it to libdwarf
    bool isStatic = false;
};

void StaticExpr(Bytes& b) { b.uleb(5).u8(DW_OP_addr).u32(kStaticAddr); }
void StaticExpr4(Bytes& b) { b.u16(5).u8(DW_OP_addr).u32(kStaticAddr); }
// A version 5 list of one offset pair at the static place.
void StaticPairList(Bytes& b)
{
    b.u8(DW_LLE_offset_pair).uleb(0).uleb(4);
    StaticExpr(b);
    b.u8(DW_LLE_end_of_list);
}

std::vector<uint8_t> BuildHandList(const HandList& c)
{
    Bytes list, after;
    list.big = after.big = c.big;
    c.list(list);
    if (c.after)
        c.after(after);
    // The list section ends on a 4-byte boundary, so that the next section follows it at once.
    Bytes section;
    section.big = c.big;
    const size_t header = c.version >= 5 ? 12 : 0;
    const size_t pad = (4 - (header + list.v.size()) % 4) % 4;
    if (c.version >= 5)
        section.u32(uint32_t(header + pad + list.v.size() - 4)).u16(5).u8(4).u8(0).u32(0);
    section.v.resize(header + pad, 0);
    const uint32_t at = c.at >= 0 ? uint32_t(c.at) : uint32_t(header + pad);
    section.v.insert(section.v.end(), list.v.begin(), list.v.end());

    Bytes abbrev, dies;
    abbrev.big = dies.big = c.big;
    abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(1);
    abbrev.uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
    abbrev.uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(DW_TAG_subprogram).u8(1);
    abbrev.uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
    abbrev.uleb(DW_AT_high_pc).uleb(DW_FORM_data4).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(DW_TAG_variable).u8(0);
    abbrev.uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_location).uleb(DW_FORM_sec_offset).uleb(0).uleb(0);
    abbrev.uleb(0);
    dies.uleb(1).str("lists.c").u32(0x100).u32(0x20);
    dies.uleb(2).str("f").u32(0x100).u32(0x20);
    dies.uleb(3).str("v").u32(at);
    dies.uleb(0).uleb(0);
    Builder b = HandProgram(c.big, c.version, dies, abbrev);
    b.sections.push_back({c.version >= 5 ? ".debug_loclists" : ".debug_loc", 1, 0, 0, section.v});
    b.sections.push_back({".after", 1, 0, 0, after.v});
    return b.Build();
}

using WalkLocListsHand = ElfTest;

TEST_F(WalkLocListsHand, InPlaceAnswerIsLibdwarfsOrLeftToIt)
{
    const HandList cases[] = {
        {"v5 offset pair at a static place", 5, false, StaticPairList, nullptr, -1, true, true},
        {"v5 big-endian offset pair at a static place", 5, true, StaticPairList, nullptr, -1, true, true},
        {"v5 base address, an empty description, then a static place by start and length", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_base_address).u32(0x100);
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(2).uleb(0);
             b.u8(DW_LLE_start_length).u32(0x102).uleb(2);
             StaticExpr(b);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, true, true},
        {"v5 a register by start and end, then static places", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_start_end).u32(0x100).u32(0x104).uleb(1).u8(DW_OP_reg0);
             b.u8(DW_LLE_offset_pair).uleb(4).uleb(8);
             StaticExpr(b);
             b.u8(DW_LLE_default_location);
             StaticExpr(b);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, true, false},
        {"v5 empty list", 5, false, [](Bytes& b) { b.u8(DW_LLE_end_of_list); }, nullptr, -1, true, false},
        {"v5 list without its end before the section's end", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4);
             StaticExpr(b);
         },
         [](Bytes& b) { b.u8(DW_LLE_end_of_list); }, -1, false, true}, // libdwarf keeps the entries before the end
        {"v5 description cut by the section's end", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4).uleb(5).u8(DW_OP_addr).bytes({0x40, 0x00});
         },
         [](Bytes& b) {
             b.bytes({0x00, 0x20}).u8(DW_LLE_end_of_list);
         },
         -1, false, false},
        {"v5 entry kind the reader does not know", 5, false,
         [](Bytes& b) {
             b.u8(0x2A).uleb(0).uleb(4);
             StaticExpr(b);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, false, false},
        {"v5 view pair before the entry", 5, false,
         [](Bytes& b) {
             b.u8(0x09).uleb(0).uleb(1); // a GNU view pair, which this libdwarf refuses
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4);
             StaticExpr(b);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, false, false},
        {"v5 a later description with an unknown operation", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4);
             StaticExpr(b);
             // 0xAA lies between the standard and the vendor operations
             b.u8(DW_LLE_offset_pair).uleb(4).uleb(8).uleb(1).u8(0xAA);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, false, false},
        {"v5 first description with an operation left to libdwarf", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4).uleb(3).u8(DW_OP_implicit_value).uleb(1).u8(0x2A);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, false, false},
        // Optimised code describes values by computations, entry values and implicit pointers.
        {"v5 first description a value computed from two registers with a branch", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4).uleb(14);
             b.u8(DW_OP_breg3).u8(0).u8(DW_OP_dup).u8(DW_OP_breg2).u8(0).u8(DW_OP_swap).u8(DW_OP_over);
             b.u8(DW_OP_gt).u8(DW_OP_bra).u16(1).u8(DW_OP_swap).u8(DW_OP_drop).u8(DW_OP_stack_value);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, true, false},
        {"v5 first description an entry value, a static place after it", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4).uleb(4);
             b.u8(DW_OP_entry_value).uleb(1).u8(DW_OP_reg0).u8(DW_OP_stack_value);
             b.u8(DW_LLE_offset_pair).uleb(4).uleb(8);
             StaticExpr(b);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, true, false}, // the first description decides
        {"v5 first description an implicit pointer", 5, false,
         [](Bytes& b) {
             b.u8(DW_LLE_offset_pair).uleb(0).uleb(4).uleb(6).u8(DW_OP_implicit_pointer).u32(0x20).u8(0);
             b.u8(DW_LLE_end_of_list);
         },
         nullptr, -1, true, false},
        {"v5 offset inside the section's header", 5, false, StaticPairList, nullptr, 4, false, false},
        {"v5 offset past the section's end", 5, false, [](Bytes& b) { b.u8(DW_LLE_end_of_list); }, nullptr, 0x1000,
         false, false},
        {"v4 address pair at a static place", 4, false,
         [](Bytes& b) {
             b.u32(0).u32(4);
             StaticExpr4(b);
             b.u32(0).u32(0);
         },
         nullptr, -1, true, true},
        {"v4 big-endian base address, an empty description, then a static place", 4, true,
         [](Bytes& b) {
             b.u32(0xFFFFFFFFu).u32(0x100);
             b.u32(0).u32(2).u16(0);
             b.u32(2).u32(4);
             StaticExpr4(b);
             b.u32(0).u32(0);
         },
         nullptr, -1, true, true},
        {"v4 a register first", 4, true,
         [](Bytes& b) {
             b.u32(0).u32(2).u16(1).u8(DW_OP_reg1);
             b.u32(2).u32(4);
             StaticExpr4(b);
             b.u32(0).u32(0);
         },
         nullptr, -1, true, false},
        {"v4 empty list", 4, false, [](Bytes& b) { b.u32(0).u32(0); }, nullptr, -1, true, false},
        {"v4 list without its end pair before the section's end", 4, false,
         [](Bytes& b) {
             b.u32(0).u32(4);
             StaticExpr4(b);
         },
         [](Bytes& b) { b.u32(0).u32(0); }, -1, false, false},
        {"v4 address pair cut by the section's end", 4, false, [](Bytes& b) { b.u32(0).u16(4); },
         [](Bytes& b) {
             b.u16(0);
             StaticExpr4(b);
             b.u32(0).u32(0);
         },
         -1, false, false},
        {"v4 description cut by the section's end", 4, false,
         [](Bytes& b) { b.u32(0).u32(4).u16(5).u8(DW_OP_addr).u8(0x40); },
         [](Bytes& b) {
             b.bytes({0x00, 0x00, 0x20}).u32(0).u32(0);
         },
         -1, false, false},
    };
    for (const HandList& c : cases) {
        SCOPED_TRACE(c.what);
        ELF_CTX* ctx = ELF_Open(WriteTemp(BuildHandList(c), "lists.elf").c_str(), true);
        ASSERT_NE(ctx, nullptr);
        int seen = 0;
        ForEachDie(ctx, [&](Dwarf_Die unit, Dwarf_Die die, int) {
            if (_DieTag(die) != DW_TAG_variable)
                return;
            ++seen;
            ELF_SYM_LOC viaLibdwarf = {};
            {
                CLibdwarfAttrs libdwarfOnly;
                viaLibdwarf = _EvalLocAttr(die, 0, DW_AT_location);
            }
            EXPECT_EQ(_HasStaticLoc(die), c.isStatic);
            _WalkUnitBegin(ctx, unit, true);
            _WalkDieBegin(die, _DieOffset(die));
            ELF_SYM_LOC inPlace = {};
            EXPECT_EQ(_WalkDieLocList(die, &inPlace), c.inPlace ? 1 : 0);
            EXPECT_EQ(_HasStaticLoc(die), c.isStatic);
            _WalkDieEnd();
            _WalkUnitEnd();
            if (c.inPlace) {
                EXPECT_EQ(DescribeLoc(inPlace), DescribeLoc(viaLibdwarf));
            }
        });
        EXPECT_EQ(seen, 1);
        ELF_Close(ctx);
    }
}

// A list entry whose range covers no address is passed over, so that the entry that starts at the same
// address gives the place there (GCC writes such pairs at a loop's first instruction), except at the entry of
// the variable's function, where gdb takes it as the place at the entry. PC 0 still takes the first
// description. The function f spans 0x100 to 0x120.
TEST_F(WalkLocListsHand, EntriesThatCoverNoAddressArePassedOver)
{
    // Register n for n = 1 to 5: [0x100,0x100), [0x100,0x104), [0x108,0x108), [0x108,0x10C), [0x110,0x110).
    const std::pair<U32, U32> ranges[] = {{0, 0}, {0, 4}, {8, 8}, {8, 12}, {16, 16}};
    auto v5 = [&](Bytes& b) {
        for (int i = 0; i < 5; ++i)
            b.u8(DW_LLE_offset_pair).uleb(ranges[i].first).uleb(ranges[i].second).uleb(1).u8(U8(DW_OP_reg1 + i));
        b.u8(DW_LLE_end_of_list);
    };
    // Version 4 pairs count from a base address of 0: a pair of two zeros would end the list.
    auto v4 = [&](Bytes& b) {
        b.u32(0xFFFFFFFFu).u32(0);
        for (int i = 0; i < 5; ++i)
            b.u32(0x100 + ranges[i].first).u32(0x100 + ranges[i].second).u16(1).u8(U8(DW_OP_reg1 + i));
        b.u32(0).u32(0);
    };
    const struct
    {
        U32 Pc;
        int Reg; // 0: no place
    } cases[] = {{0x100, 1}, {0x102, 2}, {0x104, 0}, {0x108, 4}, {0x10B, 4}, {0x10C, 0}, {0x110, 0}, {0, 1}};
    for (const int version : {4, 5}) {
        const HandList list{"", version, false, version >= 5 ? std::function<void(Bytes&)>(v5) : v4};
        ELF_CTX* ctx = ELF_Open(WriteTemp(BuildHandList(list), "empty.elf").c_str(), true);
        ASSERT_NE(ctx, nullptr);
        ForEachDie(ctx, [&](Dwarf_Die, Dwarf_Die die, int) {
            if (_DieTag(die) != DW_TAG_variable)
                return;
            for (const auto& c : cases) {
                char at[32];
                std::snprintf(at, sizeof at, "DWARF %d at 0x%X", version, unsigned(c.Pc));
                SCOPED_TRACE(at);
                const ELF_SYM_LOC loc = _EvalDieLoc(die, c.Pc);
                if (c.Reg == 0) {
                    EXPECT_EQ(loc.NumPieces, 0u) << DescribeLoc(loc);
                } else {
                    EXPECT_EQ(DescribeLoc(loc), "k4 reg=" + std::to_string(c.Reg));
                }
            }
        });
        ELF_Close(ctx);
    }
}

// ---------------------------------------------------------------------------------------------
// The DIE map is cut into pages of slots: entries by slot for patterns of slots from sparse to one per
// slot, across page borders and far apart.

TEST(DieMap, EntriesByPageForSparseAndDensePatterns)
{
    struct Pattern
    {
        const char* what;
        std::vector<U32> slots;
    };
    std::vector<Pattern> patterns = {{"every slot of one page", {}},
                                     {"one slot in each of many pages", {}},
                                     {"pages far apart, out of order", {0x7FFFFFF0u, 5, 0x40000000u, 4096, 4095}},
                                     {"every third slot across page borders", {}}};
    for (U32 s = 8192; s < 8192 + 4096; ++s)
        patterns[0].slots.push_back(s);
    for (U32 p = 0; p < 300; ++p)
        patterns[1].slots.push_back(p * 4096 + p % 4096);
    for (U32 s = 4000; s < 4000 + 3 * 3000; s += 3)
        patterns[3].slots.push_back(s);
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.what);
        ELF_DIE_MAP* map = _DieMapCreate(16);
        ASSERT_NE(map, nullptr);
        for (size_t i = 0; i < pattern.slots.size(); ++i)
            ASSERT_EQ(_DieMapInsert(map, pattern.slots[i]), I64(i));
        EXPECT_EQ(_DieMapCount(map), I64(pattern.slots.size()));
        for (size_t i = 0; i < pattern.slots.size(); ++i) {
            EXPECT_EQ(_DieMapFind(map, pattern.slots[i]), I64(i));
            EXPECT_EQ(_DieMapInsert(map, pattern.slots[i]), I64(i));
        }
        for (U32 s : {1u, 4094u, 4097u, 12287u, 12288u, 0x7FFFFFFFu}) {
            if (std::find(pattern.slots.begin(), pattern.slots.end(), s) == pattern.slots.end()) {
                EXPECT_EQ(_DieMapFind(map, s), -1) << s;
            }
        }
        EXPECT_EQ(_DieMapCount(map), I64(pattern.slots.size()));
        _DieMapDelete(map);
    }
}

} // namespace
