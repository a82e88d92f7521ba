/*
 * Runs text through the TextUtil parsers and compares the results with hand-worked values, mostly
 * in tables that print the input text when a row fails. The cases start with the helpers that read
 * and strip unit and integer suffixes, go on to normalised text, and then cover numbers, booleans,
 * raw value bytes and address ranges. The block separators are state shared by formatter and
 * parser, so every test uses the NumParse fixture, which sets known ones first. Tests that need
 * other separators switch them in their own body.
 */
#include "foundation/numfmt.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// U+2008 lies outside Latin-1, so a text built with fromLatin1 cannot contain it. With it as
// separator, the blanks, commas and colons in the tables are ordinary characters.
const QChar HALF = QChar(0x2008);

// Sets the three block separator characters for one test and restores them afterwards.
class NumParse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old values must be read before SetSeparators runs, or TearDown would write HALF back
        // instead of what it found.
        _Hex = TextUtil::GetHexBlockSeparator();
        _Dec = TextUtil::GetDecBlockSeparator();
        _Bin = TextUtil::GetBinBlockSeparator();
        SetSeparators(HALF, HALF, HALF);
    }
    // GoogleTest calls this after a failed assertion too, so a failing test does not pass its
    // separators on to the next one.
    void TearDown() override { SetSeparators(_Hex, _Dec, _Bin); }
    // The order is hexadecimal, decimal, binary. All three have the same type, so swapped
    // arguments compile without a warning.
    static void SetSeparators(QChar hex, QChar dec, QChar bin)
    {
        TextUtil::SetHexBlockSeparator(hex);
        TextUtil::SetDecBlockSeparator(dec);
        TextUtil::SetBinBlockSeparator(bin);
    }
    QChar _Hex, _Dec, _Bin;
};

// Takes int elements so that 0xFF can stand in braces without a narrowing error; the cast keeps
// the low eight bits of each.
QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray a;
    for (int b : bytes)
        a.append(char(b));
    return a;
}

// Copies the value as it lies in memory, so the argument type sets the length: 1.5 gives 8 bytes
// and 1.5f gives 4. Integer arguments need a cast such as U64 to get the intended width.
template <class T>
QByteArray BytesOf(T v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof(v));
}

} // namespace

// A factor of 0 means that the text has no suffix of the requested kind, and the text then stays
// as it was. Otherwise just the suffix goes: "3 MHz" becomes "3 " with its blank.
TEST_F(NumParse, UnitSuffixes)
{
    const struct
    {
        const char* sText;
        int Kind;
        // Times count in nanoseconds, frequencies in hertz and sizes in bytes. "1kSec" is
        // therefore 1000 seconds times 1000000000, or 1000000000000.
        U64 Factor;
        const char* sStripped;
    } aCase[] = {
        {"1k", UNIT_KIND_SCALE, 1000, "1"},
        {"5m", UNIT_KIND_SCALE, 1000000, "5"}, // case is ignored
        {"12", UNIT_KIND_SCALE, 0, "12"},
        {"1x", UNIT_KIND_SCALE, 0, "1x"},
        {"1k ", UNIT_KIND_SCALE, 0, "1k "}, // the last character must be a letter
        {"1.5ms", UNIT_KIND_TIME, 1000000, "1.5"},
        {"10us", UNIT_KIND_TIME, 1000, "10"},
        {"2s", UNIT_KIND_TIME, 1000000000, "2"},
        {"5min", UNIT_KIND_TIME, 60000000000ull, "5"},
        {"4h", UNIT_KIND_TIME, 3600000000000ull, "4"},
        {"1kSec", UNIT_KIND_TIME, 1000000000000ull, "1"},
        {"3 MHz", UNIT_KIND_FREQ, 1000000, "3 "},
        {"7hz", UNIT_KIND_FREQ, 1, "7"},
        {"5bytes", UNIT_KIND_SIZE, 1, "5"},
        {"5KB", UNIT_KIND_SIZE, 1000, "5"},
        {"5k", UNIT_KIND_SIZE, 0, "5k"}, // not a row of that kind
        {"", UNIT_KIND_SCALE, 0, ""},
    };
    for (const auto& c : aCase) {
        const QString text = QString::fromLatin1(c.sText);
        EXPECT_EQ(TextUtil::GetUnitFactor(text, c.Kind), c.Factor) << c.sText;
        // RemoveUnitSuffix edits its argument in place, so it works on a copy.
        QString stripped = text;
        TextUtil::RemoveUnitSuffix(stripped, c.Kind);
        EXPECT_EQ(stripped, c.sStripped) << c.sText;
    }

    const struct
    {
        // One suffix is taken off per call, not every trailing letter: "1ULL" loses LL and keeps
        // its U. A text that is nothing but a suffix becomes empty.
        const char* sText;
        const char* sStripped;
    } aInt[] = {{"100ul", "100"}, {"1ULL", "1U"}, {"5L", "5"}, {"7", "7"}, {"LL", ""}, {"", ""}, {"0xFu", "0xF"}};
    for (const auto& c : aInt) {
        QString text = QString::fromLatin1(c.sText);
        TextUtil::RemoveIntSuffix(text);
        EXPECT_EQ(text, c.sStripped) << c.sText;
    }
}

TEST_F(NumParse, NormalizeRemovesSeparatorsPrefixAndSuffixes)
{
    // Three different separators show that each is removed whatever the number looks like: "1
    // 234,567" loses both the hexadecimal blank and the decimal comma.
    SetSeparators(QChar(' '), QChar(','), QChar(':'));
    const struct
    {
        const char* sText;
        // When set, a comma is the decimal point, even though the comma is also the decimal block
        // separator in this test.
        bool DecimalComma;
        const char* sNormal;
    } aCase[] = {
        {"1 234,567", false, "1234567"},
        {"1,5", true, "1.5"}, // the comma became a point before separators go
        {"b'1010:0101", false, "10100101"},
        {"b'1:0b'1", false, "101"},
        {"x b'1", false, "xb'1"}, // only a leading prefix counts
        {"0x10ul", false, "0x10"},
        {"2k", false, "2"},
        {"", true, ""},
    };
    for (const auto& c : aCase) {
        QString text = QString::fromLatin1(c.sText);
        // The unit is cut off, not applied: "2k" ends as "2". A caller that wants the factor 1000
        // has to fetch it before normalising.
        TextUtil::NormalizeNumberText(text, UNIT_KIND_SCALE, c.DecimalComma);
        EXPECT_EQ(text, c.sNormal) << c.sText;
    }
}

// Base 0 follows the C prefixes, so "010" is octal 8, and unit suffixes multiply: "-5k" is -5
// times 1000. Base 16 takes bare digits and reads the full 64-bit pattern, which turns sixteen F
// digits into -1. A failed parse returns 0, so only the flag tells it from a real zero.
TEST_F(NumParse, Integers)
{
    const struct
    {
        const char* sText;
        int Base;
        I64 Value;
        bool Ok;
    } aCase[] = {
        {" 0x10", 0, 16, true},
        {"1k", 0, 1000, true},
        {"2M", 0, 2000000, true},
        {"2m", 0, 2000000, true},
        {"-5k", 0, -5000, true},
        {"100ul", 0, 100, true},
        {"b'101", 0, 101, true}, // decimal once the prefix is gone
        {"010", 0, 8, true},
        {"-5", 0, -5, true},
        {"1F", 16, 31, true},
        {"0x1F", 16, 31, true},
        {"0xFFFFFFFFFFFFFFFF", 16, -1, true},
        {"0xFFFFFFFFFFFFFFFF", 0, 0, false}, // C rules read signed 64 bits
        {"FF", 0, 0, false},
        {"zz", 0, 0, false},
        {"+5", 0, 0, false},
        {"1.5", 0, 0, false},
        {"   ", 0, 0, false},
        {"", 0, 0, false},
        {"1234 5678", 16, 0, false}, // a blank is no separator here
    };
    for (const auto& c : aCase) {
        // Starting from the opposite of the expected flag makes the row fail if the parser never
        // writes it.
        bool ok = !c.Ok;
        EXPECT_EQ(TextUtil::ParseInt(QString::fromLatin1(c.sText), c.Base, &ok), c.Value) << c.sText;
        EXPECT_EQ(ok, c.Ok) << c.sText;
    }
    // Base and flag may both be left out.
    EXPECT_EQ(TextUtil::ParseInt("zz"), 0);
    SetSeparators(QChar(' '), QChar(0), QChar(0));
    // The same text failed in the table above; it parses now because the blank has become the
    // hexadecimal separator.
    EXPECT_EQ(TextUtil::ParseInt("1234 5678", 16), 0x12345678);
    // The value needs 41 bits, so a path that went through 32 bits would lose its upper digits.
    EXPECT_EQ(TextUtil::ParseInt(TextUtil::FormatHexText(0x123456789AB, 0, false, true), 16), 0x123456789AB);
}

// A comma counts as the decimal point, then the unit multiplies: "2,5MHz" is 2.5 times 1000000. A
// leading plus sign or a leading point makes the text invalid, while an exponent as in "1e3" is
// accepted.
TEST_F(NumParse, Doubles)
{
    const struct
    {
        const char* sText;
        int Kind;
        double Value;
        bool Ok;
    } aCase[] = {
        {"1.5ms", UNIT_KIND_TIME, 1500000, true},   {"2,5MHz", UNIT_KIND_FREQ, 2500000, true},
        {"4h", UNIT_KIND_TIME, 1.44e13, true},      {"0,5", UNIT_KIND_SCALE, 0.5, true},
        {" 3", UNIT_KIND_SCALE, 3, true},           {"-2k", UNIT_KIND_SCALE, -2000, true},
        {"1e3", UNIT_KIND_SCALE, 1000, true},       {"+1", UNIT_KIND_SCALE, 0, false},
        {".5", UNIT_KIND_SCALE, 0, false},          {"abc", UNIT_KIND_SCALE, 0, false},
        {"1.5 parsecs", UNIT_KIND_SCALE, 0, false}, {"", UNIT_KIND_SCALE, 0, false},
    };
    for (const auto& c : aCase) {
        bool ok = !c.Ok;
        EXPECT_DOUBLE_EQ(TextUtil::ParseDouble(QString::fromLatin1(c.sText), c.Kind, &ok), c.Value) << c.sText;
        EXPECT_EQ(ok, c.Ok) << c.sText;
    }
    bool ok = false;
    // The result is in nanoseconds: 1.5 times 1000.
    EXPECT_EQ(TextUtil::ParseTime("1.5us", &ok), 1500);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextUtil::ParseTime("1e300s", &ok), INT64_MAX); // saturates instead of overflowing
    // A blank between number and unit does no harm: 12.5 times 1000 is 12500.
    EXPECT_EQ(TextUtil::ParseFrequency("12.5 kHz", &ok), 12500);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextUtil::ParseFrequency("fast", &ok), 0);
    EXPECT_FALSE(ok);
}

TEST_F(NumParse, FormattedValuesParseBack)
{
    // 999 and 1000 lie on either side of the first thousands group, and the negative value checks
    // that the sign survives grouping.
    for (I64 v : {I64(0), I64(999), I64(1000), I64(1234567), I64(-98765432), I64(INT32_MAX)}) {
        for (QChar sep : {HALF, QChar(' '), QChar(':'), QChar(0)}) {
            // Formatter and parser run under the same decimal separator, so whatever character the
            // first inserts, the second must strip again.
            SetSeparators(HALF, sep, HALF);
            bool ok = false;
            EXPECT_EQ(TextUtil::ParseInt(TextUtil::FormatI64(v, true), 0, &ok), v) << v;
            EXPECT_TRUE(ok);
        }
    }
    // The loop ends with QChar(0) as the decimal separator, so the usual one is set again for the
    // checks below.
    SetSeparators(HALF, HALF, HALF);
    bool ok = false;
    // All four digits must be in the text: a rounded one such as 1.23 us would read back as 1230.
    EXPECT_DOUBLE_EQ(TextUtil::ParseTime(TextUtil::FormatTime(1234, 3), &ok), 1234);
    EXPECT_DOUBLE_EQ(TextUtil::ParseFrequency(TextUtil::FormatFrequency(1500000), &ok), 1500000);
}

// Words match in any case, and a number counts only if its value is 0 or 1, in decimal or
// hexadecimal. Blanks are not trimmed. A failed parse returns false as well, so the flag is needed
// to tell "maybe" from "No".
TEST_F(NumParse, Booleans)
{
    const struct
    {
        const char* sText;
        bool Value, Ok;
    } aCase[] = {
        {"Enabled", true, true},   {"TRUE", true, true},   {"on", true, true},      {"1", true, true},
        {"0x1", true, true},       {"Active", true, true}, {"yes", true, true},     {"false", false, true},
        {"OFF", false, true},      {"0", false, true},     {"0x0", false, true},    {"disabled", false, true},
        {"inactive", false, true}, {"No", false, true},    {"maybe", false, false}, {"", false, false},
        {" yes", false, false},    {"2", false, false},
    };
    for (const auto& c : aCase) {
        bool ok = !c.Ok;
        EXPECT_EQ(TextUtil::ParseBool(QString::fromLatin1(c.sText), &ok), c.Value) << c.sText;
        EXPECT_EQ(ok, c.Ok) << c.sText;
    }
    EXPECT_TRUE(TextUtil::ParseBool("yes"));
}

// An empty array means that the text does not fit the type. MT_CHAR is signed, so 200 fails and
// -128 passes. MT_INT rejects 0x80000000, whereas MT_LONG and MT_LONGLONG also take the unsigned
// pattern, and the unsigned types reject -1. "Call" ends in the letters of an integer suffix,
// which a string must keep.
TEST_F(NumParse, RawValues)
{
    const struct
    {
        const char* sText;
        int Type, Base;
        // Bytes are in little-endian order: "1k" is 1000, or 0x3E8, stored as E8 03 00 00. A
        // string has its length in four bytes before its characters.
        QByteArray Bytes;
    } aCase[] = {
        {"200", MT_CHAR, 0, {}},
        {"-1", MT_CHAR, 0, Bytes({0xFF})},
        {"-128", MT_CHAR, 0, Bytes({0x80})},
        {"65535", MT_USHORT, 0, Bytes({0xFF, 0xFF})},
        {"65536", MT_USHORT, 0, {}},
        {"0x80000000", MT_INT, 0, {}},
        {"-2147483648", MT_INT, 0, Bytes({0, 0, 0, 0x80})},
        {"1k", MT_INT, 0, Bytes({0xE8, 0x03, 0, 0})}, // the unit multiplies
        {"3G", MT_INT, 0, {}},
        {"-32768", MT_SHORT, 0, Bytes({0x00, 0x80})},
        {"32768", MT_SHORT, 0, {}},
        {"1", MT_BOOL, 0, Bytes({1})},
        {"2", MT_BOOL, 0, {}},
        {"0xFFFFFFFF", MT_UINT, 0, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"0x100000000", MT_UINT, 0, {}},
        {"0xFFFFFFFF", MT_LONG, 0, Bytes({0xFF, 0xFF, 0xFF, 0xFF})}, // signed fails, unsigned fits
        {"0x20000000", MT_VOIDSTAR, 0, Bytes({0, 0, 0, 0x20})},
        {"-1", MT_ULONG, 0, {}},
        {"-1", MT_LONGLONG, 0, QByteArray(8, char(0xFF))},
        {"0xFFFFFFFFFFFFFFFF", MT_LONGLONG, 0, QByteArray(8, char(0xFF))},
        {"-1", MT_ULONGLONG, 0, {}},
        {"255", MT_UCHAR, 0, Bytes({0xFF})},
        {"256", MT_UCHAR, 0, {}},
        {"FF", MT_UCHAR, 16, Bytes({0xFF})},
        {"b'101", MT_UCHAR, 2, Bytes({5})},
        {"1,5", MT_DOUBLE, 0, BytesOf(1.5)},
        {"1.5", MT_FLOAT, 0, BytesOf(1.5f)},
        {"2k", MT_DOUBLE, 0, BytesOf(2000.0)},
        {"x", MT_INT, 0, {}},
        {"", MT_INT, 0, {}},
        {"5", 257, 0, {}},
        {"Call", MT_STRING, 0, Bytes({4, 0, 0, 0, 'C', 'a', 'l', 'l'})}, // strings are stored as typed
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::ParseValue(QString::fromLatin1(c.sText), c.Type, c.Base), c.Bytes) << c.sText;
    // 20 times 10^15 fits into 64 bits. The next two do not: 2 times 10^19 exceeds the unsigned
    // maximum of about 1.8 times 10^19, and -10^19 is below the signed minimum of about -9.2 times
    // 10^18.
    EXPECT_EQ(TextUtil::ParseValue("20P", MT_ULONGLONG, 0), BytesOf(U64(20000000000000000ull)));
    EXPECT_TRUE(TextUtil::ParseValue("20000P", MT_ULONGLONG, 0).isEmpty()); // scaling overflows
    EXPECT_TRUE(TextUtil::ParseValue("-10000P", MT_LONGLONG, 0).isEmpty());
}

// A comma introduces a size and a hyphen an end address. Addresses are hexadecimal even without
// 0x, but the size follows the C prefixes: "1000,256" ends at 0x1000 + 256 = 0x1100, and
// "1000,010" adds octal 010, giving 0x1008.
TEST_F(NumParse, AddressRanges)
{
    const struct
    {
        const char* sText;
        bool Ok;
        U64 Start, End;
    } aCase[] = {
        {"1000,0x100", true, 0x1000, 0x1100},
        {"1000,256", true, 0x1000, 0x1100},
        {"1000,010", true, 0x1000, 0x1008},
        {"1000-1FFF", true, 0x1000, 0x1FFF},
        {"20000000-0x20001000", true, 0x20000000, 0x20001000},
        {"1000,,2", false, 0, 0},
        {"1000", false, 0, 0},
        {"1000,", false, 0, 0},
        {"-10", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"xyz,10", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : aCase) {
        // Failed rows expect these zeros again, so a start already read from "1000," must not
        // reach the caller.
        U64 start = 0, end = 0;
        EXPECT_EQ(TextUtil::ParseAddrRange(QString::fromLatin1(c.sText), &start, &end), c.Ok) << c.sText;
        EXPECT_EQ(start, c.Start) << c.sText;
        EXPECT_EQ(end, c.End) << c.sText;
    }
    // Both output pointers are optional, which allows a plain validity check.
    EXPECT_TRUE(TextUtil::ParseAddrRange("10-20", nullptr, nullptr));
}

TEST_F(NumParse, NumberTests)
{
    const struct
    {
        const char* sText;
        // The four answers differ on purpose: "0x10" is unsigned but no float, "1F" is a number
        // only because bare hexadecimal digits count, and "1k" and "1,5" become numbers once
        // normalised.
        bool Float, Unsigned, Number, NumberNormalized;
    } aCase[] = {
        {"12", true, true, true, true},     {"0x10", false, true, true, true},  {"010", true, true, true, true},
        {"1F", false, false, true, true},   {"1.5", true, false, true, true},   {".5", true, false, false, false},
        {"+1", true, false, false, false},  {"-1", true, false, true, true},    {"1k", false, false, false, true},
        {"1,5", false, false, false, true}, {"zz", false, false, false, false}, {" 1", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const auto& c : aCase) {
        const QString text = QString::fromLatin1(c.sText);
        EXPECT_EQ(TextUtil::IsFloatNumber(text), c.Float) << c.sText;
        EXPECT_EQ(TextUtil::IsUnsignedNumber(text), c.Unsigned) << c.sText;
        EXPECT_EQ(TextUtil::IsNumber(text, false), c.Number) << c.sText;
        EXPECT_EQ(TextUtil::IsNumber(text, true), c.NumberNormalized) << c.sText;
    }
}

// The result 0 means that the text does not settle the base, as with "12". A prefix decides by
// itself; without one, the separators found in the text give the hint.
TEST_F(NumParse, NumberBase)
{
    SetSeparators(QChar(' '), QChar(0), HALF);
    EXPECT_EQ(TextUtil::GetNumberBase("1234 5678"), 16);
    EXPECT_EQ(TextUtil::GetNumberBase("b'101"), 2);
    EXPECT_EQ(TextUtil::GetNumberBase("0x10"), 16);
    EXPECT_EQ(TextUtil::GetNumberBase("12"), 0);
    SetSeparators(QChar(' '), QChar(','), HALF);
    EXPECT_EQ(TextUtil::GetNumberBase("123,456"), 10);
    // One comma between groups of three digits gave base 10 above, but this text with two commas
    // leaves the base open.
    EXPECT_EQ(TextUtil::GetNumberBase("1,234,567"), 0);
    EXPECT_EQ(TextUtil::GetNumberBase("1234 5678"), 16); // no decimal separator: the hexadecimal one counts
    EXPECT_EQ(TextUtil::GetNumberBase(""), 0);
}
