/*
 * Pins down the output of the PRINTF_ formatter and of the UTIL_ helpers for strings, hexadecimal
 * text, number parsing and time spans. The formatter differs from the C library in several ways,
 * so the expected texts here are its specification. Conversion cases go through F, which formats
 * into a local buffer, and Check, which compares the collected results. The other tests call the
 * functions directly and look at the buffer as well as the return value, since many functions must
 * leave the buffer untouched when they fail.
 */
#include "foundation/printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Arguments are taken by reference, so a literal reaches PRINTF_SNPrintf as a char array and not
// as a pointer. The return type turns the local buffer into a string before it goes out of scope;
// output beyond 511 characters would be cut.
template <class... A>
std::string F(const char* format, const A&... a)
{
    char buf[512];
    PRINTF_SNPrintf(buf, sizeof buf, format, a...);
    return buf;
}

struct Case
{
    const char* name;
    // Held as a string, so the comparison with expected looks at the characters and not at the
    // addresses.
    std::string actual;
    const char* expected;
};

// EXPECT_EQ lets the remaining cases run after a failure, and the name shows which one failed.
void Check(const std::initializer_list<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

} // namespace

TEST(Printf, Conversions)
{
    // This is 0x100000001, whose low half is 1, so a conversion that reads just 32 bits prints 1
    // and a 64-bit one prints the whole value.
    const U64 big = (U64(1) << 32) + 1;
    // A number before the conversion is a minimum count of digits filled with zeros, and the sign
    // is not counted: "%4d" of -5 gives "-0005". An unknown character ends the conversion and is
    // dropped with its percent sign, so "%-5s|%d" leaves "5s|" as plain text and 3 goes to the
    // "%d". "%f" writes nothing and takes no argument, whereas "%s" given a number writes nothing
    // but does use it up.
    Check({
        {"hex lower conv gives upper digits", F("%x", 255), "FF"},
        {"digit count fills zeros", F("%4x", 255), "00FF"},
        {"dot form is the same", F("%.8X", 0xBEEFu), "0000BEEF"},
        {"zero-led count", F("%08X %s %d", 0x1234u, "ok", 42), "00001234 ok 42"},
        {"count for decimals", F("%3u", 7u), "007"},
        {"negative", F("%d", -5), "-5"},
        {"negative with count", F("%4d", -5), "-0005"},
        {"int min", F("%i", INT_MIN), "-2147483648"},
        {"64-bit negative", F("%lld", -5000000000LL), "-5000000000"},
        {"64-bit min", F("%lld", LLONG_MIN), "-9223372036854775808"},
        {"64-bit unsigned", F("%llu", U64(1) << 40), "1099511627776"},
        {"without ll the low half", F("%u", big), "1"},
        {"one l is still 32 bits", F("%lx", big), "1"},
        {"many l are 64 bits", F("%lllX", big), "100000001"},
        {"pointer is low 32 bits", F("%p", reinterpret_cast<void*>(0x123456789ULL)), "23456789"},
        {"pointer ignores count", F("%2p", reinterpret_cast<void*>(0x12ULL)), "00000012"},
        {"percent", F("100%%"), "100%"},
        {"char", F("[%c]", 'A'), "[A]"},
        {"string", F("<%s>", "abc"), "<abc>"},
        {"string ignores count", F("%10s", "abc"), "abc"},
        {"float conversion takes no argument", F("%f%d", 7), "7"},
        {"flags are not known", F("%-5s|%d", 3), "5s|3"},
        {"unknown conversion", F("%zu", 5), "u"},
        {"percent at the end stops", F("ab%"), "ab"},
        {"unfinished conversion stops", F("ab%ll"), "ab"},
        // Type-safe argument passing: a value is read as what the caller passed.
        {"int read as 64 bits keeps its sign", F("%lld", -5), "-5"},
        {"unsigned read as 64 bits", F("%llu", 0xFFFFFFFFu), "4294967295"},
        {"signed char promotes", F("%u", static_cast<signed char>(-1)), "4294967295"},
        {"bool", F("%d", true), "1"},
        {"missing argument writes nothing", F("a%db%sc"), "abc"},
        {"string conversion of a number", F("%s%d", 5, 6), "6"},
        {"null string", F("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"nullptr literal", F("%s", nullptr), "(null)"},
        {"char array", F("%s", "lit"), "lit"},
        {"unsigned text", F("%s", reinterpret_cast<const U8*>("u8")), "u8"},
        {"text as a number is its address", F("%d", static_cast<const char*>(nullptr)), "0"},
        {"other pointers are no text", F("%s|", static_cast<const int*>(nullptr)), "|"},
        {"huge count", F("%30u", 1u), "000000000000000000000000000001"},
    });
}

TEST(Printf, CutsAtTheBufferSize)
{
    char buf[16];
    // The fill makes a write beyond the given size visible.
    std::memset(buf, 'x', sizeof buf);
    // The size includes the terminator, so 5 leaves room for four characters. The returned pointer
    // is at the terminator, ready for appending.
    char* end = PRINTF_SNPrintf(buf, 5, "abcdefg");
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(end, buf + 4);
    // buf[5] is the first byte beyond the size passed in and must still hold the fill.
    EXPECT_EQ(buf[5], 'x');

    end = PRINTF_SNPrintf(buf, 1, "abc");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(end, buf);

    // The cut can fall inside a conversion: "0000ABCD" keeps its first five characters.
    PRINTF_SNPrintf(buf, 6, "%08X", 0xABCDu);
    EXPECT_STREQ(buf, "0000A");
    PRINTF_SNPrintf(buf, 4, "%s!", "long text");
    EXPECT_STREQ(buf, "lon");

    // Without a buffer or a positive size there is no place even for a terminator, so the result
    // is null and not an end pointer.
    EXPECT_EQ(PRINTF_SNPrintf(nullptr, 5, "x"), nullptr);
    EXPECT_EQ(PRINTF_SNPrintf(buf, 0, "x"), nullptr);
    EXPECT_EQ(PRINTF_SNPrintf(buf, -3, "x"), nullptr);
}

TEST(Printf, StaticBufferBelongsToTheCallingThread)
{
    const char* mine = PRINTF_Static("main %d", 1);
    std::string other;
    // The text is copied inside the thread because that thread's buffer cannot be relied on after
    // it ends. The join comes before both comparisons, so the second call has surely happened when
    // mine is checked.
    std::thread([&] { other = PRINTF_Static("other %d", 2); }).join();
    EXPECT_STREQ(mine, "main 1");
    EXPECT_EQ(other, "other 2");

    std::string big(5000, 'a');
    // The static buffer holds 4096 bytes with the terminator, and longer text is cut.
    EXPECT_EQ(std::strlen(PRINTF_Static("%s", big.c_str())), 4095u);
}

// Sizes are those of the whole destination, terminator included. UTIL_CopyStringEx returns the
// number of characters it stored, not the source length: ten characters into size 4 give 3. A null
// source or a size of 0 stores nothing and leaves the old text.
TEST(UtilStrings, CopyAndAppend)
{
    char buf[8];
    UTIL_CopyString(buf, "abcdefghij", sizeof buf);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(UTIL_CopyStringEx(buf, "abc", sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(UTIL_CopyStringEx(buf, "abcdefghij", 4), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(UTIL_CopyStringEx(buf, nullptr, 4), 0u);
    EXPECT_EQ(UTIL_CopyStringEx(buf, "z", 0), 0u);
    EXPECT_STREQ(buf, "abc");

    UTIL_CopyString(buf, "ab", sizeof buf);
    // The third argument limits how many characters are taken from the source, the last is the
    // size of the whole buffer and not the room left.
    UTIL_AppendString(buf, "cdefgh", 2, sizeof buf);
    EXPECT_STREQ(buf, "abcd");
    // Here the buffer sets the limit: four characters are present, so three more fit before the
    // terminator.
    UTIL_AppendString(buf, "efghij", 100, sizeof buf);
    EXPECT_STREQ(buf, "abcdefg");
    UTIL_AppendString(buf, "x", 1, sizeof buf); // no room left
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(UtilStrings, Replace)
{
    char buf[32];
    std::strcpy(buf, "a;b;c");
    // The result has seven characters and a terminator, so 8 is the smallest size that works.
    EXPECT_EQ(UTIL_ReplaceAll(8, buf, ";", "//"), 0);
    EXPECT_STREQ(buf, "a//b//c");

    std::strcpy(buf, "a;b;c");
    // The first replacement alone would still fit into 7 bytes, but the second would not. The text
    // must then come back whole, not half replaced.
    EXPECT_EQ(UTIL_ReplaceAll(7, buf, ";", "//"), -1);
    EXPECT_STREQ(buf, "a;b;c");

    std::strcpy(buf, "x &quot;y&quot;");
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, "&quot;", "\""), 0);
    EXPECT_STREQ(buf, "x \"y\"");

    // The search goes on from the inserted text: "abbb" -> "abb" -> "ab" -> "a"; not from before it.
    std::strcpy(buf, "abbb");
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, "ab", "a"), 0);
    EXPECT_STREQ(buf, "a");
    std::strcpy(buf, "aab");
    // The match at index 1 leaves "ab". The search continues at the inserted b, so the new pair
    // starting at index 0 is not found.
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, "ab", "b"), 0);
    EXPECT_STREQ(buf, "ab");

    std::strcpy(buf, "a;b;c");
    EXPECT_EQ(UTIL_ReplaceFirst(sizeof buf, buf, ";", "--"), 0);
    EXPECT_STREQ(buf, "a--b;c");
    // Finding nothing to replace is a success.
    EXPECT_EQ(UTIL_ReplaceFirst(sizeof buf, buf, "#", "--"), 0);
    EXPECT_STREQ(buf, "a--b;c");

    // Bad arguments and replacements that would never end.
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, "", "x"), -1);
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, nullptr, "x"), -1);
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, nullptr, "a", "x"), -1);
    std::strcpy(buf, "aXa");
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, "a", "a"), 0);
    EXPECT_STREQ(buf, "aXa");
    // The replacement contains the search text, and the search resumes at the inserted text, so it
    // would match again without end. Replacing "a" by "a" is the exception that is accepted as no
    // change.
    EXPECT_EQ(UTIL_ReplaceAll(sizeof buf, buf, "a", "ba"), -1);
    EXPECT_STREQ(buf, "aXa");
}

TEST(UtilStrings, QuoteSpacesFileNameLoad)
{
    char buf[256];
    // 253 characters, two quotes and the terminator fill the 256 bytes exactly; with 254 the call
    // fails and leaves the text alone. UTIL_Quote gets no size, so the caller must provide a
    // buffer that large.
    std::string t(253, 'q');
    std::strcpy(buf, t.c_str());
    EXPECT_EQ(UTIL_Quote(buf), 0);
    EXPECT_EQ(std::strlen(buf), 255u);
    EXPECT_EQ(buf[0], '"');
    EXPECT_EQ(buf[254], '"');
    t.assign(254, 'q');
    std::strcpy(buf, t.c_str());
    EXPECT_EQ(UTIL_Quote(buf), -1);
    EXPECT_EQ(std::string(buf), t);
    EXPECT_EQ(UTIL_Quote(nullptr), -1);

    EXPECT_STREQ(UTIL_GetSpaces(0), "");
    EXPECT_STREQ(UTIL_GetSpaces(-4), "");
    EXPECT_STREQ(UTIL_GetSpaces(3), "   ");
    EXPECT_EQ(std::strlen(UTIL_GetSpaces(10)), 10u);
    EXPECT_EQ(std::strlen(UTIL_GetSpaces(11)), 11u);
    // Longer requests are capped at 1023 blanks, so the result can be shorter than asked for.
    EXPECT_EQ(std::strlen(UTIL_GetSpaces(2000)), 1023u);
    EXPECT_EQ(std::string(UTIL_GetSpaces(40)).find_first_not_of(' '), std::string::npos);

    EXPECT_STREQ(UTIL_GetFileName("src/app/main.c"), "main.c");
    EXPECT_STREQ(UTIL_GetFileName("C:\\src\\x.c"), "x.c");
    // A path without a directory separator gives an empty string, not the name itself.
    EXPECT_STREQ(UTIL_GetFileName("main.c"), "");
    EXPECT_STREQ(UTIL_GetFileName("dir/"), "");
    EXPECT_STREQ(UTIL_GetFileName(nullptr), "");

    const U8 bytes[4] = {0x12, 0x34, 0x56, 0x78};
    // A nonzero second argument reads the first byte as the most significant one.
    EXPECT_EQ(UTIL_LoadU32(bytes, 1), 0x12345678u);
    EXPECT_EQ(UTIL_LoadU32(bytes, 0), 0x78563412u); // little-endian host
}

TEST(UtilNumbers, HexFormatting)
{
    const struct
    {
        U64 value;
        int digits;
    } counts[] = {{0, 1},
                  {15, 1},
                  {16, 2},
                  {255, 2},
                  {256, 3},
                  {0xFFFFFFFF, 8},
                  {0x100000000ULL, 9},
                  {0xFFFFFFFFFFFFFFFFULL, 16}};
    for (const auto& c : counts)
        EXPECT_EQ(UTIL_GetNumHexDigits(c.value), c.digits) << c.value;

    char buf[32];
    EXPECT_STREQ(UTIL_FormatHexN(buf, 0xABC, 1, 0), "0xABC");
    // The last argument sets the digit count, with 0 meaning as many as needed. Short values are
    // filled with zeros, long ones keep their low digits as in "45" below, and counts above 16 are
    // treated as 16.
    EXPECT_STREQ(UTIL_FormatHexN(buf, 0xABC, 0, 8), "00000ABC");
    EXPECT_STREQ(UTIL_FormatHexN(buf, 0x12345, 0, 2), "45");
    EXPECT_STREQ(UTIL_FormatHexN(buf, 1, 0, 40), "0000000000000001");
    EXPECT_STREQ(UTIL_FormatHex(buf, 0xBC614E), "0xBC614E");
    // A null buffer is allowed, and the text is returned all the same.
    EXPECT_STREQ(UTIL_FormatHex(nullptr, 0), "0x0");
    EXPECT_STREQ(UTIL_FormatHex(nullptr, 0xFFFFFFFFFFFFFFFFULL), "0xFFFFFFFFFFFFFFFF");
}

TEST(UtilNumbers, ParseHex)
{
    // Anything before the first hexadecimal digit is skipped, and letters count as digits: in
    // "addr=0x1F;" the run is "add", ended by the r, which gives 0xADD.
    const struct
    {
        const char* text;
        int rc;
        U64 value;
    } cases[] = {
        {"addr=0x1F;", 0, 0xADD}, // the run starts at the first hex digit
        {"= 0x1F;", 0, 0x1F},
        {"E000E000", 0, 0xE000E000}, // peripheral addresses are not clipped
        {"FFFFFFFF", 0, 0xFFFFFFFF},
        {"0x80000000", 0, 0x80000000},
        {"123456789abcdef0", 0, 0x123456789ABCDEF0},
        {"0", 0, 0},
        {"0x", 0, 0},
        {"x12", 0, 0},
        {"1x2", 0, 1},
        {"zz", -1, 0},
        {"", -1, 0},
        {"12345678901234567", -1, 0}, // 17 characters
    };
    for (const auto& c : cases) {
        // A marker value shows that a failed parse leaves the output alone.
        U64 v = 0x5A5A;
        EXPECT_EQ(UTIL_ParseHex(c.text, &v), c.rc) << c.text;
        if (c.rc == 0)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, 0x5A5Au) << c.text;
    }
    // The output pointer is optional, the text is not.
    EXPECT_EQ(UTIL_ParseHex("12", nullptr), 0);
    EXPECT_EQ(UTIL_ParseHex(nullptr, nullptr), -1);
}

// Reading stops at the first character that is no digit, but at least one digit is required, so a
// sign, a leading blank or a bare "0x" fails. Large values keep their low 32 bits: 4294967297 is
// 2^32 + 1 and gives 1.
TEST(UtilNumbers, ParseInt)
{
    const struct
    {
        const char* text;
        int rc;
        I32 value;
    } cases[] = {
        {"007", 0, 7}, {"42abc", 0, 42}, {"0x1F", 0, 31}, {"0XfF", 0, 255}, {"0xFFFFFFFF", 0, -1}, {"4294967297", 0, 1},
        {"0x", -1, 0}, {"0xg", -1, 0},   {"-1", -1, 0},   {" 1", -1, 0},    {"", -1, 0},
    };
    for (const auto& c : cases) {
        I32 v = 99;
        EXPECT_EQ(UTIL_ParseInt(c.text, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.rc == 0 ? c.value : 99) << c.text;
    }
}

TEST(UtilNumbers, TimeSpan)
{
    const struct
    {
        U64 value;
        // ns tells whether value counts nanoseconds or microseconds, unit appends " s", and sep
        // puts blanks between groups of three decimals. So 1500 microseconds become "0.001 500 s".
        int unit, ns, sep;
        const char* text;
    } cases[] = {
        {3723004005006ULL, 1, 1, 1, "1:02:03.004 005 006 s"},
        {61000000ULL, 0, 0, 0, "01:01.000000"},
        {999, 0, 1, 0, "0.000000999"},
        {1500, 1, 0, 1, "0.001 500 s"},
        {3600000000ULL, 0, 0, 0, "1:00:00.000000"},
        {0, 0, 1, 1, "0.000 000 000"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UTIL_FormatTimeSpan(c.value, c.unit, c.ns, c.sep), c.text) << c.value;

    const struct
    {
        U64 ns;
        int width;
    } widths[] = {{0, 13},
                  {60000000000ULL, 13},
                  {60000000001ULL, 16},
                  {3600000000001ULL, 18},
                  {36000000000001ULL, 20},
                  {360000000000001ULL, 21},
                  {3600000000000001ULL, 22}};
    // Widths are in characters; 13 is the length of "0.000 000 000". The step comes just after a
    // full minute: 60000000000 still gives 13, one nanosecond more gives 16.
    for (const auto& w : widths)
        EXPECT_EQ(UTIL_GetTimeTextWidth(w.ns), w.width) << w.ns;
}
