// Symbol locations: location expressions decoded into pieces, location lists picked by PC, member places,
// and the locations of the firmware's symbols against gdb-multiarch's view of the same ELF files.
#include "elf_test_support.h"

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

using namespace elftest;

namespace {

// Builds the location a test expects without decoding anything. The pieces go into Pieces in list
// order, so the first argument becomes Pieces[0], the piece NormaliseOurs looks at. Callers here
// pass at most two pieces, the number the ELF layer keeps.
ELF_SYM_LOC Loc(std::initializer_list<ELF_SYM_LOC_PIECE> pieces)
{
    // NumPieces must start at zero because the loop uses it as the write index. An empty list
    // therefore gives the empty location.
    ELF_SYM_LOC loc = {};
    for (const auto& p : pieces)
        loc.Pieces[loc.NumPieces++] = p;
    return loc;
}

// The kind is a plain number so the tables can be read against the "kN" text of DescribeLoc: 1
// constant, 2 memory, 4 register, 5 register plus offset, 11 frame base relative, 15 entry value.
// Fields not set here stay zero.
ELF_SYM_LOC_PIECE Piece(int kind, I32 reg = 0)
{
    ELF_SYM_LOC_PIECE p = {};
    p.Kind = kind;
    p.Reg = reg;
    return p;
}

class ElfLoc : public ElfTest
{
protected:
    // Callers must wrap the result in ASSERT_NE themselves: a fatal gtest assertion only works in
    // a function returning void, so a failed open is merely recorded here and the null pointer
    // handed back.
    ELF_CTX* Open(const std::string& name)
    {
        ELF_CTX* ctx = ELF_Open(Fixture(name).c_str(), true);
        EXPECT_NE(ctx, nullptr) << name;
        // Whatever opening the file reported is dropped, so a later ErrorCodes() holds only what
        // the test itself caused.
        Reports().clear();
        return ctx;
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(ElfLoc, Predicates)
{
    // The flags are independent results of four predicates, not one classification. Availability
    // in particular is separate from register or memory: an entry value counts as memory but is
    // not available.
    struct Case
    {
        const char* what;
        ELF_SYM_LOC loc;
        bool mixed, reg, mem, available;
    };
    // A register next to memory is mixed and then neither a register nor a memory location, in
    // either order, while two registers are still a register location. A constant and the empty
    // location are none of the three yet count as available. The special register numbers keep the
    // register class and lose only availability.
    const Case cases[] = {
        {"empty", Loc({}), false, false, false, true},
        {"register", Loc({Piece(4, 3)}), false, true, false, true},
        {"register plus offset", Loc({Piece(5, 13)}), false, true, false, true},
        {"fixed address", Loc({Piece(2)}), false, false, true, true},
        {"frame base relative", Loc({Piece(11)}), false, false, true, false},
        {"constant", Loc({Piece(1)}), false, false, false, true},
        {"two registers", Loc({Piece(4, 0), Piece(4, 1)}), false, true, false, true},
        {"register then memory", Loc({Piece(4, 0), Piece(2)}), true, false, false, true},
        {"memory then register", Loc({Piece(2), Piece(4, 0)}), true, false, false, true},
        {"undefined register", Loc({Piece(4, ELF_REG_UNDEFINED)}), false, true, false, false},
        {"same-value register", Loc({Piece(5, ELF_REG_SAME_VALUE)}), false, true, false, false},
        {"entry value", Loc({Piece(15)}), false, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ELF_IsMixedLoc(c.loc), c.mixed) << c.what;
        EXPECT_EQ(ELF_IsRegLoc(c.loc), c.reg) << c.what;
        EXPECT_EQ(ELF_IsMemLoc(c.loc), c.mem) << c.what;
        EXPECT_EQ(_IsLocAvailable(c.loc), c.available) << c.what;
    }
}

TEST_F(ElfLoc, ExpressionDecoding)
{
    // The decoder is given no context argument, so a file is opened first. The multi-byte operands
    // in the table are written low byte first to suit this one.
    ASSERT_NE(Open("demo.elf"), nullptr);
    struct Case
    {
        const char* what;
        std::vector<U8> expr;
        // The attribute the block comes from is part of the input because the same bytes can mean
        // different things. 7d 08 under a frame base is the value r13+8 itself (k5), but under a
        // variable it is memory at that address (k6).
        int attr;
        // DescribeLoc text, which leaves out fields that are zero: register 0 appears as plain
        // "k4", register 16 as "k4 reg=16". Addresses and values are in hex, offsets in decimal.
        // An empty string also means the decoder must return -1.
        std::string expected;
        // Report codes in the order they are raised. A report does not imply failure: the third
        // register piece is dropped with 105, yet the first two are kept and the call returns 0.
        std::vector<int> reports;
    };
    const int loc = DW_AT_location, fb = DW_AT_frame_base;
    // Signed operands are SLEB128: 0x74 is 116 with the sign bit 0x40 set, so 116 - 128 = -12. In
    // the wrapping case each operand keeps its low 32 bits, 1386564245; twice that is 2773128490,
    // and minus 2^32 gives -1521838806. A 12-byte implicit value keeps its first eight bytes, low
    // byte first. An unknown operation is reported with 107 and skipped, so a register after it
    // still decodes.
    const Case cases[] = {
        {"address", {0x03, 0x10, 0x00, 0x00, 0x20}, loc, "k2 addr=20000010", {}},
        {"frame base offset", {0x91, 0x74}, loc, "k11 off=-12", {}},
        {"breg13 in a frame base", {0x7d, 0x08}, fb, "k5 reg=13 off=8", {}},
        {"breg13 in a variable", {0x7d, 0x08}, loc, "k6 sk=5 sr=13 so=8", {}},
        {"bregx", {0x92, 0x0d, 0x7c}, loc, "k6 sk=5 sr=13 so=-4", {}},
        {"register plus constant", {0x53, 0x23, 0x04}, loc, "k5 reg=3 off=4", {}},
        {"address plus constant", {0x03, 0x10, 0x00, 0x00, 0x20, 0x23, 0x04}, loc, "k2 addr=20000014", {}},
        // Damaged input: two offsets whose sum leaves 32 bits wrap around as target addresses do.
        {"member offsets past 32 bits",
         {0x23, 0x95, 0x95, 0x95, 0x95, 0x95, 0x5d, 0x23, 0x95, 0x95, 0x95, 0x95, 0x95, 0x01},
         loc,
         "k14 off=-1521838806",
         {}},
        {"regx", {0x90, 0x10}, loc, "k4 reg=16", {}},
        {"two register pieces", {0x50, 0x93, 0x04, 0x51, 0x93, 0x04}, loc, "k4 size=4 | k4 reg=1 size=4", {}},
        {"register and memory pieces",
         {0x50, 0x93, 0x04, 0x03, 0x00, 0x01, 0x00, 0x20, 0x93, 0x04},
         loc,
         "k4 size=4 | k2 addr=20000100 size=4",
         {}},
        {"three pieces",
         {0x50, 0x93, 0x04, 0x51, 0x93, 0x04, 0x52, 0x93, 0x04},
         loc,
         "k4 size=4 | k4 reg=1 size=4",
         {105}},
        {"register-relative value", {0x7d, 0x00, 0x9f}, loc, "k16 sk=6 sr=13", {}},
        {"constant value", {0x08, 0x2a, 0x9f}, loc, "k16 val=2a sk=1", {}},
        {"literal", {0x35, 0x9f}, loc, "k16 val=5 sk=1", {}},
        {"implicit value", {0x9e, 0x02, 0x34, 0x12}, loc, "k1 size=2 val=1234", {}},
        {"implicit value over 8 bytes",
         {0x9e, 0x0c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         loc,
         "k1 size=8 val=807060504030201",
         {103}},
        {"entry value", {0xa3, 0x01, 0x51, 0x9f}, loc, "k15 sk=4 sr=1", {}},
        {"GNU entry value", {0xf3, 0x01, 0x52, 0x9f}, loc, "k15 sk=4 sr=2", {}},
        {"entry value without a location", {0xa3, 0x01, 0x96, 0x9f}, loc, "k0", {107, 104}},
        {"bit piece", {0x50, 0x9d, 0x03, 0x00}, loc, "k4", {106}},
        {"operation outside the table", {0x12, 0x50}, loc, "k4", {107}},
        {"only unknown operations", {0x12, 0x1c}, loc, "", {107, 107}},
    };
    for (const Case& c : cases) {
        // Reports pile up across calls, so without this each case would also see the codes of
        // those before it.
        Reports().clear();
        ELF_SYM_LOC out = {};
        int res = _DecodeLocBlock(c.expr.data(), U32(c.expr.size()), 0x100, c.attr, &out);
        EXPECT_EQ(res, c.expected.empty() ? -1 : 0) << c.what;
        EXPECT_EQ(DescribeLoc(out), c.expected) << c.what;
        // Collected only for the failure message, where the report texts say more than the bare
        // codes.
        std::string texts;
        for (const auto& r : Reports())
            texts += r.function + ": " + r.text + "; ";
        EXPECT_EQ(ErrorCodes(), c.reports) << c.what << " " << texts;
    }
}

// Truncated and malformed blocks are outside input: an empty location, never a crash.
TEST_F(ElfLoc, MalformedExpressions)
{
    ASSERT_NE(Open("demo.elf"), nullptr);
    const std::vector<std::vector<U8>> blocks = {
        {0x03, 0x00, 0x00},       // address cut short
        {0x91},                   // fbreg without its offset
        {0xa3, 0x05, 0x50},       // entry value longer than the block
        {0x9e, 0x08, 0x01},       // implicit value longer than the block
        {0x92, 0x0d},             // bregx without its offset
        {0x10, 0xff, 0xff, 0xff}, // unterminated LEB128
    };
    for (const auto& b : blocks) {
        ELF_SYM_LOC out = {};
        _DecodeLocBlock(b.data(), U32(b.size()), 0x100, DW_AT_location, &out);
        // Only the piece count is checked, since some prefix of a damaged block may still decode.
        // It must stay within the two pieces that readers of Pieces can index.
        EXPECT_LE(out.NumPieces, 2u);
    }
    // Entry values nested far deeper than any compiler writes them (built back to front): decoding them
    // one level per nest would run out of stack.
    std::vector<U8> reversed = {0x50};
    // Each round wraps the block so far in one more entry value, an opcode followed by the length
    // of its body. Starting from 50, the forward reading becomes a3 01 50, then a3 03 a3 01 50.
    // Appending to a reversed vector keeps this cheap; inserting at the front would move the whole
    // block every round.
    for (int i = 0; i < 300000; ++i) {
        U32 n = U32(reversed.size());
        std::vector<U8> len;
        do {
            // ULEB128, low seven bits first, with 0x80 set while more follow. A body of 128 bytes
            // gives 80 01.
            len.push_back(U8((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
            n >>= 7;
        } while (n);
        // The length bytes go in backwards as well, because the final reversal of the whole vector
        // turns them round again. The opcode is pushed last so that it ends up in front.
        reversed.insert(reversed.end(), len.rbegin(), len.rend());
        reversed.push_back(0xa3);
    }
    std::vector<U8> nested(reversed.rbegin(), reversed.rend());
    ELF_SYM_LOC deep = {};
    _DecodeLocBlock(nested.data(), U32(nested.size()), 0x100, DW_AT_location, &deep);
    // However deep the nesting, the result is a single entry value piece, not one piece per level.
    EXPECT_EQ(deep.NumPieces, 1u);
    EXPECT_EQ(deep.Pieces[0].Kind, ELF_LOC_ENTRY_VALUE);

    ELF_SYM_LOC out = {};
    // A null pointer with length zero is a valid call that yields no location and leaves the
    // output empty.
    EXPECT_EQ(_DecodeLocBlock(nullptr, 0, 0, DW_AT_location, &out), -1);
    EXPECT_EQ(out.NumPieces, 0u);
}

TEST_F(ElfLoc, CallFrameCfaUsesTheCfaRule)
{
    ELF_CTX* ctx = Open("demo.elf");
    ASSERT_NE(ctx, nullptr);
    // The stack pointer's register number is global state, set here after opening so that both the
    // decoder and ELF_GetCfaRule below work with 13.
    ELF_SpRegister = 13;
    ASSERT_GT(ctx->NumFdes, 0);
    // An address just past the start of the first FDE, so there is a call frame rule to find. The
    // earlier tests could pass an arbitrary PC, but this operation takes its answer from the frame
    // information for that address.
    U32 pc = ELF_GetFdeStart(0) + 2;
    const U8 cfa[] = {0x9c};
    ELF_SYM_LOC out = {};
    ASSERT_EQ(_DecodeLocBlock(cfa, 1, pc, DW_AT_frame_base, &out), 0);
    // The expected value comes from the rule lookup itself, so the test does not depend on the
    // frame layout of the fixture. The kind check that follows pins the form: a CFA is a register
    // plus offset as a value, not memory to be read.
    ELF_SYM_LOC rule = ELF_GetCfaRule(ctx, pc);
    EXPECT_EQ(DescribeLoc(out), DescribeLoc(rule));
    EXPECT_EQ(out.Pieces[0].Kind, ELF_LOC_REG_VALUE);
}

// ---------------------------------------------------------------------------------------------
// Entries of the fixtures.

const char* DieName(Dwarf_Die die)
{
    if (const char* n = _DieName(die))
        return n;
    // Out-of-line copies of inlined functions and C++ members defined outside their class carry no
    // name of their own, only a reference to the entry that does. One step is followed, not a
    // chain.
    for (int attr : {DW_AT_abstract_origin, DW_AT_specification})
        if (Dwarf_Die other = _GetRefDie(die, attr))
            if (const char* n = _DieName(other))
                return n;
    return nullptr;
}

// Gives 0 when the entry has no low PC, which the callers take as "no code here".
U32 LowPc(Dwarf_Die die)
{
    Dwarf_Addr low = 0;
    Dwarf_Error err = nullptr;
    // An entry without the attribute returns DW_DLV_NO_ENTRY and sets no error, so there is
    // something to release only on DW_DLV_ERROR.
    if (dwarf_lowpc(die, &low, &err) == DW_DLV_ERROR)
        dwarf_dealloc_error(nullptr, err);
    return U32(low);
}

// Returns the first entry of that name that has code. Without the LowPc test, a declaration or the
// abstract entry of an inlined function could match first, and its children have no usable
// locations.
Dwarf_Die FindFunc(const std::string& name)
{
    for (int i = 0; i < ELF_GetNumFuncs(); ++i) {
        Dwarf_Die f = ELF_GetFuncDie(i);
        const char* n = f ? DieName(f) : nullptr;
        if (n && name == n && LowPc(f))
            return f;
    }
    return nullptr;
}

// Matching by address avoids comparing names: gdb is asked for "tavrin::geometry::Vec2::dot",
// while a DWARF entry's own name is unqualified.
Dwarf_Die FindFuncAt(U32 address)
{
    for (int i = 0; i < ELF_GetNumFuncs(); ++i) {
        Dwarf_Die f = ELF_GetFuncDie(i);
        if (f && LowPc(f) == address)
            return f;
    }
    return nullptr;
}

// Parameters and variables of a function and its blocks (not of inlined calls), by name.
void CollectLocals(Dwarf_Die die, std::multimap<std::string, Dwarf_Die>& out)
{
    for (Dwarf_Die c = _FirstChild(die); c; c = _NextSibling(c, true)) {
        int tag = _DieTag(c);
        if (tag == DW_TAG_formal_parameter || tag == DW_TAG_variable) {
            // The walk releases the entries it passes; keep the indexed copy.
            if (const char* n = DieName(c))
                out.emplace(n, _GetDieAtOffset(_DieOffset(c), true));
        } else if (tag == DW_TAG_lexical_block) {
            // Blocks share the function's map, so a name declared again in an inner block is kept
            // twice. Callers check count() == 1 before they use an entry, as they could not tell
            // which one was meant.
            CollectLocals(c, out);
        }
    }
}

// The index runs until ELF_GetGlobalVarDie returns null, which marks the end of the list. Entries
// without a name are passed over.
Dwarf_Die FindGlobal(const std::string& name)
{
    for (int i = 0;; ++i) {
        Dwarf_Die g = ELF_GetGlobalVarDie(i);
        if (!g)
            return nullptr;
        const char* n = DieName(g);
        if (n && name == n)
            return g;
    }
}

TEST_F(ElfLoc, StaticLocationsAndMembers)
{
    ASSERT_NE(Open("c-O0-dwarf5.elf"), nullptr);
    Dwarf_Die counter = FindGlobal("g_counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(_HasStaticLoc(counter));
    Dwarf_Die checksum = FindFunc("checksum");
    ASSERT_NE(checksum, nullptr);
    std::multimap<std::string, Dwarf_Die> locals;
    CollectLocals(checksum, locals);
    ASSERT_EQ(locals.count("sum1"), 1u);
    // A stack variable has no static location, since its address depends on the frame. Its single
    // expression still decodes with PC 0, to an offset from the frame base.
    EXPECT_FALSE(_HasStaticLoc(locals.find("sum1")->second));
    EXPECT_EQ(DescribeLoc(_EvalDieLoc(locals.find("sum1")->second, 0)), "k11 off=-12");

    // The union inside struct Shape has members without DW_AT_data_member_location.
    std::map<std::string, std::string> members;
    // Keyed by member name alone, so a name used in several types keeps the last one found. The
    // names checked below are looked up with operator[], and a missing member gives an empty
    // string that fails the comparison.
    for (int i = 0;; ++i) {
        Dwarf_Die t = ELF_GetTypeDie(i);
        if (!t)
            break;
        if (_DieTag(t) != DW_TAG_union_type && _DieTag(t) != DW_TAG_structure_type)
            continue;
        // Stepping to the next sibling releases m, so its name and location are taken as text
        // inside the loop body.
        for (Dwarf_Die m = _FirstChild(t); m; m = _NextSibling(m, true))
            if (_DieTag(m) == DW_TAG_member && _DieName(m))
                members[_DieName(m)] = DescribeLoc(_EvalDieLoc(m, 0));
    }
    EXPECT_EQ(members["radius"], "k14");
    EXPECT_EQ(members["size"], "k14");
    EXPECT_EQ(members["y"], "k14 off=4");
    EXPECT_EQ(members["next"], "k14 off=4");
    EXPECT_EQ(members["mode"], "k14"); // a bit-field placed by its bit offset
    EXPECT_TRUE(ErrorCodes().empty());
}

TEST_F(ElfLoc, LocationListPickedByPc)
{
    ASSERT_NE(Open("c-O2-dwarf5.elf"), nullptr);
    Dwarf_Die checksum = FindFunc("checksum");
    ASSERT_NE(checksum, nullptr);
    std::multimap<std::string, Dwarf_Die> locals;
    CollectLocals(checksum, locals);
    ASSERT_EQ(locals.count("data"), 1u);
    Dwarf_Die data = locals.find("data")->second;
    U32 entry = LowPc(checksum);
    // The first entry starts at the function's entry, where the pointer is still in r0.
    EXPECT_EQ(DescribeLoc(_EvalDieLoc(data, entry)), "k4");
    // Neither 0 nor 0xFFFFFFFF lies in the function, yet both must give the same answer as its
    // entry address rather than an empty location.
    EXPECT_EQ(DescribeLoc(_EvalDieLoc(data, 0)), "k4");
    EXPECT_EQ(DescribeLoc(_EvalDieLoc(data, 0xFFFFFFFFu)), "k4");
    // Far outside the function no entry applies.
    EXPECT_EQ(_EvalDieLoc(data, 0x3FFF0).NumPieces, 0u);
}

TEST_F(ElfLoc, HandleLocations)
{
    ELF_CTX* ctx = Open("c-O0-dwarf4.elf");
    ASSERT_NE(ctx, nullptr);
    Dwarf_Die counter = FindGlobal("g_counter");
    ASSERT_NE(counter, nullptr);
    // The same variable is reached in two ways, through its DWARF entry here and through its ELF
    // symbol below, and both handles must lead to the same location.
    ELF_SYM_LOC viaDie = ELF_EvalSymLoc(ELF_MakeDieHandle(ctx, counter), 0);
    ASSERT_EQ(viaDie.NumPieces, 1u);
    EXPECT_EQ(viaDie.Pieces[0].Kind, ELF_LOC_MEM);

    // Signed and wider than the U32 index, so that -1 can mean "not found" without clashing with a
    // real symbol number.
    I64 object = -1, func = -1;
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        const char* n = _GetElfSymNameOf(ctx, i);
        if (n && std::string(n) == "g_counter")
            object = i;
        if (n && std::string(n) == "main")
            func = i;
    }
    ASSERT_GE(object, 0);
    ASSERT_GE(func, 0);
    ELF_SYM_LOC viaSym = ELF_EvalSymLoc(ELF_MakeElfSymHandle(ctx, object), 0);
    EXPECT_EQ(DescribeLoc(viaSym), DescribeLoc(viaDie));
    // A function's symbol is a valid handle but has no data location, so the result is empty
    // rather than its code address.
    EXPECT_EQ(ELF_EvalSymLoc(ELF_MakeElfSymHandle(ctx, func), 0).NumPieces, 0u);
    // The low 32 bits of the handle hold the symbol index, so or-ing in NumSyms names the entry
    // one past the last.
    EXPECT_EQ(ELF_EvalSymLoc(0xE0FE0F0200000000ull | ctx->NumSyms, 0).NumPieces, 0u);
    EXPECT_EQ(ELF_EvalSymLoc(0, 0).NumPieces, 0u);
    EXPECT_EQ(ELF_EvalSymLoc(0x12345F0200000001ull, 0).NumPieces, 0u); // no marker
    EXPECT_EQ(ELF_EvalSymLoc(0xE0FE0F0A00000001ull, 0).NumPieces, 0u); // slot 1
}

// ---------------------------------------------------------------------------------------------
// Against gdb-multiarch. Normalisation, applied to gdb's text and to our pieces alike:
//  - "static storage at address A"  <-> a piece of kind 2 at A;
//  - "a variable in $rN" (sp = r13, lr = r14, pc = r15) <-> a piece of kind 4, register N (the first piece
//    of a location in several pieces);
//  - "the constant N"               <-> kind 1, or kind 16 over kind 1, with value N;
//  - "optimized out"                <-> the empty location;
//  - "a complex DWARF expression": only its first operation is compared, because the ELF layer keeps at
//    most two pieces and does not evaluate arithmetic: DW_OP_fbreg N <-> kind 11, offset N;
//    DW_OP_bregR N <-> kind 6 (or kind 16 over kind 6) with register R, offset N; DW_OP_entry_value or
//    DW_OP_GNU_entry_value of DW_OP_regR <-> kind 15 of register R; DW_OP_addr A <-> kind 2 at A.
// A location list is compared at the first address of every range gdb prints.

int GdbReg(const std::string& name)
{
    // gdb prints these three by name, while DWARF numbers them like the rest. An r name must be
    // followed by digits for std::stoi; other names give -1, which matches no register of ours.
    if (name == "sp")
        return 13;
    if (name == "lr")
        return 14;
    if (name == "pc")
        return 15;
    if (name.size() > 1 && name[0] == 'r')
        return std::stoi(name.substr(1));
    return -1;
}

// Turns gdb's wording into the same short strings NormaliseOurs makes, so the two can be compared
// as text. Addresses are converted from hex to decimal: 0x20000010 becomes "mem 536870928".
// "other" means there is nothing comparable, and the test of locals skips such entries.
std::string NormaliseGdb(const std::string& text)
{
    std::smatch m;
    static const std::regex reStatic(R"(static storage at address 0x([0-9a-f]+))");
    static const std::regex reReg(R"(a variable in \$(\w+))");
    static const std::regex reConst(R"(the constant (-?\d+))");
    static const std::regex reFb(R"(\d+: DW_OP_fbreg (-?\d+))");
    static const std::regex reBreg(R"(\d+: DW_OP_breg(\d+) (-?\d+))");
    static const std::regex reEntry(R"(\d+: DW_OP_(?:GNU_)?entry_value\s+\d+: DW_OP_reg(\d+))");
    static const std::regex reAddr(R"(\d+: DW_OP_addr 0x([0-9a-f]+))");
    if (text.find("optimized out") != std::string::npos)
        return "none";
    if (std::regex_search(text, m, reStatic))
        return "mem " + std::to_string(std::stoul(m[1], nullptr, 16));
    if (text.find("complex DWARF expression") != std::string::npos) {
        // The text before the first operation is cut off so that the position(0) == 0 checks below
        // hold only for the first operation. Without them, a DW_OP_fbreg found later in an
        // arithmetic expression would pass for the whole location.
        size_t first = text.find("0: DW_OP");
        std::string ops = first == std::string::npos ? text : text.substr(first);
        if (std::regex_search(ops, m, reEntry) && m.position(0) == 0)
            return "entry reg " + m[1].str();
        if (std::regex_search(ops, m, reFb) && m.position(0) == 0)
            return "fbreg " + m[1].str();
        if (std::regex_search(ops, m, reBreg) && m.position(0) == 0)
            return "breg " + m[1].str() + " " + m[2].str();
        if (std::regex_search(ops, m, reAddr) && m.position(0) == 0)
            return "mem " + std::to_string(std::stoul(m[1], nullptr, 16));
        return "other";
    }
    // In a location of several pieces the search stops at the leftmost register, which corresponds
    // to Pieces[0] on our side.
    if (std::regex_search(text, m, reReg))
        return "reg " + std::to_string(GdbReg(m[1]));
    if (std::regex_search(text, m, reConst))
        return "const " + m[1].str();
    return "other";
}

std::string NormaliseOurs(const ELF_SYM_LOC& loc)
{
    if (loc.NumPieces == 0)
        return "none";
    const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
    // A stack value is described by what it wraps: kind 16 over kind 6 with register 13 and offset
    // 0 becomes "breg 13 0", as gdb's first operation reads.
    int kind = p.Kind == ELF_LOC_STACK_VALUE ? p.SubKind : p.Kind;
    switch (kind) {
    case ELF_LOC_MEM: return "mem " + std::to_string(p.Addr);
    case ELF_LOC_REG: return "reg " + std::to_string(p.Reg);
    // Read as signed because gdb prints negative constants with a minus: 0xFFFFFFFF becomes "const
    // -1".
    case ELF_LOC_CONST: return "const " + std::to_string(I32(p.Value));
    case ELF_LOC_MEM_FB: return "fbreg " + std::to_string(p.Offset);
    case ELF_LOC_MEM_AT_SUB: return "breg " + std::to_string(p.SubReg) + " " + std::to_string(p.SubOffset);
    case ELF_LOC_ENTRY_VALUE: return p.SubKind == ELF_LOC_REG ? "entry reg " + std::to_string(p.SubReg) : "entry";
    // No text from NormaliseGdb looks like this, so an unexpected kind shows up as a mismatch
    // instead of being skipped.
    default: return "kind " + std::to_string(kind);
    }
}

struct GdbEntry
{
    U32 low = 0, high = 0; // 0, 0 for a single location
    std::string text;
};

// Parses gdb's "info scope" output into the entries of each symbol.
std::map<std::string, std::vector<GdbEntry>> ParseScope(const std::string& out)
{
    std::map<std::string, std::vector<GdbEntry>> result;
    static const std::regex reSym(R"(^Symbol (\S+) is (.*)$)");
    static const std::regex reRange(R"(Range 0x([0-9a-f]+)-0x([0-9a-f]+): (.*)$)");
    std::istringstream in(out);
    std::string line, current;
    std::vector<GdbEntry>* entries = nullptr;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, reSym)) {
            current = m[1];
            entries = &result[current];
            // For a location list the symbol line only announces the ranges, so no entry is made
            // until the first Range line. A plain symbol gets one entry with 0, 0 as its range.
            if (m[2] != "multi-location:")
                entries->push_back({0, 0, m[2]});
        } else if (entries && std::regex_search(line, m, reRange)) {
            entries->push_back({U32(std::stoul(m[1], nullptr, 16)), U32(std::stoul(m[2], nullptr, 16)), m[3]});
        } else if (entries && !entries->empty() && line.rfind("Scope for", 0) != 0) {
            // gdb prints the operations of a complex expression on lines of their own. They are
            // joined to the entry they belong to, since NormaliseGdb needs them to find the first
            // operation.
            entries->back().text += "\n" + line;
        }
    }
    return result;
}

struct ScopeCase
{
    const char* file;
    std::vector<const char*> funcs;
};

class ElfLocGdb : public ElfLoc, public ::testing::WithParamInterface<ScopeCase>
{};

TEST_P(ElfLocGdb, LocalsAndParametersAgreeWithGdb)
{
    const ScopeCase& c = GetParam();
    // One gdb run serves all functions of the case. -nx keeps a user's init files from changing
    // the output, and -batch makes gdb exit after the commands. "info address" must come right
    // before "info scope" for each function, as the address search below expects the two outputs
    // to adjoin.
    std::string cmd = "gdb-multiarch -nx -batch";
    for (const char* f : c.funcs)
        cmd += std::string(" -ex 'info address ") + f + "' -ex 'info scope " + f + "'";
    std::string out = RunCommand(cmd + " " + Fixture(c.file) + " 2>&1");
    ASSERT_NE(out.find("Scope for"), std::string::npos) << out;
    ASSERT_NE(Open(c.file), nullptr);

    int compared = 0, listEntries = 0;
    std::istringstream blocks(out);
    // Split the output by function: each "Scope for F:" block.
    std::map<std::string, std::string> byFunc;
    {
        std::string line, func;
        while (std::getline(blocks, line)) {
            // "Scope for " is 10 characters long, and the name ends at the last colon, because C++
            // names contain colons themselves. The "info address" line of the next function lands
            // at the end of the current block; gdb quotes the name there, so it is never taken for
            // a local.
            if (line.rfind("Scope for ", 0) == 0)
                func = line.substr(10, line.rfind(':') - 10);
            byFunc[func] += line + "\n";
        }
    }
    for (const char* f : c.funcs) {
        // The function's entry as gdb names it, then our entry at that address.
        std::smatch m;
        std::string text = byFunc[f];
        // Asks for the address line directly followed by this function's scope header, which ties
        // the address to the right function. Characters of the name that are special in a regex
        // are escaped first.
        ASSERT_TRUE(
            std::regex_search(out, m,
                              std::regex("is a function at address 0x([0-9a-f]+)[^\\n]*\\nScope for " +
                                         std::regex_replace(std::string(f), std::regex(R"([:()*])"), R"(\$&)"))))
            << f;
        Dwarf_Die func = FindFuncAt(U32(std::stoul(m[1], nullptr, 16)));
        ASSERT_NE(func, nullptr) << f;
        std::multimap<std::string, Dwarf_Die> locals;
        CollectLocals(func, locals);
        for (const auto& [name, entries] : ParseScope(byFunc[f])) {
            if (locals.count(name) != 1)
                continue; // not ours to compare (names of nested blocks may repeat)
            Dwarf_Die die = locals.find(name)->second;
            for (const GdbEntry& e : entries) {
                // A list entry is checked at the first address of its range. A single location has
                // high == 0 and is evaluated at the function's entry instead.
                U32 pc = e.high ? e.low : LowPc(func);
                std::string theirs = NormaliseGdb(e.text);
                if (theirs == "other")
                    continue;
                EXPECT_EQ(NormaliseOurs(_EvalDieLoc(die, pc)), theirs)
                    << c.file << " " << f << " " << name << " at 0x" << std::hex << pc << "\n"
                    << e.text;
                ++compared;
                listEntries += e.high != 0;
            }
        }
    }
    // Skipped and ambiguous symbols add nothing to the count, so this keeps the test from passing
    // when gdb's output no longer parses.
    EXPECT_GE(compared, 8) << out;
    // Optimised fixtures are here for their location lists, so enough of the comparisons must come
    // from ranges, not from single locations.
    if (std::string(c.file).find("-O2") != std::string::npos) {
        EXPECT_GE(listEntries, 10) << out;
    }
}

// The last argument builds each test's name from its file, since gtest allows only letters, digits
// and underscores in names and the file names contain dashes and dots.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ElfLocGdb,
    ::testing::Values(ScopeCase{"c-O0-dwarf4.elf", {"checksum", "demo_step", "fibonacci", "shape_move", "list_sum"}},
                      ScopeCase{"c-O0-dwarf5.elf", {"checksum", "demo_step", "fibonacci", "shape_move", "list_sum"}},
                      ScopeCase{"c-O2-dwarf4.elf", {"checksum", "shape_move", "list_sum", "shape_area", "clamp"}},
                      ScopeCase{"c-O2-dwarf5.elf", {"checksum", "shape_move", "list_sum", "shape_area", "clamp"}},
                      ScopeCase{"c-be-dwarf5.elf", {"checksum", "demo_step", "fibonacci", "shape_move"}},
                      ScopeCase{"cpp-dwarf4.elf",
                                {"total_area", "tavrin::geometry::Vec2::dot", "tavrin::geometry::Shape::move",
                                 "tavrin::geometry::Rect::area"}},
                      ScopeCase{"cpp-dwarf5.elf",
                                {"total_area", "tavrin::geometry::Vec2::dot", "tavrin::geometry::Shape::move",
                                 "tavrin::geometry::Rect::area"}}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return FixtureTestName(info.param.file); });

// Globals through "info address", members through "ptype/o" byte offsets.
TEST_F(ElfLoc, GlobalsAndMembersAgreeWithGdb)
{
    struct Case
    {
        const char* file;
        std::vector<std::pair<std::string, std::string>> types; // our name, gdb's name
    };
    const std::vector<std::pair<std::string, std::string>> c = {{"Shape", "struct Shape"}, {"Node", "struct Node"}};
    const std::vector<std::pair<std::string, std::string>> cpp = {{"Vec2", "tavrin::geometry::Vec2"},
                                                                  {"Rect", "tavrin::geometry::Rect"}};
    const Case cases[] = {{"c-O0-dwarf4.elf", c},
                          {"c-O2-dwarf5.elf", c},
                          {"c-be-dwarf5.elf", c},
                          {"cpp-dwarf4.elf", cpp},
                          {"cpp-dwarf5.elf", cpp}};
    for (const Case& fc : cases) {
        const char* file = fc.file;
        ASSERT_NE(Open(file), nullptr);
        std::vector<std::string> names;
        for (int i = 0;; ++i) {
            Dwarf_Die g = ELF_GetGlobalVarDie(i);
            if (!g)
                break;
            const char* n = DieName(g);
            // Names with a colon or angle bracket, as in qualified or template names, are left out
            // of the gdb command.
            if (n && std::string(n).find_first_of(":<") == std::string::npos)
                names.push_back(n);
        }
        std::string cmd = "gdb-multiarch -nx -batch";
        for (const auto& n : names)
            cmd += " -ex 'info address " + n + "'";
        for (const auto& t : fc.types)
            cmd += " -ex 'ptype/o " + t.second + "'";
        std::string out = RunCommand(cmd + " " + Fixture(file) + " 2>&1");
        int compared = 0;
        static const std::regex reAddr(R"(Symbol \"([^\"]+)\" is (static storage at address 0x[0-9a-f]+))");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), reAddr); it != std::sregex_iterator(); ++it) {
            // gdb's output drives the comparison: a name that FindGlobal cannot resolve is
            // skipped, and the minimum count below makes sure enough remain.
            Dwarf_Die g = FindGlobal((*it)[1]);
            if (!g)
                continue;
            EXPECT_EQ(NormaliseOurs(_EvalDieLoc(g, 0)), NormaliseGdb((*it)[2])) << file << " " << (*it)[1];
            ++compared;
        }
        EXPECT_GE(compared, 3) << file << "\n" << out;

        // "/*    8      |     4 */    struct Point origin;"  (bit-fields, "offset: bit", are left out)
        static const std::regex reMember(R"(/\*\s+(\d+)\s+\|\s+\d+\s+\*/\s+[^;]*?\b(\w+)(?:\[\d+\])?;)");
        // Offsets stay as decimal text, so the sample line above gives origin -> "8". The types of
        // a case share this map.
        std::map<std::string, std::string> gdbMembers;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), reMember); it != std::sregex_iterator(); ++it)
            gdbMembers[(*it)[2]] = (*it)[1];
        int members = 0;
        for (int i = 0;; ++i) {
            Dwarf_Die t = ELF_GetTypeDie(i);
            if (!t)
                break;
            const char* tn = _DieName(t);
            bool wanted = false;
            // The inner t is a pair of names and hides the DWARF entry t. tn may be null for an
            // unnamed type, hence the test before comparing.
            for (const auto& t : fc.types)
                wanted |= tn && t.first == tn;
            if (!wanted)
                continue;
            for (Dwarf_Die m = _FirstChild(t); m; m = _NextSibling(m, true)) {
                const char* mn = _DieName(m);
                // Members gdb printed in another form, such as bit-fields, are absent from
                // gdbMembers and so are skipped here.
                if (_DieTag(m) != DW_TAG_member || !mn || !gdbMembers.count(mn))
                    continue;
                ELF_SYM_LOC loc = _EvalDieLoc(m, 0);
                // Fatal on purpose, as the next lines read Pieces[0].
                ASSERT_EQ(loc.NumPieces, 1u) << file << " " << mn;
                EXPECT_EQ(loc.Pieces[0].Kind, ELF_LOC_MEMBER);
                EXPECT_EQ(std::to_string(loc.Pieces[0].Offset), gdbMembers[mn]) << file << " " << mn;
                ++members;
            }
        }
        EXPECT_GE(members, 3) << file << "\n" << out;
        // Each round works on the file in slot 0 and closes it at the end, so the next Open does
        // not add to the one before. No Dwarf_Die of this round may be used past this point.
        ELF_Close(ELF_Contexts[0]);
    }
}

} // namespace
