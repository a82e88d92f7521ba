// Conversions between value kinds with the engine's exact texts.
#include "es_test_util.h"
#include "rtos/engine/esconvert.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using estest::Context;

namespace {

ESValue Str(ESContext* cx, const char* s) { return cx->NewString(QString::fromUtf8(s)); }
// Texts come in two forms, engine strings and interned atoms; the tests use both so that a
// conversion that handles just one of them fails.
ESValue Atom(const char* s) { return ESValue::Atom(ESAtom::Intern(QString::fromUtf8(s))); }
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(ESConvert, ToBoolean)
{
    Context cx;
    struct Row
    {
        ESValue v;
        // NaN counts as true here, unlike in standard ECMAScript. A text is judged by its length,
        // not its content, so "0" is true and the empty text is false in both forms.
        bool expected;
    } rows[] = {{ESValue::Undefined(), false},
                {ESValue::Null(), false},
                {ESValue::Number(NaN), true},
                {ESValue::Number(-0.0), false},
                {ESValue::Number(0.5), true},
                {Atom("0"), true},
                {Atom(""), false},
                {Str(cx.get(), ""), false},
                {Str(cx.get(), "x"), true},
                {ESValue::Boolean(false), false},
                {ESValue::Object(cx->globalObject), true}};
    for (const Row& r : rows)
        EXPECT_EQ(cx->ToBoolean(r.v), r.expected) << cx->ToString(r.v).toStdString();
}

TEST(ESConvert, TextToNumber)
{
    struct Row
    {
        const char* text;
        // Blank text gives NaN rather than 0. Hex numbers are limited to 32 bits by value, not by
        // digit count: 0x0FFFFFFFF has nine digits and is 4294967295, while 0x100000000 is
        // refused. A sign is accepted before decimal digits but a minus before 0x is not.
        double expected;
    } rows[] = {{"", NaN},
                {"   ", NaN},
                {" 12 ", 12},
                {"0x1F", 31},
                {"0X10", 16},
                {"0x", NaN},
                {"0x100000000", NaN},
                {"0x0FFFFFFFF", 4294967295.0},
                {"-0x10", NaN},
                {"1.5e3", 1500},
                {".5", 0.5},
                {"5.", 5},
                {"abc", NaN},
                {"1a", NaN},
                {"Infinity", Inf},
                {"-Infinity", -Inf},
                {"\t\n7\r", 7},
                {"0x1g", NaN},
                {"+3", 3}};
    for (const Row& r : rows) {
        const double got = ES_TextToNumber(QString::fromLatin1(r.text));
        // NaN compares unequal to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(r.expected))
            EXPECT_TRUE(std::isnan(got)) << r.text;
        else
            EXPECT_EQ(got, r.expected) << r.text;
    }
    Context cx;
    EXPECT_EQ(cx->ToNumberValue(ESValue::Null()), 0);
    EXPECT_TRUE(std::isnan(cx->ToNumberValue(ESValue::Undefined())));
    EXPECT_EQ(cx->ToNumberValue(ESValue::Boolean(true)), 1);
}

TEST(ESConvert, IntegerConversions)
{
    Context cx;
    struct Row
    {
        double x;
        // Both 32-bit results are the truncated value modulo 2^32. 2147483648 has its top bit set
        // and turns into -2147483648 when signed; -3e9 + 4294967296 = 1294967296 fits both types.
        // NaN and infinity give 0.
        I32 i32;
        U32 u32;
        // Truncated toward zero but not wrapped: -2.7 gives -2, infinity stays infinite, and NaN
        // gives 0.
        double integer;
    } rows[] = {
        {2147483648.0, -2147483647 - 1, 2147483648u, 2147483648.0},
        {-1, -1, 4294967295u, -1},
        {4294967297.0, 1, 1, 4294967297.0},
        {-3e9, I32(4294967296.0 - 3e9), U32(4294967296.0 - 3e9), -3e9},
        {NaN, 0, 0, 0},
        {Inf, 0, 0, Inf},
        {-2.7, -2, 4294967294u, -2},
        {1e20, I32(U32(std::fmod(1e20, 4294967296.0))), U32(std::fmod(1e20, 4294967296.0)), 1e20},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(cx->ToInt32(ESValue::Number(r.x)), r.i32) << r.x;
        EXPECT_EQ(cx->ToUint32(ESValue::Number(r.x)), r.u32) << r.x;
        EXPECT_EQ(cx->ToInteger(ESValue::Number(r.x)), r.integer) << r.x;
    }
}

TEST(ESConvert, NumberTexts)
{
    struct Row
    {
        // Integral values within 64 bits are written signed in radix 10 and unsigned in other
        // radixes, so -1 in radix 16 shows sixteen f digits. Values with a fraction get six
        // significant digits, and the radix does not affect them: 0.5 stays "0.5" in radix 2, and
        // 1234567.5 becomes 1.23457e+06.
        double x;
        int radix;
        const char* text;
    } rows[] = {
        {0.5, 10, "0.5"},
        {100, 10, "100"},
        {255, 16, "ff"},
        {-255, 10, "-255"},
        {-1, 16, "ffffffffffffffff"},
        {1.0 / 3, 10, "0.333333"},
        {1234567.5, 10, "1.23457e+06"},
        {0.000001, 10, "1e-06"},
        {-0.0, 10, "0"},
        {NaN, 10, "NaN"},
        {Inf, 10, "Infinity"},
        {-Inf, 10, "-Infinity"},
        {1e18, 10, "1000000000000000000"},
        {0.5, 2, "0.5"},
        {35, 36, "z"},
        // From 2^63 (radix 10) and 2^64 (other radixes) an integral value has no 64-bit form.
        {9223372036854775808.0, 10, "9.22337e+18"},
        {-9223372036854775808.0, 10, "-9223372036854775808"},
        {1e21, 10, "1e+21"},
        {18446744073709551616.0, 16, "10000000000000000"},
        {-18446744073709551616.0, 2, "-10000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ES_NumberToText(r.x, r.radix).toStdString(), r.text) << r.x << " radix " << r.radix;
}

TEST(ESConvert, ToStringOfValues)
{
    Context cx;
    EXPECT_EQ(cx->ToString(ESValue::Undefined()), "undefined");
    EXPECT_EQ(cx->ToString(ESValue::Null()), "null");
    EXPECT_EQ(cx->ToString(ESValue::Boolean(false)), "false");
    EXPECT_EQ(cx->ToString(ESValue::Boolean(true)), "true");
    EXPECT_EQ(cx->ToString(ESValue::Object(cx->globalObject)), "[object global]");
    EXPECT_EQ(cx->ToString(Str(cx.get(), "t")), "t");
    EXPECT_EQ(estest::Eval(cx.get(), "String({})"), "[object Object]");
}

TEST(ESConvert, ToAtom)
{
    Context cx;
    EXPECT_EQ(cx->ToAtom(ESValue::Number(42)), ESAtom::Intern(QStringLiteral("42")));
    EXPECT_EQ(cx->ToAtom(ESValue::Number(100)), ESAtom::Intern(QStringLiteral("100")));
    EXPECT_EQ(cx->ToAtom(ESValue::Number(1.5)), ESAtom::Intern(QStringLiteral("1.5")));
    // Negative zero has to name the same property as zero, or an element stored under one would be
    // missed under the other.
    EXPECT_EQ(cx->ToAtom(ESValue::Number(-0.0)), ESAtom::FromIndex(0));
    EXPECT_EQ(cx->ToAtom(ESValue::Boolean(true)), ES_ATOMS.trueAtom);
    // An engine string yields the very atom that interning its characters gives, so property
    // lookup does not depend on the form of the text.
    EXPECT_EQ(cx->ToAtom(Str(cx.get(), "k")), ESAtom::Intern(QStringLiteral("k")));
}

TEST(ESConvert, ToObjectAndPrimitive)
{
    Context cx;
    ESValue v = ESValue::Number(5);
    // ToObject replaces the value in place, which is why v is assigned anew before the next
    // conversion.
    cx->ToObject(v);
    ASSERT_EQ(v.tag, ES_OBJECT);
    EXPECT_EQ(v.payload.object->prototype, cx->numberPrototype);
    // The wrapper keeps the primitive in its own value slot.
    EXPECT_EQ(v.payload.object->value.payload.number, 5);
    v = ESValue::Boolean(true);
    cx->ToObject(v);
    EXPECT_EQ(v.payload.object->prototype, cx->booleanPrototype);
    v = Atom("s");
    cx->ToObject(v);
    EXPECT_EQ(v.payload.object->prototype, cx->stringPrototype);

    EXPECT_EQ(estest::Eval(cx.get(), "var u; u.x = 1"), "THROW TypeError: can't convert undefined to an object");
    EXPECT_EQ(estest::Eval(cx.get(), "var n = null; n.x = 1"), "THROW TypeError: can't convert null to an object");

    ESValue g = ESValue::Object(cx->globalObject);
    // Asking for a number still ends in a text: valueOf of the global object gives no primitive,
    // so the result of toString is taken.
    cx->ToPrimitive(g, ES_NUMBER);
    EXPECT_EQ(g.tag, ES_STRING);
    EXPECT_EQ(g.ToQString(), "[object global]");
}

TEST(ESConvert, DefaultValueOrder)
{
    Context cx;
    // When the first method gives nothing usable, the second is asked: valueOf answering undefined
    // and toString answering '7' make o * 1 equal 7. If neither gives a primitive, a TypeError is
    // thrown, and an error thrown by the script's own method passes through unchanged.
    struct Row
    {
        const char* script;
        const char* expected;
    } rows[] = {
        // valueOf first for numbers and no preference, toString first for texts.
        {"var o = {valueOf: function () { return 1; }, toString: function () { return 't'; }}; (o + 1) + ',' + "
         "String(o)",
         "2,t"},
        // valueOf answering undefined counts as no answer.
        {"var o = {valueOf: function () { return undefined; }, toString: function () { return 'x'; }}; o * 1", "NaN"},
        {"var o = {valueOf: function () { return undefined; }, toString: function () { return '7'; }}; o * 1", "7"},
        // Dates prefer their text when there is no preference.
        {"var d = new Date(); d.setTime(0); typeof (d + 1)", "string"},
        {"var o = {valueOf: function () { return {}; }, toString: function () { return {}; }}; o + 1",
         "THROW TypeError: type error: no default value"},
        {"var o = {valueOf: function () { throw new RangeError('mine'); }}; o + 1", "THROW RangeError: mine"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(estest::Eval(cx.get(), r.script), r.expected) << r.script;
}

TEST(ESConvert, StrictEquals)
{
    Context cx;
    EXPECT_FALSE(cx->StrictEquals(ESValue::Number(NaN), ESValue::Number(NaN)));
    EXPECT_TRUE(cx->StrictEquals(ESValue::Number(0), ESValue::Number(-0.0)));
    // The two forms of text compare by their characters although they are stored differently.
    EXPECT_TRUE(cx->StrictEquals(Str(cx.get(), "ab"), Atom("ab")));
    // Values of different kinds are unequal without conversion, in contrast to the == of scripts,
    // where '3' == 3 holds.
    EXPECT_FALSE(cx->StrictEquals(Atom("1"), ESValue::Number(1)));
    EXPECT_TRUE(cx->StrictEquals(ESValue::Null(), ESValue::Null()));
    EXPECT_FALSE(cx->StrictEquals(ESValue::Null(), ESValue::Undefined()));
    EXPECT_FALSE(cx->StrictEquals(ESValue::Boolean(true), ESValue::Number(1)));
}
