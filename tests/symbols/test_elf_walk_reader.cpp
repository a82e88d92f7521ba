// The unit walk reads the own attributes of the DIE it is at from the section instead of asking libdwarf:
// for every DIE of the fixtures and of hand-made units with forms the compilers of the fixtures do not
// write, the reader's answers must be libdwarf's.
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

    bool operator==(const Answers& o) const
    {
        return name == o.name && named == o.named && declaration == o.declaration && artificial == o.artificial &&
               external == o.external && staticLoc == o.staticLoc && hasLocation == o.hasLocation &&
               hasSpec == o.hasSpec && hasByteSize == o.hasByteSize;
    }
};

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
    return a;
}

std::string Text(const Answers& a)
{
    return "name=" + (a.named ? a.name : std::string("(none)")) + " decl=" + std::to_string(a.declaration) +
           " art=" + std::to_string(a.artificial) + " ext=" + std::to_string(a.external) +
           " loc=" + std::to_string(a.hasLocation) + " static=" + std::to_string(a.staticLoc) +
           " spec=" + std::to_string(a.hasSpec) + " size=" + std::to_string(a.hasByteSize);
}

// Every DIE of every unit of the open program, first with libdwarf alone, then as the walk reads it.
// Returns how many DIEs the reader described.
int CompareAll(ELF_CTX* ctx)
{
    int described = 0;
    for (int u = 0; Dwarf_Die unit = ELF_GetCompUnitDie(u); ++u) {
        std::function<void(Dwarf_Die)> visit = [&](Dwarf_Die die) {
            const Dwarf_Off offset = _DieOffset(die);
            SCOPED_TRACE("DIE at 0x" + std::to_string(offset));
            const Answers plain = Ask(die);
            Dwarf_Die child = nullptr;
            Dwarf_Error err = nullptr;
            const int childRes = dwarf_child(die, &child, &err);
            ASSERT_NE(childRes, DW_DLV_ERROR);
            _WalkUnitBegin(ctx, unit, true);
            _WalkDieBegin(die, offset);
            if (_WalkDieAttr(die, DW_AT_name, nullptr, nullptr) >= 0)
                ++described;
            const Answers read = Ask(die);
            const bool leaf = _WalkDieIsLeaf(die);
            _WalkDieEnd();
            _WalkUnitEnd();
            EXPECT_EQ(Text(read), Text(plain));
            if (leaf) {
                EXPECT_EQ(childRes, DW_DLV_NO_ENTRY);
            }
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

struct HandUnit
{
    const char* what;
    bool big;
    bool terminated; // the unit's DIE list ends with a null entry
};

std::vector<uint8_t> BuildHandUnit(const HandUnit& c)
{
    Bytes abbrev, info, strs;
    abbrev.big = info.big = strs.big = c.big;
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

    info.u32(uint32_t(2 + 4 + 1 + dies.v.size())).u16(4).u32(0).u8(4);
    info.v.insert(info.v.end(), dies.v.begin(), dies.v.end());

    Builder b;
    b.bigEndian = c.big;
    b.sections.push_back({".text", 1, 6, 0x100, std::vector<uint8_t>(0x20, 0)});
    b.sections.push_back({".debug_info", 1, 0, 0, info.v});
    b.sections.push_back({".debug_abbrev", 1, 0, 0, abbrev.v});
    b.sections.push_back({".debug_str", 1, 0x30, 0, strs.v});
    return b.Build();
}

using WalkReaderHand = ElfTest;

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
