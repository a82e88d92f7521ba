// Expression evaluation over the test firmware: each program's memory as a snapshot behind a target
// double, addresses against arm-none-eabi-nm, and the values, codes and texts of the evaluator.
#include "expr_test_support.h"

#include "expr/expr_internal.h"
#include "foundation/scriptconst.h"

#include <QMap>

#include <cmath>
#include <cstdio>

using namespace exprtest;

namespace {

double AsDouble(const CSymbol& s)
{
    bool ok = false;
    const double d = s.GetValueDouble(&ok);
    EXPECT_TRUE(ok);
    return d;
}

} // namespace

// ---- the demo's globals in every build of it ----

class DemoValues : public ProgramTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(DemoValues, GlobalsMembersArraysAndPointers)
{
    ASSERT_TRUE(Open(GetParam()));
    const struct
    {
        const char* text;
        I64 value;
        int kind;
    } cases[] = {
        {"g_origin.x", 3, 129},
        {"g_origin.y", -4, 129},
        {"g_table[3]", 3, 129},
        {"g_table[7]", 21, 129},
        {"*(g_table + 2)", 2, 129},
        {"g_matrix[2][1]", 10, 133},
        {"g_matrix[1][3]", 8, 133},
        {"g_flags.enabled", 1, 132},
        {"g_flags.mode", 5, 132},
        {"g_flags.level", 9, 132},
        {"g_flags.offset", -3, 129},
        {"g_list->value", 10, 129},
        {"g_list->next->value", 20, 129},
        {"g_list->next->next->next->value", 40, 129},
        {"(*g_list).value", 10, 129},
        {"g_list[0].value", 10, 129},
        {"g_nodes[2].next->value", 40, 129},
        {"(g_list + 1)->value", 20, 129}, // scaled by the size of struct Node
        {"g_nodes[3].next", 0, 128},
        {"g_color", 1, 4},
        {"g_shapes[0].color", 0, 4},
        {"g_message[0]", 'T', 131},
        {"g_message[6]", ' ', 131},
        {"sizeof(g_origin)", 8, 3},
        {"sizeof g_table", 32, 3},
        {"sizeof(g_shapes)", 84, 3},
        {"sizeof(g_wide)", 8, 3},
        {"sizeof(g_message)", 32, 3},
        {"g_table[1] + g_table[2] * g_table[5]", 17, 129}, // int32_t is long here
        {"g_origin.x - g_origin.y", 7, 129},
        {"g_origin.y < 0", 1, 2},
        {"g_flags.level == 9", 1, 2},
        {"g_flags.level + 1", 10, 2}, // a bit field narrower than int is promoted to int
        {"-g_origin.x", -3, 129},
        {"!g_counter", 1, 2},
        {"DEMO_TABLE_LEN", 8, 2},
        {"DEMO_SHAPE_COUNT * 2", 6, 2},
        {"main.c::g_origin.x", 3, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GetParam());
        const CSymbol s = EvalOk(QString::fromLatin1(c.text));
        bool ok = false;
        EXPECT_EQ(s.GetIntegerValue(&ok), c.value) << GetParam() << " " << c.text;
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(s.GetKind(), c.kind) << GetParam() << " " << c.text;
    }
    EXPECT_EQ(Value(QStringLiteral("g_wide")), 0x0123456789ABCDEFull);
    EXPECT_DOUBLE_EQ(AsDouble(Eval(QStringLiteral("g_float"))), 1.5);
    EXPECT_DOUBLE_EQ(AsDouble(Eval(QStringLiteral("g_double"))), -2.25);
    EXPECT_DOUBLE_EQ(AsDouble(Eval(QStringLiteral("g_float * 2 + g_double"))), 0.75);
}

TEST_P(DemoValues, AddressesAgreeWithNm)
{
    ASSERT_TRUE(Open(GetParam()));
    const QMap<QString, U32> nm = NmAddresses(Firmware(GetParam()));
    ASSERT_FALSE(nm.isEmpty());
    const U32 table = nm.value(QStringLiteral("g_table")), nodes = nm.value(QStringLiteral("g_nodes"));
    const struct
    {
        const char* text;
        U64 address;
    } cases[] = {
        {"&g_counter", nm.value(QStringLiteral("g_counter"))},
        {"&g_origin.y", nm.value(QStringLiteral("g_origin")) + 4},
        {"&g_table[2]", table + 8},
        {"g_table + 2", table + 8}, // an array plus an offset is the array type at the new address
        {"&g_matrix[1][2]", nm.value(QStringLiteral("g_matrix")) + 12},
        {"g_list", nodes},
        {"g_list->next", nodes + 8},
        {"&g_list->next->value", nodes + 8},
        {"g_list + 3", nodes + 24},
        {"&g_nodes[3] - &g_nodes[1]", 2},
        {"&g_shapes[2].name[1]", nm.value(QStringLiteral("g_shapes")) + 2 * 28 + 16 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GetParam());
        const CSymbol s = EvalOk(QString::fromLatin1(c.text));
        bool ok = false;
        const U64 v = s.IsArray() ? U64(s.GetAddr()) : s.GetValueU64(&ok, true);
        EXPECT_EQ(v, c.address) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DemoValues,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O0-dwarf4.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf"));

// ---- operators ----

class ExprOperators : public ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("values-dwarf5.elf")); }
};

// Every operator over variables and constants: results of C's types, as wide as their types.
TEST_F(ExprOperators, ValueOperators)
{
    const struct
    {
        const char* text;
        U64 value;
        int kind;
    } cases[] = {
        {"7 / 2", 3, 2}, // both constants int
        {"-7 / 2", U32(-3), 2},
        {"7 % 3", 1, 2},
        {"-7 % 3", U32(-1), 2},
        {"1 << 31", 0x80000000ull, 2},
        {"0xFFFFFFFF & 0xFFFFFFFF", 0xFFFFFFFFull, 3},
        {"0x123456789 | 1", 0x123456789ull, 4}, // a constant beyond 32 bits is long long
        {"0xF0F0F0F0F0 ^ 0xFF", 0xF0F0F0F00Full, 4},
        {"~0", U32(-1), 2},
        {"g_ll & 0xFF", 0xFB, 4},
        {"g_ll >> 1", U64(-3), 4},       // arithmetic shift of a signed value
        {"g_small.b | g_small.a", 3, 2}, // narrow operands are promoted to int
        {"~g_small.a", U32(-2), 2},
        {"g_ll < 0", 1, 2},
        {"g_ll >= -5", 1, 2},
        {"9007199254740993 == 9007199254740992", 0, 2}, // integers compare as integers
        {"1 != 2", 1, 2},
        {"2 <= 1", 0, 2},
        {"!0.0", 1, 2},
        {"!g_flag", 0, 2},
        {"+g_small.b", 2, 2},
        {"-g_small.b", U32(-2), 2},
        {"sizeof(g_wide600)", 2400, 3},
        {"sizeof(g_text16)", 16, 3},
        {"sizeof g_flag", 1, 3},
        {"g_flag && g_dup", 1, 2},
        {"0 || g_dup", 1, 2},
        {"(g_pair_ptr + 2) - g_pair_ptr", 2, 2},
    };
    for (const auto& c : cases) {
        const CSymbol s = EvalOk(QString::fromLatin1(c.text));
        bool ok = false;
        EXPECT_EQ(s.GetValueU64(&ok, true), c.value) << c.text;
        EXPECT_EQ(s.GetKind(), c.kind) << c.text;
    }
    const struct
    {
        const char* text;
        double value;
        int kind;
    } doubles[] = {{"7.0 / 2", 3.5, 6},     {"1e3", 1000, 6},    {"1,5 + 0", 1.5, 6},
                   {"5.5 % 2", 1.5, 6},     {"5.0 / 0", 0.0, 6}, {"-g_anon.e * 0", 0.0, 135},
                   {"g_flag + 0.5", 1.5, 6}};
    for (const auto& d : doubles) {
        const CSymbol s = EvalOk(QString::fromLatin1(d.text));
        EXPECT_EQ(s.GetKind(), d.kind) << d.text;
        EXPECT_DOUBLE_EQ(AsDouble(s), d.value) << d.text;
    }
    const CSymbol literal = Eval(QStringLiteral("0x1F"));
    EXPECT_EQ(literal.GetRawName(), QStringLiteral("0x1F"));
    EXPECT_EQ(literal.GetRawTypeText(), QStringLiteral("int"));
    EXPECT_EQ(Value(QStringLiteral("0x1F")), 31u);
    EXPECT_EQ(Value(QStringLiteral("010")), 8u);
}

// Pointer arithmetic counts elements, as C does.
TEST_F(ExprOperators, PointerArithmeticIsScaled)
{
    const U64 pairs = Addr("g_pairs"), ptr = pairs + 8;
    EXPECT_EQ(Value(QStringLiteral("g_pair_ptr")), ptr);
    EXPECT_EQ(Value(QStringLiteral("g_pair_ptr + 2")), ptr + 16);
    EXPECT_EQ(Value(QStringLiteral("2 + g_pair_ptr")), ptr + 16);
    EXPECT_EQ(Value(QStringLiteral("g_pair_ptr - 1")), pairs);
    EXPECT_EQ(Value(QStringLiteral("(g_pair_ptr + 1)->y")), U64(U32(-3)));
    EXPECT_EQ(Value(QStringLiteral("(g_pair_ptr - 1)->x")), 1u);
    EXPECT_EQ(Value(QStringLiteral("g_text8_ptr + 3")), Addr("g_text8") + 3);
    EXPECT_EQ(Value(QStringLiteral("*(g_text8_ptr + 4)")), 0xC3u);
    const CSymbol sum = Eval(QStringLiteral("g_pair_ptr + 1"));
    EXPECT_EQ(sum.GetRawName(), QStringLiteral("(g_pair_ptr+1)"));
    EXPECT_EQ(sum.GetRawTypeText(), QStringLiteral("struct Pair*"));
    // An array plus an offset is the array type at the new address.
    const CSymbol moved = Eval(QStringLiteral("g_pairs + 1"));
    EXPECT_TRUE(moved.IsArray());
    EXPECT_EQ(U64(moved.GetAddr()), pairs + 8);
}

TEST_F(ExprOperators, FailuresWithTheirCodesAndTexts)
{
    const struct
    {
        const char* text;
        int code;
        const char* error;
    } cases[] = {
        {"5 / 0", -3, "Error evaluating operator / : right operand has invalid value 0 (0x0)"},
        {"5 % 0", -3, "Error evaluating operator % : right operand has invalid value 0 (0x0)"},
        {"g_ll % (g_flag - 1)", -3, "Error evaluating operator % : right operand has invalid value 0 (0x0)"},
        {"1 << 32", -3, "Error evaluating operator << : right operand has invalid value 32 (0x20)"},
        {"g_small + 1", -3, "Error evaluating operator + : left operand has invalid type \"struct Small\""},
        {"5 % 2.5", -3, "Error evaluating operator % : right operand has invalid type \"double\""},
        {"-g_small", -3, "Error evaluating operator ' : right operand has invalid type \"\""},
        {"g_counter++", -1, "Error evaluating operator ++ : unknown error"},
        {"g_pair_ptr.x", -3, "Error evaluating operator . : left operand has invalid type \"struct Pair*\""},
        {"g_small.zz", -3, "Error evaluating operator . : right operand has invalid value  ()"},
        // A name that is no member yet names something of the program: the text tells its value.
        {"g_small.VALUES_BASE", -3, "Error evaluating operator . : right operand has invalid value 21 (0x15)"},
        {"g_pair_ptr->DUP_C", -3,
         "Error evaluating operator -> : right operand has invalid value DUP_C (2) (DUP_C (0x2))"},
        {"g_null[1]", -3, "Error evaluating operator [] : left operand has invalid value 0 (0x0)"},
        {"g_pairs[9]", -3, "Error evaluating operator [] : right operand has invalid value 9 (0x9)"},
        {"g_pairs[1", -1, "Error evaluating operator [ : unknown error"},
        {"(struct Small)g_counter", -2, "syntax error"},
        {"g_nothing_of_that_name", -1, ""},
        {"*g_null", -4, "data readout error"},
    };
    for (const auto& c : cases) {
        CExpression e{QString::fromLatin1(c.text)};
        const int code = e.Evaluate(EVAL_SCOPE());
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(e.GetErrorText(), QString::fromLatin1(c.error)) << c.text;
        // Why there is no value (a watch shows it): the error text, or the name that names nothing.
        EXPECT_EQ(e.GetFailureText(code),
                  *c.error ? QString::fromLatin1(c.error) : QStringLiteral("unknown symbol: ") + QLatin1String(c.text))
            << c.text;
    }
    CExpression good(QStringLiteral("g_flag"));
    EXPECT_EQ(good.GetFailureText(good.Evaluate(EVAL_SCOPE())), QString());
    // An operator that refuses such a name names it too: the name is the cause.
    CExpression inner(QStringLiteral("g_nothing_of_that_name * 2 + 1"));
    EXPECT_EQ(inner.GetFailureText(inner.Evaluate(EVAL_SCOPE())),
              QStringLiteral("unknown symbol: g_nothing_of_that_name"));
    // A failed member look-up reads its object once, also where the name is asked about again for the text.
    for (const char* text : {"g_pair_ptr->zz", "g_pair_ptr->g_flag"}) {
        CExpression e{QString::fromLatin1(text)};
        EXPECT_EQ(e.Evaluate(EVAL_SCOPE()), -3) << text;
        EXPECT_EQ(e.GetReadRanges(), (QAddrRanges{CAddrRange(Addr("g_pair_ptr"), 4)})) << text;
    }
    // A structure of more than 8 bytes is a value whose members are read, not an error.
    CExpression anon(QStringLiteral("g_anon"));
    EXPECT_EQ(anon.Evaluate(EVAL_SCOPE()), 16);
    EXPECT_TRUE(anon.GetErrorText().isEmpty());
    // The one-off evaluation gives the result symbol whatever the code.
    EXPECT_EQ(EvaluateExpression(QStringLiteral("g_anon"), EVAL_SCOPE()).GetRawTypeText(),
              QStringLiteral("struct WithAnon"));
    const CSymbol unknown = EvaluateExpression(QStringLiteral("g_nothing_of_that_name"), EVAL_SCOPE());
    EXPECT_EQ(unknown.GetRawName(), QStringLiteral("g_nothing_of_that_name"));
    EXPECT_TRUE(unknown.GetRawTypeText().isEmpty());
    EXPECT_FALSE(EvaluateExpression(QStringLiteral("a)"), EVAL_SCOPE()).Exists());
    // A failed evaluation followed by a successful one leaves no error text.
    const U32 flag = Addr("g_flag");
    CExpression e(QStringLiteral("10 / g_flag"));
    ASSERT_TRUE(target.Memory.Write<U8>(flag, 0));
    EXPECT_EQ(e.Evaluate(EVAL_SCOPE()), -3);
    EXPECT_FALSE(e.GetErrorText().isEmpty());
    ASSERT_TRUE(target.Memory.Write<U8>(flag, 1));
    EXPECT_EQ(e.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_TRUE(e.GetErrorText().isEmpty());
    EXPECT_EQ(e.GetError(), 0);
}

// "&&" and "||" do not evaluate their right operand when the left one decides, as in C.
TEST_F(ExprOperators, LogicalOperatorsShortCircuit)
{
    const struct
    {
        const char* text;
        U64 value;
    } cases[] = {
        {"g_null && *g_null", 0}, {"g_null && g_null[3] == 1", 0},
        {"g_flag || *g_null", 1}, {"0 && 5 / 0", 0},
        {"1 || 5 / 0", 1},        {"g_pair_ptr && g_pair_ptr->x == 2", 1},
        {"g_null || g_flag", 1},  {"0.0 && *g_null", 0},
    };
    for (const auto& c : cases) {
        CExpression e{QString::fromLatin1(c.text)};
        ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4) << c.text << ": " << e.GetErrorText().toStdString();
        bool ok = false;
        EXPECT_EQ(e.GetResult().GetValueU64(&ok, true), c.value) << c.text;
    }
    // Only the left operand was read.
    CExpression e(QStringLiteral("g_null && *g_null"));
    ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_EQ(e.GetReadRanges(), (QAddrRanges{CAddrRange(Addr("g_null"), 4)}));
    // When the left operand does not decide, the right one is evaluated and its failure fails the whole.
    CExpression f(QStringLiteral("g_flag && *g_null"));
    EXPECT_EQ(f.Evaluate(EVAL_SCOPE()), -3);
    EXPECT_EQ(f.GetErrorText(), QStringLiteral("Error evaluating operator && : right operand has invalid value  ()"));
}

TEST_F(ExprOperators, AccessOperators)
{
    // A 2 by 3 array: the first subscript gives a sub-array, the second its element.
    const CSymbol row = Eval(QStringLiteral("g_grid[1]"));
    EXPECT_EQ(row.GetRawName(), QStringLiteral("g_grid[1]"));
    EXPECT_EQ(row.GetRawTypeText(), QStringLiteral("long[3]"));
    EXPECT_EQ(U64(row.GetAddr()), Addr("g_grid") + 12);
    EXPECT_EQ(row.GetArrayInfo().NumElements, 3u);
    EXPECT_TRUE(row.IsFixedLoc());
    EXPECT_EQ(Value(QStringLiteral("g_grid[1][2]")), 6u);
    EXPECT_EQ(Value(QStringLiteral("g_grid[0][2] + g_grid[1][0]")), 7u);
    // Dereference and member access through pointers; "." on a pointer is refused.
    EXPECT_EQ(Value(QStringLiteral("(*g_pair_ptr).y")), U64(U32(-2)));
    EXPECT_EQ(Value(QStringLiteral("g_pair_ptr[1].x")), 3u);
    EXPECT_EQ(Value(QStringLiteral("g_pair_ptr[-1].x")), 1u);
    // Unnamed members are found by their members' names.
    EXPECT_EQ(Value(QStringLiteral("g_anon.b")), 2u);
    EXPECT_EQ(Value(QStringLiteral("g_anon.c")), 3u);
    EXPECT_EQ(Value(QStringLiteral("g_anon.d")), 4u);
    EXPECT_EQ(Eval(QStringLiteral("g_anon.c")).GetExpression(), QStringLiteral("g_anon.c"));
    // Address-of: a pointer whose target is the operand again.
    CSymbol address = Eval(QStringLiteral("&g_pairs[2].y"));
    EXPECT_EQ(address.GetRawTypeText(), QStringLiteral("long*"));
    EXPECT_EQ(address.GetValueU64(nullptr, true), Addr("g_pairs") + 20);
    EXPECT_EQ(Value(QStringLiteral("*&g_pairs[2].y")), U64(U32(-3)));
    int code = 0;
    Eval(QStringLiteral("&5"), &code);
    EXPECT_EQ(code, -3);
}

// The element names of arrays of one and two dimensions, with indexes of one and two digits.
TEST_F(ExprOperators, ElementIndexTexts)
{
    const struct
    {
        const char* array;
        int index;
        const char* text;
    } cases[] = {
        {"g_grid", 0, "[0][0]"}, {"g_grid", 3, "[1][0]"}, {"g_grid", 5, "[1][2]"},
        {"g_text8", 7, "[7]"},   {"g_text8", 10, "[10]"}, {"g_text8", 15, "[15]"},
    };
    for (const auto& c : cases) {
        const CSymbol array = EvalOk(QString::fromLatin1(c.array));
        EXPECT_EQ(array.GetElementIndexText(c.index), QString::fromLatin1(c.text)) << c.array << " " << c.index;
    }
}

// A constant named again is itself, whatever an earlier expression made of the same text: a macro's value
// renamed, a cast, a negation.
TEST_F(ExprOperators, ConstantsNamedAgainAfterOtherUses)
{
    const struct
    {
        const char* text;
        const char* name;
        U64 value;
    } steps[] = {
        {"21", "21", 21}, {"VALUES_BASE", "VALUES_BASE", 21}, // its text "21" evaluated and renamed
        {"21", "21", 21}, {"(char)21", nullptr, 21},          {"-21", nullptr, U32(-21)}, {"21", "21", 21},
    };
    for (const auto& s : steps) {
        const CSymbol v = EvalOk(QString::fromLatin1(s.text));
        if (s.name) {
            EXPECT_EQ(v.GetRawName(), QString::fromLatin1(s.name)) << s.text;
            EXPECT_EQ(v.GetRawTypeText(), QStringLiteral("int")) << s.text;
        }
        EXPECT_EQ(v.GetValueU64(nullptr, true), s.value) << s.text;
    }
}

TEST_F(ExprOperators, Casts)
{
    // A number converts to a floating type; the bits stay available through a pointer cast.
    EXPECT_DOUBLE_EQ(AsDouble(Eval(QStringLiteral("(float)3"))), 3.0);
    EXPECT_DOUBLE_EQ(AsDouble(Eval(QStringLiteral("(double)g_ll"))), -5.0);
    EXPECT_DOUBLE_EQ(AsDouble(Eval(QStringLiteral("(float)g_small.d / 8"))), 0.5);
    EXPECT_EQ(Value(QStringLiteral("*(long*)&g_anon.e")), 4u);
    EXPECT_EQ(Value(QStringLiteral("(char)0x141")), 0x41u);
    EXPECT_EQ(Value(QStringLiteral("(int)g_ll")), U64(U32(-5)));
    EXPECT_EQ(Eval(QStringLiteral("(char)g_ll")).GetIntegerValue(nullptr), 251); // plain char is unsigned on ARM
    // A variable cast to a pointer type: located at the variable, its target where the variable points.
    const U32 text = Addr("g_text8");
    CSymbol p = Eval(QStringLiteral("(char*)g_text8_ptr"));
    EXPECT_EQ(p.GetValueU64(nullptr, true), text);
    EXPECT_EQ(U64(p.GetAddr()), Addr("g_text8_ptr"));
    EXPECT_EQ(p.GetChild(0).GetRawName(), QStringLiteral("[0]"));
    EXPECT_EQ(Value(QStringLiteral("*(char*)g_text8_ptr")), U64('G'));
    // An array cast to a pointer holds the array's address; the typedef behind a cast is resolved.
    CSymbol decayed = Eval(QStringLiteral("(uint16_t*)g_text16"));
    EXPECT_EQ(decayed.GetValueU64(nullptr, true), Addr("g_text16"));
    EXPECT_EQ(decayed.GetStoredLoc().Pieces[0].Kind, ELF_LOC_CONST);
    EXPECT_EQ(Value(QStringLiteral("*((uint16_t*)g_text16 + 5)")), 0x20ACu);
    EXPECT_EQ(Value(QStringLiteral("((struct Pair*)g_pair_ptr)->x")), 2u);
    EXPECT_EQ(Value(QStringLiteral("*(volatile uint32_t*)&g_counter + 1")), 1u);
}

TEST_F(ExprOperators, ScopeOperator)
{
    EXPECT_EQ(Value(QStringLiteral("values.c::s_shared")), 1u);
    EXPECT_EQ(Value(QStringLiteral("values2.c::s_shared")), 2u);
    CExpression none(QStringLiteral("values2.c::g_small"));
    EXPECT_EQ(none.Evaluate(EVAL_SCOPE()), -1);
    EXPECT_FALSE(none.GetResult().Exists());
    EXPECT_TRUE(none.GetErrorText().isEmpty());
    // No operand to name: the code's own text.
    EXPECT_EQ(none.GetFailureText(-1), QStringLiteral("unknown error"));
    // A scope result marks itself for the next "::".
    HaltIn(QStringLiteral("use_shadow"), 8);
    const CSymbol local = Eval(QStringLiteral("values.c::use_shadow::g_shadow"));
    EXPECT_TRUE(local.IsLocal());
    EXPECT_EQ(local.GetUserValue(), QVariant(1));
}

// ---- operands ----

TEST_F(ExprOperators, LocalsHideGlobals)
{
    HaltIn(QStringLiteral("use_shadow"), 8);
    const CSymbol local = Eval(QStringLiteral("g_shadow"));
    ASSERT_TRUE(local.Exists());
    EXPECT_TRUE(local.IsLocal());
    const I64 addr = local.GetAddr();
    ASSERT_GE(addr, 0x2000F000);
    ASSERT_TRUE(target.Memory.Write<I32>(U32(addr), 42));
    EXPECT_EQ(Value(QStringLiteral("g_shadow")), 42u);
    EXPECT_EQ(Value(QStringLiteral("values.c::g_shadow")), 100u);
    // Outside the function the global is found.
    HaltIn(QStringLiteral("values2_shared"));
    EXPECT_EQ(Value(QStringLiteral("g_shadow")), 100u);
}

TEST_F(ExprOperators, ScopeOrderOfStatics)
{
    HaltIn(QStringLiteral("values2_shared"));
    EXPECT_EQ(Value(QStringLiteral("s_shared")), 2u);
    HaltIn(QStringLiteral("use_shadow"));
    EXPECT_EQ(Value(QStringLiteral("s_shared")), 1u);
    const QList<ELF_SYM_HANDLE> both =
        ELFAPI_FindSymsByName(QStringLiteral("s_shared"), true, false, false, false, false);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(ELFAPI_GetSymNameEx(_OrderByScope(both, EVAL_SCOPE()).first()), QStringLiteral("values.c"));
    EXPECT_EQ(QualifySymbolName(QStringLiteral("s_shared"), both.first()),
              ELFAPI_GetSymNameEx(both.first()) + QStringLiteral("::s_shared"));
    EXPECT_EQ(QualifySymbolName(QStringLiteral("g_small"), 0), QStringLiteral("g_small"));
    EXPECT_EQ(ResolveSymbolName(QStringLiteral("g_small"), EVAL_SCOPE()), QStringLiteral("g_small"));
    // A scope given as a source line of the other file.
    const EVAL_SCOPE line = CSrcLoc::Parse(QStringLiteral("values2.c:8"), false);
    ASSERT_TRUE(line.IsValid());
    CExpression atLine(QStringLiteral("s_shared"));
    ASSERT_EQ(atLine.Evaluate(line), 4);
    EXPECT_EQ(atLine.GetResult().GetValueU64(nullptr, true), 2u);
    EXPECT_EQ(ResolveSymbolName(QStringLiteral("s_shared"), line), QStringLiteral("values2.c::s_shared"));
    // With no source location the best candidate has no scope text of its own here: "::" and the name.
    stack.HasFrame = false;
    const QString resolved = ResolveSymbolName(QStringLiteral("s_shared"), EVAL_SCOPE());
    EXPECT_TRUE(resolved.endsWith(QStringLiteral("::s_shared"))) << resolved.toStdString();
}

TEST_F(ExprOperators, MacrosSystemVariablesAndScriptConstants)
{
    EXPECT_EQ(Value(QStringLiteral("VALUES_BASE")), 21u);
    EXPECT_EQ(Value(QStringLiteral("VALUES_TWICE")), 42u);
    EXPECT_EQ(Eval(QStringLiteral("VALUES_TWICE")).GetRawName(), QStringLiteral("VALUES_TWICE"));
    int code = 0;
    const CSymbol self = Eval(QStringLiteral("VALUES_SELF"), &code);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(self.GetRawName(), QStringLiteral("VALUES_SELF"));
    EXPECT_TRUE(self.GetRawTypeText().isEmpty());

    const CSymbol limit = Eval(QStringLiteral("pref_max_symbol_members"));
    EXPECT_EQ(limit.GetRawTypeText(), QStringLiteral("unsigned int"));
    EXPECT_EQ(limit.GetValueSize(), 4);
    EXPECT_EQ(limit.GetValueU64(nullptr, false), 512u);
    EXPECT_EQ(Value(QStringLiteral("RM_RESET_AND_RUN")), 2u);
    EXPECT_EQ(Value(QStringLiteral("RM_BREAK_AT_MAIN")), 1u); // a deprecated name
    EXPECT_EQ(Value(QStringLiteral("AW_WORD * 2")), 8u);
}

TEST_F(ExprOperators, TypeNames)
{
    CExprNode node;
    node.sText = QStringLiteral("Pair *");
    ASSERT_EQ(_ResolveTypeName(node, false, EVAL_SCOPE()), 0);
    EXPECT_EQ(node.Value.GetRawTypeText(), QStringLiteral("Pair*"));
    EXPECT_EQ(node.Value.GetValueSize(), 4);
    EXPECT_TRUE(node.Value.IsPointer());
    ASSERT_NE(node.Value.FindCachedChild(0), nullptr);
    EXPECT_EQ(node.Value.FindCachedChild(0)->GetValueSize(), 8);
    EXPECT_EQ(node.Value.FindCachedChild(0)->GetParent(), &node.Value);
    // A base type that the debug information does not name: its text, the size of its kind.
    node.sText = QStringLiteral("long long");
    ASSERT_EQ(_ResolveTypeName(node, false, EVAL_SCOPE()), 0);
    EXPECT_EQ(node.Value.GetRawName(), QStringLiteral("long long"));
    EXPECT_EQ(node.Value.GetHandle(), 0u);
    EXPECT_EQ(node.Value.GetValueSize(), 8);
    node.sText = QStringLiteral("no_such_type");
    EXPECT_NE(_ResolveTypeName(node, false, EVAL_SCOPE()), 0);
}

TEST_F(ExprOperators, ReadRangesAndReadContext)
{
    CExpression e(QStringLiteral("g_pairs[1].y + g_small.c"));
    ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_EQ(e.GetReadRanges(),
              (QAddrRanges{CAddrRange(Addr("g_pairs") + 12, 4), CAddrRange(Addr("g_small") + 2, 1)}));
    // Sampled memory in the read context answers instead of the target.
    const U32 base = Addr("g_pairs");
    QByteArray sample(32, 0);
    sample[12] = 7;
    CExpression s(QStringLiteral("g_pairs[1].y"));
    s.ReadContext().Ranges = {CAddrRange(0x100, 4), CAddrRange(base, 32)};
    QByteArray all = QByteArray(4, 0) + sample;
    s.ReadContext().Value = U64(uintptr_t(all.constData()));
    ASSERT_EQ(s.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_EQ(s.GetResult().GetValueU64(nullptr, true), 7u);
}

// Without a target nothing is read: the value says so instead of showing 0.
TEST_F(ExprOperators, NoTargetNoValue)
{
    target.Connected = false;
    CExpression e(QStringLiteral("g_small.b"));
    EXPECT_EQ(e.Evaluate(EVAL_SCOPE()), -4);
    EXPECT_EQ(e.GetErrorText(), QStringLiteral("data readout error"));
    EXPECT_TRUE(e.GetResult().GetData().isEmpty());
    EXPECT_EQ(e.GetResult().GetValueText(DISPLAY_FORMAT_DEC, false), QString::fromLatin1(SYMBOL_NOT_READABLE_TEXT));
    CExpression sum(QStringLiteral("g_small.b + 1"));
    EXPECT_EQ(sum.Evaluate(EVAL_SCOPE()), -4);
    EXPECT_EQ(
        sum.GetErrorText(),
        QStringLiteral("Error evaluating operator + : left operand value could not be read from target hardware"));
    // Constants need no target.
    EXPECT_EQ(Value(QStringLiteral("VALUES_TWICE + 1")), 43u);
}

TEST_F(ExprOperators, RepeatedEvaluationFollowsTheTarget)
{
    CExpression e(QStringLiteral("g_pair_ptr->x"));
    ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_EQ(e.GetResult().GetValueU64(nullptr, true), 2u);
    // The member's bytes are read again, and the pointer on the way too.
    ASSERT_TRUE(target.Memory.Write<I32>(Addr("g_pairs") + 8, 12));
    ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_EQ(e.GetResult().GetValueU64(nullptr, true), 12u);
    ASSERT_TRUE(target.Memory.Write<U32>(Addr("g_pair_ptr"), Addr("g_pairs") + 24));
    ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_EQ(e.GetResult().GetValueU64(nullptr, true), 4u);
}

// An expression evaluated again where its names no longer resolve has no result: not the value it had where
// they did (a watch of a parameter after the function returned).
TEST_F(ExprOperators, EvaluationWhereANameLeftScopeKeepsNoResult)
{
    HaltIn(QStringLiteral("use_shadow"), 8);
    CExpression e(QStringLiteral("n * 2 + 1"));
    ASSERT_GE(e.Evaluate(EVAL_SCOPE()), 0) << e.GetErrorText().toStdString();
    ASSERT_TRUE(e.GetResult().Exists());
    HaltIn(QStringLiteral("values2_shared"));
    EXPECT_LT(e.Evaluate(EVAL_SCOPE()), 0);
    EXPECT_FALSE(e.GetResult().Exists()) << e.GetResult().GetValueText(DISPLAY_FORMAT_DEC, false).toStdString();
    // Back in scope, a result again.
    HaltIn(QStringLiteral("use_shadow"), 8);
    EXPECT_GE(e.Evaluate(EVAL_SCOPE()), 0);
    EXPECT_TRUE(e.GetResult().Exists());
}

// What one program lacks another may have, and the other way round: nothing of a name's look-up outlives its
// program.
class ExprPrograms : public ProgramTest
{};

TEST_F(ExprPrograms, NamesFollowTheLoadedProgram)
{
    const struct
    {
        const char* Program;
        const char* Text;
        bool Known;
    } steps[] = {
        {"values-dwarf5.elf", "g_origin.x", false},  {"values-dwarf5.elf", "DEMO_TABLE_LEN", false},
        {"values-dwarf5.elf", "VALUES_BASE", true},  {"c-O0-dwarf5.elf", "g_origin.x", true},
        {"c-O0-dwarf5.elf", "DEMO_TABLE_LEN", true}, {"c-O0-dwarf5.elf", "VALUES_BASE", false},
        {"values-dwarf5.elf", "g_origin.x", false},  {"values-dwarf5.elf", "VALUES_BASE", true},
    };
    std::string open;
    for (const auto& step : steps) {
        if (open != step.Program) {
            ASSERT_TRUE(Open(step.Program));
            open = step.Program;
        }
        int code = 0;
        Eval(QString::fromLatin1(step.Text), &code);
        EXPECT_EQ(code >= 0, step.Known) << step.Program << " " << step.Text << " " << code;
    }
    // Bit fields and constants of one program, then of the other, and back.
    const struct
    {
        const char* Program;
        const char* Text;
        U64 Value;
    } values[] = {
        {"c-O0-dwarf5.elf", "g_flags.level", 9},
        {"c-O0-dwarf5.elf", "g_flags.mode", 5},
        {"values-dwarf5.elf", "g_late.mid + g_late.neg", 93},
        {"values-dwarf5.elf", "VALUES_TWICE", 42},
        {"c-O0-dwarf5.elf", "g_flags.level", 9},
        {"c-O0-dwarf5.elf", "DEMO_TABLE_LEN", 8},
    };
    for (const auto& v : values) {
        if (open != v.Program) {
            ASSERT_TRUE(Open(v.Program));
            open = v.Program;
        }
        EXPECT_EQ(Value(QString::fromLatin1(v.Text)), v.Value) << v.Program << " " << v.Text;
    }
}

class ExprCpp : public ProgramTest
{};

TEST_F(ExprCpp, MembersThroughThis)
{
    ASSERT_TRUE(Open("cpp-dwarf5.elf"));
    // Outside a method a member name is no name; in one it is this->name.
    int code = 0;
    Eval(QStringLiteral("width_"), &code);
    EXPECT_LT(code, 0);
    // Halted in Rect::area(): "this" at the frame base, the frame's CFA 16 above R7.
    target.Regs[15] = 0x49C;
    target.Regs[13] = 0x2000FF00;
    target.Regs[7] = 0x2000FF00;
    const U32 rect = Addr("g_rect");
    ASSERT_EQ(ELFAPI_GetSymName(ELFAPI_GetFuncByAddr(0x49C, true), 0), QStringLiteral("area"));
    ASSERT_TRUE(target.Memory.Write<U32>(0x2000FF04, rect));
    ASSERT_TRUE(target.Memory.Write<U32>(rect + 16, 3));
    const CSymbol self = Eval(QStringLiteral("this"));
    EXPECT_EQ(self.GetValueU64(nullptr, true), rect);
    EXPECT_EQ(Value(QStringLiteral("width_")), 3u);
    EXPECT_EQ(Eval(QStringLiteral("width_")).GetExpression(), QStringLiteral("this->width_"));
    EXPECT_EQ(Value(QStringLiteral("this->width_ + height_")), 3u);
    // Inherited members, and a static member by its qualified name.
    EXPECT_EQ(U64(Eval(QStringLiteral("origin_.x")).GetAddr()), rect + 8);
    EXPECT_EQ(U64(Eval(QStringLiteral("g_square.width_")).GetAddr()), Addr("g_square") + 16);
    EXPECT_GE(Eval(QStringLiteral("tavrin::geometry::Shape::s_instances")).GetAddr(), 0x20000000);
}
