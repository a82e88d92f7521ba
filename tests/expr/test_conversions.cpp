// Values of ordinary C and C++ as a C compiler for the target computes them: the usual arithmetic
// conversions (value, size and type of every result), the types of constants, plain char of the ARM ABI,
// enumerators as operands, strings of char arrays, structures behind pointers, references and namespaced
// types, over the memory of the programs before their first instruction.
#include "expr_test_support.h"

#include "expr/expr_internal.h"

#include <cmath>

using namespace exprtest;

namespace {

class CValues : public ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("evalc-O0-dwarf5.elf")); }
};

// Each result: its value (signed readers), its value text in decimal, its size and its type text.
TEST_F(CValues, UsualArithmeticConversions)
{
    const struct
    {
        const char* text;
        I64 value;
        const char* decimal;
        int size;
        const char* type;
    } cases[] = {
        // Constants are int while they fit; arithmetic is done in the common type and wraps there.
        {"1+2+3", 6, "6", 4, "int"},
        {"(1+2)", 3, "3", 4, "int"},
        {"7 / 2", 3, "3", 4, "int"},
        {"-7 / 2", -3, "-3", 4, "int"},
        {"-7 % 3", -1, "-1", 4, "int"},
        {"7u / 2", 3, "3", 4, "uint"},
        {"0xFFFFFFFF + 1", 0, "0", 4, "uint"},
        {"2147483647 + 1", -2147483647ll - 1, "-2147483648", 4, "int"},
        {"4294967296 + 1", 4294967297ll, "4294967297", 8, "long long"},
        {"1 << 31", -2147483647ll - 1, "-2147483648", 4, "int"},
        {"~0", -1, "-1", 4, "int"},
        {"~0u", 0xFFFFFFFFll, "4294967295", 4, "uint"},
        // Narrow operands are promoted to int, whatever their sign.
        {"g_mixed.m + 1", 166, "166", 4, "int"},
        {"g_mixed.m > 100", 1, "1", 4, "int"},
        {"~g_mixed.m", -166, "-166", 4, "int"},
        {"g_mixed.sc + 1", -2, "-2", 4, "int"},
        {"g_mixed.c + 0", 165, "165", 4, "int"}, // plain char is unsigned on ARM
        {"g_u8 + g_s8", 100, "100", 4, "int"},
        {"g_u16 * g_u16", -131071, "-131071", 4, "int"},
        {"g_mixed.h << 2", 240000, "240000", 4, "int"},
        {"g_mixed.bits + 0", 5, "5", 4, "int"}, // a bit field narrower than int
        {"g_mixed.sbits * 2", -14, "-14", 4, "int"},
        // uint32_t and int32_t are unsigned long and long here: the unsigned one wins at equal rank.
        {"g_u32 + g_s", 4294967294ll, "4294967294", 4, "ulong"},
        {"g_u32 - 1", 4294967295ll, "4294967295", 4, "ulong"},
        {"g_s * 3", -6, "-6", 4, "long"},
        {"g_s < g_u32", 0, "0", 4, "int"},
        {"g_long + g_ulong", 0, "0", 4, "ulong"},
        {"-g_mixed.u", 294967296, "294967296", 4, "ulong"},
        {"-1 < 0u", 0, "0", 4, "int"},
        // A wider signed type holds every value of the unsigned one.
        {"g_s64 + g_u32", -5, "-5", 8, "long long"},
        {"g_s64 < g_u32", 1, "1", 4, "int"},
        {"g_s64 >> 1", -3, "-3", 8, "long long"},
        {"g_u64 + 1", I64(0x8000000000000002ull), "9223372036854775810", 8, "long ulong"},
        // An enumeration is as wide as its enumerators need (one byte here), so it is promoted to int;
        // comparisons and "!" are int.
        {"g_color + 1", 6, "6", 4, "int"},
        {"BLUE - GREEN", 1, "1", 4, "int"},
        {"g_mixed.color == BLUE", 1, "1", 4, "int"},
        {"!g_u32", 1, "1", 4, "int"},
        {"sizeof(g_mixed) - 4", 16, "16", 4, "uint"},
        {"g_mixed_ptr - g_mixed_ptr", 0, "0", 4, "int"},
    };
    for (const auto& c : cases) {
        const CSymbol s = EvalOk(QString::fromLatin1(c.text));
        bool ok = false;
        EXPECT_EQ(s.GetIntegerValue(&ok), c.value) << c.text;
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(s.GetValueText(DISPLAY_FORMAT_DEC, false), QString::fromLatin1(c.decimal)) << c.text;
        EXPECT_EQ(int(s.GetSize()), c.size) << c.text;
        EXPECT_EQ(s.GetTypeText(), QString::fromLatin1(c.type)) << c.text;
    }
    const struct
    {
        const char* text;
        double value;
        int size;
        const char* type;
    } floats[] = {
        {"g_f * 2", 3.0, 4, "float"},
        {"g_f + g_d", -0.75, 8, "double"},
        {"1 + 0.5", 1.5, 8, "double"},
        {"g_mixed.m / 2.0", 82.5, 8, "double"},
    };
    for (const auto& f : floats) {
        const CSymbol s = EvalOk(QString::fromLatin1(f.text));
        EXPECT_DOUBLE_EQ(s.GetValueDouble(nullptr), f.value) << f.text;
        EXPECT_EQ(int(s.GetSize()), f.size) << f.text;
        EXPECT_EQ(s.GetTypeText(), QString::fromLatin1(f.type)) << f.text;
    }
}

TEST_F(CValues, ConstantsHaveTheFirstTypeThatHoldsThem)
{
    const struct
    {
        const char* text;
        const char* type;
        int size;
    } cases[] = {
        {"10", "int", 4},
        {"2147483648", "long long", 8},
        {"0x80000000", "unsigned int", 4},
        {"10u", "unsigned int", 4},
        {"10L", "long", 4},
        {"10UL", "unsigned long", 4},
        {"10LL", "long long", 8},
        {"0x8000000000000000", "unsigned long long", 8},
        {"1.5", "double", 8},
    };
    for (const auto& c : cases) {
        const CSymbol s = EvalOk(QString::fromLatin1(c.text));
        EXPECT_EQ(s.GetRawTypeText(), QString::fromLatin1(c.type)) << c.text;
        EXPECT_EQ(int(s.GetSize()), c.size) << c.text;
    }
}

// Plain char is unsigned in the ARM ABI: its value, its casts and its text.
TEST_F(CValues, PlainCharOfTheAbi)
{
    EXPECT_FALSE(EXPR_IsCharSigned());
    const CSymbol cast = EvalOk(QStringLiteral("(char)0xA5"));
    EXPECT_EQ(cast.GetIntegerValue(nullptr), 165);
    EXPECT_EQ(cast.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("165"));
    const CSymbol member = EvalOk(QStringLiteral("g_mixed.c"));
    EXPECT_EQ(member.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("165"));
    // Casts of two words, casts of a floating value and elements of a flexible array past its first are refused
    // with a clear error, not a value.
    int code = 0;
    Eval(QStringLiteral("(unsigned char)g_u16"), &code);
    EXPECT_EQ(code, -2);
    QString error;
    // A flexible array has one element here: further ones are refused.
    EXPECT_EQ(Value(QStringLiteral("g_flex.data[0]")), 7u);
    Eval(QStringLiteral("g_flex.data[1]"), &code, &error);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(error, QStringLiteral("Error evaluating operator [] : right operand has invalid value 1 (0x1)"));
    Eval(QStringLiteral("(int)g_d"), &code, &error);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(error, QStringLiteral("Error evaluating operator $ : right operand has invalid type \"double\""));
}

TEST_F(CValues, EnumeratorsAreOperands)
{
    const CSymbol blue = EvalOk(QStringLiteral("BLUE"));
    EXPECT_EQ(blue.GetIntegerValue(nullptr), 6);
    EXPECT_EQ(blue.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("BLUE (6)"));
    EXPECT_EQ(EvalOk(QStringLiteral("RED")).GetIntegerValue(nullptr), 0);
    EXPECT_EQ(Value(QStringLiteral("g_table[GREEN - 3]")), 5u);
}

// A char array shows its characters up to the first zero; a structure of more than 8 bytes behind a
// pointer is a value whose members are read.
TEST_F(CValues, CharArrayTextAndLargeStructureBehindPointer)
{
    CExpression text(QStringLiteral("g_text"));
    ASSERT_GT(text.Evaluate(EVAL_SCOPE()), 0) << text.GetErrorText().toStdString();
    EXPECT_EQ(text.GetResult().GetValueText(DISPLAY_FORMAT_DEFAULT, true), QStringLiteral("\"Tavrin evalc\""));
    const int reads = target.NumReads;
    EXPECT_EQ(text.GetResult().GetValueText(DISPLAY_FORMAT_DEFAULT, true), QStringLiteral("\"Tavrin evalc\""));
    EXPECT_EQ(target.NumReads, reads) << "the characters are read once";

    CExpression deref(QStringLiteral("*g_mixed_ptr"));
    EXPECT_EQ(deref.Evaluate(EVAL_SCOPE()), 20);
    EXPECT_TRUE(deref.GetErrorText().isEmpty());
    CSymbol object = deref.GetResult();
    EXPECT_EQ(object.GetMember(QStringLiteral("s")).GetRawName(), QStringLiteral("s"));
    EXPECT_EQ(Value(QStringLiteral("(*g_mixed_ptr).m + g_mixed_ptr->h")), 60165u);
}

class CppValues : public ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("evalcpp-O0-dwarf5.elf")); }
};

TEST_F(CppValues, ReferencesAreTheirObjects)
{
    const U32 value = Addr("g_value");
    const CSymbol sum = EvalOk(QStringLiteral("g_ref + 0"));
    EXPECT_EQ(sum.GetIntegerValue(nullptr), 42);
    const CSymbol address = EvalOk(QStringLiteral("&g_ref"));
    EXPECT_EQ(address.GetValueU64(nullptr, true), value);
    EXPECT_FALSE(address.GetTypeText().contains(QLatin1Char('&'))) << address.GetTypeText().toStdString();
    EXPECT_EQ(Value(QStringLiteral("sizeof(g_ref)")), 4u);
}

TEST_F(CppValues, ScopedEnumerationsAndNamespacedTypes)
{
    EXPECT_EQ(Value(QStringLiteral("sizeof(g_state)")), 1u);
    EXPECT_EQ(Value(QStringLiteral("sizeof(ns::State)")), 1u);
    const CSymbol error = EvalOk(QStringLiteral("ns::State::Error"));
    EXPECT_EQ(error.GetIntegerValue(nullptr), 7);
    EXPECT_EQ(int(error.GetSize()), 1);
    EXPECT_EQ(Value(QStringLiteral("g_state == ns::State::Error")), 1u);
    EXPECT_EQ(Value(QStringLiteral("RED + GREEN")), 3u);
    // A cast to a pointer to a namespaced type, and a member through it.
    const CSymbol base = EvalOk(QStringLiteral("(ns::Base*)&g_derived"));
    EXPECT_EQ(base.GetValueU64(nullptr, true), Addr("g_derived"));
    EXPECT_EQ(Value(QStringLiteral("((ns::Base*)&g_derived)->weight")), 2u);
    CExpression box(QStringLiteral("*g_box_ptr"));
    EXPECT_EQ(box.Evaluate(EVAL_SCOPE()), 12);
}

// ---- values that locations compute ----

ELF_LOC_OP Op(U8 op, U64 op1 = 0, U32 offset = 0) { return ELF_LOC_OP{op, op1, 0, {}, offset}; }

// GCC's smaller of r0 and r1, never stored: the branch skips the swap when r1 is the smaller. Branch targets
// count in bytes, so the operations carry their offsets.
std::vector<ELF_LOC_OP> _Smaller()
{
    return {Op(DW_OP_breg1, 0, 0), Op(DW_OP_dup, 0, 2),         Op(DW_OP_breg0, 0, 3), Op(DW_OP_swap, 0, 5),
            Op(DW_OP_over, 0, 6),  Op(DW_OP_lt, 0, 7),          Op(DW_OP_bra, 1, 8),   Op(DW_OP_swap, 0, 11),
            Op(DW_OP_drop, 0, 12), Op(DW_OP_stack_value, 0, 13)};
}

TEST_F(CValues, LocationExpressionsComputeValues)
{
    auto regs = std::make_shared<MapRegs>();
    regs->Regs = {{0, 10}, {1, 3}, {13, 0x2000FF00}};
    const CCallFrame frame(0, regs);
    auto lower = std::make_shared<MapRegs>();
    lower->Regs = {{0, 2}, {1, 3}};
    const CCallFrame lowerFrame(0, lower);
    const U32 table = Addr("g_table");
    using R = EXPR_DWARF_RESULT;
    const struct
    {
        const char* name;
        std::vector<ELF_LOC_OP> ops;
        int kind;
        U64 value;
        const CCallFrame* in = nullptr;
    } cases[] = {
        {"difference of two registers",
         {Op(DW_OP_breg0, 0), Op(DW_OP_breg1, 0), Op(DW_OP_minus), Op(DW_OP_stack_value)},
         R::VALUE,
         7},
        {"constant", {Op(DW_OP_lit3), Op(DW_OP_stack_value)}, R::VALUE, 3},
        {"register plus offset", {Op(DW_OP_breg0, U64(-4)), Op(DW_OP_stack_value)}, R::VALUE, 6},
        {"memory read",
         {Op(DW_OP_addr, table + 8), Op(DW_OP_deref), Op(DW_OP_breg1, 0), Op(DW_OP_minus), Op(DW_OP_stack_value)},
         R::VALUE,
         2},
        {"address", {Op(DW_OP_breg13, 8)}, R::MEMORY, 0x2000FF08},
        {"register", {Op(DW_OP_reg1)}, R::REGISTER, 0},
        {"frame's CFA", {Op(DW_OP_call_frame_cfa), Op(DW_OP_lit4), Op(DW_OP_minus)}, R::MEMORY, 0x2000FF0C},
        {"unknown register", {Op(DW_OP_breg5, 0), Op(DW_OP_stack_value)}, R::NONE, 0},
        {"branch taken", _Smaller(), R::VALUE, 3},
        {"branch not taken", _Smaller(), R::VALUE, 2, &lowerFrame},
        {"branch to nowhere", {Op(DW_OP_lit1, 0, 0), Op(DW_OP_bra, 2, 1), Op(DW_OP_lit2, 0, 4)}, R::NONE, 0},
        {"register not alone", {Op(DW_OP_reg0), Op(DW_OP_reg1)}, R::REGISTER, 0},
        {"stack value not last", {Op(DW_OP_lit1), Op(DW_OP_stack_value), Op(DW_OP_lit2)}, R::NONE, 0},
    };
    for (const auto& c : cases) {
        const R r = EXPR_EvalLocOps(c.ops, c.in ? *c.in : frame);
        EXPECT_EQ(int(r.Kind), c.kind) << c.name;
        if (c.kind == R::VALUE || c.kind == R::MEMORY) {
            EXPECT_EQ(r.Value, c.value) << c.name;
        }
    }
    EXPECT_EQ(EXPR_EvalLocOps({Op(DW_OP_reg1)}, frame).Reg, 1);
}

// A caller's PC is the address its call returns to: its rules are those of the call, the instruction before,
// as gdb takes them. touch starts with "push {r7}": its CFA is SP until the push, SP + 4 after it.
TEST_F(CValues, CallerFramesAreLookedUpBeforeTheirReturnAddress)
{
    const U32 touch = Addr("touch");
    ASSERT_NE(touch, 0u);
    for (const bool afterCall : {false, true}) {
        auto regs = std::make_shared<MapRegs>();
        regs->Regs = {{13, 0x2000FF00}, {7, 0x2000FF00}, {15, touch + 2}};
        regs->AfterCall = afterCall;
        const CCallFrame frame(0, regs);
        EXPECT_EQ(frame.GetPC(), I64(touch + 2));
        EXPECT_EQ(frame.GetLookupPC(), I64(touch + (afterCall ? 1 : 2)));
        U64 cfa = 0;
        ASSERT_TRUE(EXPR_CfaOf(frame, &cfa));
        EXPECT_EQ(cfa, afterCall ? 0x2000FF00u : 0x2000FF04u) << afterCall;
    }
}

// The caller's registers recovered through the call frame information are those the callee kept or saved: r0-r3
// and r12, which a call may change and touch's rules do not restore, hold touch's values, not the caller's.
TEST_F(CValues, CallerKeepsNoRegisterTheCallMayChange)
{
    const U32 touch = Addr("touch");
    const U32 caller = Addr("entry_param");
    ASSERT_NE(touch, 0u);
    ASSERT_NE(caller, 0u);
    auto regs = std::make_shared<MapRegs>();
    // After "push {r7}": r7 saved at CFA - 4.
    regs->Regs = {{0, 10},  {1, 11},          {2, 12},          {3, 13},        {4, 14},
                  {12, 22}, {13, 0x2000FF0C}, {14, caller + 9}, {15, touch + 2}};
    ASSERT_TRUE(target.Memory.Write(0x2000FF0C, U32(0x12345678)));
    const CCallFrame up = CCallFrame(0, regs).UnwindCaller();
    ASSERT_TRUE(up.IsValid());
    U64 v = 0;
    for (int r : {0, 1, 2, 3, 12})
        EXPECT_FALSE(up.GetReg(r, &v)) << "r" << r << " = " << v;
    EXPECT_TRUE(up.GetReg(4, &v));
    EXPECT_EQ(v, 14u);
    EXPECT_TRUE(up.GetReg(7, &v));
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(up.GetPC(), I64(caller + 8));
}

// An object made of pieces: each piece is what its part describes, in the order of the object's bytes; a
// piece without a location is a part the compiler did away with.
TEST_F(CValues, LocationPiecesMakeAComposite)
{
    auto regs = std::make_shared<MapRegs>();
    regs->Regs = {{0, 10}, {1, 3}};
    const CCallFrame frame(0, regs);
    using R = EXPR_DWARF_RESULT;
    const struct
    {
        const char* name;
        std::vector<ELF_LOC_OP> ops;
        std::vector<std::pair<int, U64>> pieces; // kind, value or register
    } cases[] = {
        {"one register piece", {Op(DW_OP_reg0), Op(DW_OP_piece, 4)}, {{R::REGISTER, 0}}},
        {"two registers",
         {Op(DW_OP_reg0), Op(DW_OP_piece, 4), Op(DW_OP_reg1), Op(DW_OP_piece, 4)},
         {{R::REGISTER, 0}, {R::REGISTER, 1}}},
        {"a computed value and a register",
         {Op(DW_OP_breg0, 0), Op(DW_OP_breg1, 0), Op(DW_OP_plus), Op(DW_OP_stack_value), Op(DW_OP_piece, 4),
          Op(DW_OP_reg1), Op(DW_OP_piece, 4)},
         {{R::VALUE, 13}, {R::REGISTER, 1}}},
        {"a part done away with, then an address",
         {Op(DW_OP_piece, 4), Op(DW_OP_addr, 0x20000010), Op(DW_OP_piece, 2)},
         {{R::NONE, 0}, {R::MEMORY, 0x20000010}}},
        {"three pieces",
         {Op(DW_OP_lit1), Op(DW_OP_stack_value), Op(DW_OP_piece, 1), Op(DW_OP_lit2), Op(DW_OP_stack_value),
          Op(DW_OP_piece, 1), Op(DW_OP_reg0), Op(DW_OP_piece, 2)},
         {{R::VALUE, 1}, {R::VALUE, 2}, {R::REGISTER, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const R r = EXPR_EvalLocOps(c.ops, frame);
        ASSERT_EQ(int(r.Kind), int(R::COMPOSITE));
        ASSERT_EQ(r.Pieces.size(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(int(r.Pieces[i].Kind), c.pieces[i].first) << i;
            EXPECT_EQ(c.pieces[i].first == R::REGISTER ? U64(r.Pieces[i].Reg) : r.Pieces[i].Value, c.pieces[i].second)
                << i;
        }
    }
    EXPECT_EQ(
        EXPR_EvalLocOps({Op(DW_OP_reg0), Op(DW_OP_piece, 4), Op(DW_OP_reg1), Op(DW_OP_piece, 2)}, frame).Pieces[1].Size,
        2u);
}

} // namespace
