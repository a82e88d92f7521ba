/*
 * Pins down the exact text the formatting functions give for numbers, raw bytes, units, durations
 * and characters, mostly through tables of inputs and expected strings. Grouped output depends on
 * separator characters and a preference that the whole process shares, so the fixture saves them
 * before a test and restores them after it, and a test sets the ones it relies on first. The later
 * tests cover what the formatting builds on: arithmetic and byte swaps on raw values, the table of
 * base types, powers of ten and rounded scale steps.
 */
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

const QChar HALF = QChar(0x2008);

// Sets the separator preference and characters as the main window does, and restores them afterwards.
class NumFmt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _Hex = TextUtil::GetHexBlockSeparator();
        _Dec = TextUtil::GetDecBlockSeparator();
        _Bin = TextUtil::GetBinBlockSeparator();
        _Pref = SysVars::GetValueByIndex(PREF_HEX_BLOCK_SEPARATOR);
    }
    void TearDown() override
    {
        TextUtil::SetHexBlockSeparator(_Hex);
        TextUtil::SetDecBlockSeparator(_Dec);
        TextUtil::SetBinBlockSeparator(_Bin);
        SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), _Pref, false);
    }
    static void SetHexChoice(int choice)
    {
        // The preference and the character in use are stored apart. Setting one alone would leave
        // a mix, such as grouping switched off with a separator still chosen.
        SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), U64(choice), false);
        TextUtil::SetHexBlockSeparator(TextUtil::BlockSeparatorOfChoice(choice));
    }
    QChar _Hex, _Dec, _Bin;
    U64 _Pref = 0;
};

// Expected texts mark a block boundary with '|', which keeps them readable where the separator is
// U+2008 and looks like a plain space.
QString Sep(const char* text, QChar sep) { return QString::fromLatin1(text).replace(QLatin1Char('|'), sep); }

} // namespace

TEST_F(NumFmt, SeparatorChoices)
{
    // Choices outside 0 to 4 fall back to the character of choice 1; choice 0 gives the null
    // character, which means no separator.
    const struct
    {
        int Choice;
        QChar Sep;
    } aCase[] = {{0, QChar(0)}, {1, HALF}, {2, QChar(' ')}, {3, QChar(',')}, {4, QChar(':')}, {5, HALF}, {-1, HALF}};
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::BlockSeparatorOfChoice(c.Choice), c.Sep) << c.Choice;
}

TEST_F(NumFmt, HexWithoutGrouping)
{
    SetHexChoice(2);
    // Digits is an exact width when positive: 8 pads 1F with zeros, 2 keeps just the EF of ABCDEF.
    // Zero or a negative value means as many digits as needed. Widths stop at 20, four more than a
    // U64 can fill.
    const struct
    {
        U64 Value;
        int Digits;
        bool Prefix;
        const char* sText;
    } aCase[] = {
        {0x1F, 0, false, "1F"},
        {0x1F, 0, true, "0x1F"},
        {0x1F, 8, false, "0000001F"},
        {0, 0, false, "0"},
        {0xABCDEF, 2, false, "EF"}, // lowest digits
        {~0ull, 0, true, "0xFFFFFFFFFFFFFFFF"},
        {0x1F, 20, true, "0x0000000000000000001F"},
        {0x1F, 99, false, "0000000000000000001F"}, // cut to 20
        {0x1F, -3, false, "1F"},
    };
    for (const auto& c : aCase) {
        EXPECT_EQ(TextUtil::FormatHex(c.Value, c.Digits, c.Prefix, false), c.sText) << c.sText;
        EXPECT_STREQ(TextUtil::FormatHexC(c.Value, c.Digits, c.Prefix), c.sText);
    }
}

TEST_F(NumFmt, HexGrouping)
{
    SetHexChoice(2);
    // Up to five digits stay one piece and get the prefix even when it isn't asked for. Longer
    // values are cut into blocks of four from the right and the first block is filled up: 123456
    // becomes 0012 3456. The prefix is then dropped, and a width of 20 ends at 16 digits.
    const struct
    {
        U64 Value;
        int Digits;
        bool Prefix;
        const char* sText;
    } aCase[] = {
        {0x1F, 0, false, "0x1F"}, // at most 5 digits: always the prefix
        {0x12345, 0, false, "0x12345"},
        {0x12345678, 8, false, "1234 5678"},
        {0x12345678, 0, true, "1234 5678"}, // no prefix with blocks
        {0x123456, 6, false, "0012 3456"},
        {0x123456789ABCDEF0, 16, false, "1234 5678 9ABC DEF0"},
        {0x123456789A, 0, false, "0012 3456 789A"},
        {0x1F, 20, false, "0000 0000 0000 001F"}, // at most four blocks
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatHex(c.Value, c.Digits, c.Prefix, true), c.sText) << c.sText;

    SetHexChoice(1);
    EXPECT_EQ(TextUtil::FormatHex(0x12345678, 8, false, true), Sep("1234|5678", HALF));
    // The preference "None" turns grouping off: the plain form, prefix as asked.
    SetHexChoice(0);
    EXPECT_EQ(TextUtil::FormatHex(0x12345678, 8, false, true), "12345678");
    EXPECT_EQ(TextUtil::FormatHex(0x1F, 0, false, true), "1F");
    EXPECT_EQ(TextUtil::FormatHexText(0x12345678, 8, false, false), "12345678");
}

TEST_F(NumFmt, HexCBufferIsPerThread)
{
    // The pointer leads into a buffer of this thread. No further call is made here before the
    // check, so a changed text could come from the other thread alone.
    const char* mine = TextUtil::FormatHexC(0x1111, 0, false);
    std::thread other([] {
        for (int i = 0; i < 1000; ++i)
            TextUtil::FormatHexC(0x2222, 0, false);
    });
    other.join();
    EXPECT_STREQ(mine, "1111");
}

TEST_F(NumFmt, MaskedHex)
{
    SetHexChoice(2);
    // Works digit by digit: a mask digit of F shows the value's digit, 0 shows X, so 1234 with
    // F0F0 gives 1X3X. A mask digit in between, as the 1 and 8 of 0180, can't be shown and empties
    // the whole text, as does a zero mask. Unlike FormatHex, blocks and prefix can appear
    // together.
    const struct
    {
        U64 Value, Mask;
        bool Prefix, Group;
        const char* sText;
    } aCase[] = {
        {0x1234, 0xF0F0, false, false, "1X3X"},
        {0x1234, 0x0F00, false, false, "X2XX"},
        {0x1234, 0x0180, false, false, ""},
        {0x1234, 0, true, false, ""},
        {0x1234, ~0ull, false, false, "0x1234"}, // prefix always with a full mask
        {0x1000, 0xFFFF, false, false, "1000"},  // exact power of two keeps all its digits
        {1ull << 60, ~0ull >> 4, false, false, "X000000000000000"},
        {0, 0xF, true, false, "0x0"},
        {0x12345678, 0xFFFF00FF, true, true, "0x1234 XX78"},
        {0x12345678, 0xFFFF00FF, false, false, "1234XX78"},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatMaskedHex(c.Value, c.Mask, c.Prefix, c.Group), c.sText) << c.sText;
}

TEST_F(NumFmt, BytesRangesBinaryAndBits)
{
    EXPECT_EQ(TextUtil::FormatHexBytes(QByteArray("\x0a\xff\x10", 3)), "0A FF 10");
    EXPECT_EQ(TextUtil::FormatHexBytes(QByteArray()), "");
    // Equal ends count as an empty range, not as one address.
    EXPECT_EQ(TextUtil::FormatAddrRange(0x1000, 0x1000), "");
    EXPECT_EQ(TextUtil::FormatAddrRange(0x1000, 0x1FFF), "00001000-00001FFF");
    EXPECT_EQ(TextUtil::FormatAddrRange(0xFFFFFF00, 0x100000000), "FFFFFF00-100000000");

    // Digits is a minimum here and never cuts: 5 with two digits stays 101. Groups are counted
    // from the left, unlike the hex blocks, so 45 = 101101 splits into 1011 and 01.
    const struct
    {
        U64 Value;
        int Digits;
        bool Prefix;
        int Group;
        const char* sText;
    } aCase[] = {
        {5, 0, false, 0, "101"},
        {0, 0, false, 0, "0"},
        {5, 8, true, 0, "b'00000101"},
        {45, 0, false, 4, "1011 01"},
        {0xF0, 8, false, 4, "1111 0000"},
        {5, 2, false, 0, "101"},
        {~0ull, 0, false, 0, "1111111111111111111111111111111111111111111111111111111111111111"},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatBinary(c.Value, c.Digits, c.Prefix, c.Group), c.sText) << c.sText;

    // The arguments are the lowest bit and the number of bits: 8 and 8 give 8 + 8 - 1 = 15 as the
    // top bit. No bits give no text.
    EXPECT_EQ(TextUtil::FormatBitRange(8, 8), "[15:8]");
    EXPECT_EQ(TextUtil::FormatBitRange(3, 1), "[3:3]");
    EXPECT_EQ(TextUtil::FormatBitRange(3, 0), "");
}

TEST_F(NumFmt, DecimalGroups)
{
    TextUtil::SetDecBlockSeparator(HALF);
    EXPECT_EQ(TextUtil::FormatInt(1234567, true), Sep("1|234|567", HALF));
    EXPECT_EQ(TextUtil::FormatInt(999, true), "999");
    EXPECT_EQ(TextUtil::FormatInt(-1234, true), Sep("-1|234", HALF));
    EXPECT_EQ(TextUtil::FormatInt(-1234, false), "-1234");
    // The smallest value has no positive counterpart in 32 bits, so a plain negation before
    // formatting would overflow; INT64_MIN below is the same case.
    EXPECT_EQ(TextUtil::FormatInt(INT32_MIN, true, QChar(',')), "-2,147,483,648");
    EXPECT_EQ(TextUtil::FormatUInt(4294967295u, true, QChar(':')), "4:294:967:295");
    EXPECT_EQ(TextUtil::FormatI64(INT64_MIN, true, QChar(' ')), "-9 223 372 036 854 775 808");
    EXPECT_EQ(TextUtil::FormatU64(~0ull, true, QChar(',')), "18,446,744,073,709,551,615");
    EXPECT_EQ(TextUtil::FormatU64(1000, true, QChar('.')), "1.000");
    TextUtil::SetDecBlockSeparator(QChar(0)); // preference "None": the commas go
    EXPECT_EQ(TextUtil::FormatInt(1234567, true), "1234567");

    // Works on text that already has commas and swaps them wherever they stand, without checking
    // the grouping: "1,234,5" simply loses both.
    EXPECT_EQ(TextUtil::ApplyGroupSeparator("1,234", false, QChar(' ')), "1,234");
    EXPECT_EQ(TextUtil::ApplyGroupSeparator("1,234", true, QChar(',')), "1,234");
    EXPECT_EQ(TextUtil::ApplyGroupSeparator("1,234,5", true, QChar(0)), "12345");
}

TEST_F(NumFmt, Doubles)
{
    TextUtil::SetDecBlockSeparator(QChar(' '));
    // Values are rounded to six significant digits before grouping: 123456.7 becomes 123457 and
    // then 123 457. From seven digits on the exponent form takes over, which has nothing to group.
    const struct
    {
        double Value;
        const char* sText;
    } aCase[] = {
        {0.5, "0.5"},          {999.5, "999.5"},           {1234.5, "1 234.5"}, {-1234.5, "-1 234.5"},
        {123456.7, "123 457"}, {1234567.0, "1.23457e+06"}, {1e-7, "1e-07"},     {0, "0"},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatDouble(c.Value), c.sText) << c.sText;
    EXPECT_EQ(TextUtil::FormatDouble(1234.5, QChar(',')), "1,234.5");
    EXPECT_EQ(TextUtil::FormatDoubleFull(0.1), "0.10000000000000000555");
    EXPECT_EQ(TextUtil::FormatDoubleFull(2), "2");

    // The part before the point is padded to three places, so percentages up to 100 line up in a
    // column.
    EXPECT_EQ(TextUtil::FormatPercent(5.5f, 1), "  5.5%");
    EXPECT_EQ(TextUtil::FormatPercent(55.5f, 1), " 55.5%");
    EXPECT_EQ(TextUtil::FormatPercent(100, 1), "100.0%");
    EXPECT_EQ(TextUtil::FormatPercent(42, 0), " 42%");
}

TEST_F(NumFmt, Units)
{
    // Steps are 1000, not 1024, and times count in nanoseconds. Precision -1 shows the decimals
    // needed; a given precision keeps its zeros (1.50 kB) unless the value divides evenly (2 ms).
    // Blank adds the space even before an empty suffix, hence "5 ". The largest step is 10^15, so
    // 10^18 ns stays 1000 MSec.
    const struct
    {
        I64 Value;
        int Precision;
        bool Signed, Blank;
        int Kind;
        const char* sText;
    } aCase[] = {
        {999, -1, false, true, UNIT_KIND_SIZE, "999 byte"},
        {1000, -1, false, true, UNIT_KIND_SIZE, "1 kB"},
        {1500, 2, false, true, UNIT_KIND_SIZE, "1.50 kB"},
        {5, -1, false, true, UNIT_KIND_SCALE, "5 "},
        {5000, -1, false, false, UNIT_KIND_SCALE, "5k"},
        {1500000, -1, false, true, UNIT_KIND_FREQ, "1.5 MHz"},
        {2000000, 3, true, true, UNIT_KIND_TIME, "2 ms"},
        {1234, 1, true, true, UNIT_KIND_TIME, "1.2 us"},
        {-1234, 1, true, true, UNIT_KIND_TIME, "-1.2 us"},
        {-2000, -1, true, false, UNIT_KIND_TIME, "-2us"},
        {-1, -1, false, true, UNIT_KIND_SIZE, "18446.74407 PB"}, // unsigned reading of -1
        {1000000000000000000, -1, false, true, UNIT_KIND_TIME, "1000 MSec"},
        {1234567, -1, false, true, UNIT_KIND_FREQ, "1.234567 MHz"},
        {0, -1, true, true, UNIT_KIND_TIME, "0 ns"},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatWithUnit(c.Value, c.Precision, c.Signed, c.Blank, c.Kind), c.sText) << c.sText;

    EXPECT_EQ(TextUtil::FormatFrequency(4000000), "4 MHz");
    EXPECT_EQ(TextUtil::FormatTime(1500, 1), "1.5 us");
    EXPECT_EQ(TextUtil::GetUnitSuffix(60000000000ull, UNIT_KIND_TIME), "min"); // first row with that factor
    // A factor not in the table gets the kind's plain unit, which for time is the second and not
    // the nanosecond. An unknown kind gives nothing, even for a known factor.
    EXPECT_EQ(TextUtil::GetUnitSuffix(7, UNIT_KIND_TIME), "s");
    EXPECT_EQ(TextUtil::GetUnitSuffix(7, UNIT_KIND_FREQ), "Hz");
    EXPECT_EQ(TextUtil::GetUnitSuffix(7, UNIT_KIND_SIZE), "byte");
    EXPECT_EQ(TextUtil::GetUnitSuffix(7, UNIT_KIND_SCALE), "");
    EXPECT_EQ(TextUtil::GetUnitSuffix(1000, 9), "");
}

TEST_F(NumFmt, DurationsAndSubSeconds)
{
    // Input is in microseconds. Parts that are zero are skipped, and hours don't turn into days. A
    // fraction is joined to the seconds when there are whole milliseconds: 5012300 gives 5.0123s.
    // With none, the microseconds stand apart: 5000007 gives 5s 7us.
    const struct
    {
        U64 Us;
        const char* sText;
    } aCase[] = {
        {0, "0"},
        {3723004005ull, "1h 2min 3.004005s"},
        {5012300, "5.0123s"},
        {12300, "12.3ms"},
        {5000007, "5s 7us"},
        {120012000, "2min 12ms"},
        {7, "7us"},
        {60000000, "1min"},
        {3600000007ull, "1h 7us"},
        {61500000, "1min 1.5s"},
        {1000, "1ms"},
        {90000000000ull, "25h"},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatDuration(c.Us), c.sText) << c.Us;

    // The number is thousandths of a second, written as the digits after the point: 30 is .030, so
    // the leading zero must stay while the trailing one goes.
    EXPECT_EQ(TextUtil::FormatSubSecond(300, true, true), "3");
    EXPECT_EQ(TextUtil::FormatSubSecond(30, true, true), "03");
    EXPECT_EQ(TextUtil::FormatSubSecond(5, true, true), "005");
    EXPECT_EQ(TextUtil::FormatSubSecond(5, true, false), "005");
    EXPECT_EQ(TextUtil::FormatSubSecond(120, false, true), "12");
    EXPECT_EQ(TextUtil::FormatDateShort(QDate(2026, 3, 7)), "260307");
    EXPECT_EQ(TextUtil::FormatTimeSpan(61000000, false, false, false), "01:01.000000");
}

TEST_F(NumFmt, RawValues)
{
    SetHexChoice(2);
    TextUtil::SetDecBlockSeparator(QChar(','));
    // Raw values are little-endian, and the type decides how many bytes are read: FF FF is -1 as a
    // short and 255 as an unsigned char.
    const U8 ffff[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    const U8 big[8] = {0x40, 0xE2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80}; // 123456 | bit 63
    const U8 minus2[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    // Hex shows the bits of the type's own size, so a short of -1 is FFFF without sign extension.
    // Bool ignores format and prefix. An unsupported type, an unknown format or a null pointer
    // gives an empty text.
    const struct
    {
        const U8* pData;
        int Type, Format, Digits;
        bool Prefix, Group;
        const char* sText;
    } aCase[] = {
        {ffff, MT_SHORT, DISPLAY_FORMAT_DEC, 0, false, false, "-1"},
        {ffff, MT_USHORT, DISPLAY_FORMAT_DEC, 0, false, false, "65535"},
        {ffff, MT_SHORT, DISPLAY_FORMAT_HEX, 0, false, false, "FFFF"},
        {ffff, MT_USHORT, DISPLAY_FORMAT_HEX, 0, false, false, "FFFF"},
        {ffff, MT_USHORT, DISPLAY_FORMAT_DEFAULT, 0, false, true, "65,535"},
        {ffff, MT_CHAR, DISPLAY_FORMAT_DEFAULT, 0, false, true, "-1"},
        {ffff, MT_UCHAR, DISPLAY_FORMAT_DEC, 0, false, true, "255"},
        {ffff + 2, MT_UCHAR, DISPLAY_FORMAT_CHAR, 0, false, false, "'\\0'"},
        {ffff, MT_UCHAR, DISPLAY_FORMAT_BINARY, 0, true, true, "b'11111111"},
        {minus2, MT_INT, DISPLAY_FORMAT_DEC, 0, false, true, "-2"},
        {minus2, MT_LONG, DISPLAY_FORMAT_HEX, 8, true, false, "0xFFFFFFFE"},
        {minus2, MT_UINT, DISPLAY_FORMAT_DEC, 0, false, true, "4,294,967,294"},
        {big, MT_VOIDSTAR, DISPLAY_FORMAT_DEFAULT, 16, false, true, "8000 0000 0001 E240"},
        {big, MT_VOID, DISPLAY_FORMAT_DEC, 0, false, true, "9223372036854899264"},
        {big, MT_LONGLONG, DISPLAY_FORMAT_DEC, 0, false, false, "-9223372036854652352"},
        {big, MT_ULONGLONG, DISPLAY_FORMAT_DEC, 0, false, true, "9,223,372,036,854,899,264"},
        {ffff, MT_BOOL, DISPLAY_FORMAT_HEX, 0, true, false, "11111111"}, // bool always binary
        {ffff + 2, MT_BOOL, DISPLAY_FORMAT_DEC, 0, false, false, "0"},
        {ffff, MT_STRING, DISPLAY_FORMAT_HEX, 0, false, false, ""},
        {ffff, MT_KIND_23, DISPLAY_FORMAT_DEC, 0, false, false, ""},
        {ffff, MT_INT, 3, 0, false, false, ""},
        {nullptr, MT_INT, DISPLAY_FORMAT_DEC, 0, false, false, ""},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatValue(c.pData, c.Type, c.Format, c.Digits, c.Prefix, c.Group), c.sText) << c.sText;

    const float f = 1.5f;
    const double d = -0.25;
    // Floating-point types ignore the format and the prefix. 1.5 and -0.25 are exact in binary, so
    // rounding plays no part.
    EXPECT_EQ(TextUtil::FormatValue(&f, MT_FLOAT, DISPLAY_FORMAT_HEX, 0, true, false), "1.5");
    EXPECT_EQ(TextUtil::FormatValue(&d, MT_DOUBLE, DISPLAY_FORMAT_BINARY, 0, true, false), "-0.25");
}

TEST_F(NumFmt, Characters)
{
    // Control characters without a short escape are written with three decimal digits, not octal:
    // 0x9F is 159. Byte 200 is shown as the Latin-1 character.
    const struct
    {
        U8 Byte;
        QString Text;
    } aCase[] = {
        {65, "'A'"},      {7, "'\\007'"},    {0, "'\\0'"},
        {'\n', "'\\n'"},  {'\r', "'\\r'"},   {' ', "' '"},
        {127, "'\\127'"}, {0x9F, "'\\159'"}, {200, QString("'") + QChar(200) + "'"},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(TextUtil::FormatChar(c.Byte), c.Text) << int(c.Byte);
}

TEST_F(NumFmt, RawValueArithmeticAndSwaps)
{
    // The length is passed because the literal holds a zero byte, where a plain C string would
    // end. Read as little-endian, 0x00FF + 1 = 0x0100.
    QByteArray raw("\xFF\x00", 2);
    TextUtil::AddToRawValue(raw, 1, 2);
    EXPECT_EQ(raw, QByteArray("\x00\x01", 2));
    raw = QByteArray("\x00\x00", 2);
    TextUtil::AddToRawValue(raw, -1, 2);
    EXPECT_EQ(raw, QByteArray("\xFF\xFF", 2)); // wraps within the size
    raw = QByteArray("\x05", 1);
    TextUtil::AddToRawValue(raw, 0x100, 4); // short input is zero-extended to the size
    EXPECT_EQ(raw, QByteArray("\x05\x01\x00\x00", 4));
    // A size that can't hold a raw value empties the array instead of leaving the old bytes.
    for (int size : {0, 9, -1}) {
        raw = QByteArray("\x01", 1);
        TextUtil::AddToRawValue(raw, 1, size);
        EXPECT_TRUE(raw.isEmpty()) << size;
    }

    const U8 in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    U8 out[8] = {};
    EXPECT_TRUE(TextUtil::SwapBytes(4, out, in));
    EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
    EXPECT_TRUE(TextUtil::SwapBytes(8, out, in));
    EXPECT_EQ(out[0], 8);
    U8 same[2] = {0xAB, 0xCD};
    // Source and target may be the same memory, so a byte must be read before its place is
    // overwritten.
    EXPECT_TRUE(TextUtil::SwapBytes(2, same, same));
    EXPECT_EQ(same[0], 0xCD);
    EXPECT_FALSE(TextUtil::SwapBytes(3, out, in));
    EXPECT_FALSE(TextUtil::SwapBytes(4, out, nullptr));
}

TEST_F(NumFmt, BaseTypeTable)
{
    // Size and name are looked up apart: 23 has a size but no name. Unknown ids give 0 and an
    // empty string rather than null, which EXPECT_STREQ would tell apart.
    const struct
    {
        int Id, Size;
        const char* sName;
    } aCase[] = {
        {MT_BOOL, 1, "bool"},
        {MT_INT, 4, "int"},
        {MT_UINT, 4, "unsigned int"},
        {MT_LONGLONG, 8, "long long int"},
        {MT_ULONGLONG, 8, "long long unsigned int"},
        {MT_DOUBLE, 8, "double"},
        {16, 4, "void*"},
        {23, 8, ""},
        {128, 4, "void*"},
        {129, 4, "long int"},
        {130, 2, "short"},
        {131, 1, "char"},
        {132, 4, "long unsigned int"},
        {133, 2, "unsigned short"},
        {134, 1, "unsigned char"},
        {135, 4, "float"},
        {0, 0, ""},
        {10, 0, ""},
        {257, 0, ""},
    };
    for (const auto& c : aCase) {
        EXPECT_EQ(TextUtil::GetMetaTypeSize(c.Id), c.Size) << c.Id;
        EXPECT_STREQ(TextUtil::GetMetaTypeCName(c.Id), c.sName) << c.Id;
    }
}

TEST_F(NumFmt, Scales)
{
    EXPECT_EQ(TextUtil::GetDecimalExponent(0), 0);
    EXPECT_EQ(TextUtil::GetDecimalExponent(9), 0);
    EXPECT_EQ(TextUtil::GetDecimalExponent(10), 1);
    EXPECT_EQ(TextUtil::GetDecimalExponent(999999), 5);
    EXPECT_EQ(TextUtil::GetDecimalExponent(~0ull), 19);
    EXPECT_EQ(TextUtil::Pow10(0), 1u);
    // 10^19 is the largest power of ten a U64 holds; exponents outside 0 to 19 give 1.
    EXPECT_EQ(TextUtil::Pow10(19), 10000000000000000000ull);
    EXPECT_EQ(TextUtil::Pow10(20), 1u);
    EXPECT_EQ(TextUtil::Pow10(-1), 1u);

    // Steps are 1, 2 or 5 times a power of ten, the next one up or down unless X is already one.
    // Below 1 the mantissa belongs to the reciprocal: 0.02 is 1/50 and gives 5, 0.05 is 1/20 and
    // gives 2. Rounding 9.5 up reports 10, not 1.
    const struct
    {
        double X;
        bool Up;
        double Step;
        int Mantissa;
    } aCase[] = {
        {37, true, 50, 5}, {37, false, 20, 2},  {0.037, false, 0.02, 5}, {0.037, true, 0.05, 2}, {100, true, 100, 1},
        {1, true, 1, 1},   {9.5, true, 10, 10}, {9.5, false, 5, 5},      {2, false, 2, 2},       {1234, false, 1000, 1},
    };
    for (const auto& c : aCase) {
        int m = -1;
        EXPECT_DOUBLE_EQ(TextUtil::GetNiceStep(c.X, c.Up, &m), c.Step) << c.X << " " << c.Up;
        EXPECT_EQ(m, c.Mantissa) << c.X << " " << c.Up;
    }
    // Zero has no step: the result is 0 and the mantissa isn't written, which the odd start value
    // makes visible.
    int m = -7;
    EXPECT_EQ(TextUtil::GetNiceStep(0, true, &m), 0);
    EXPECT_EQ(m, -7);
}
