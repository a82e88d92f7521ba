/*
 * Checks the text, address-range and data-block helpers of TextUtil, mostly by running small
 * tables of inputs with worked-out results through one function at a time. Range lists are turned
 * into text before they are compared, so a failure shows the ranges themselves. Text converted for
 * C interfaces lives in a ring of sixteen slots per thread, and HashText draws on the same ring,
 * so the tests of both count conversions. The source-text test at the end installs a fake document
 * provider through the host interface and has to remove it again, because that registration
 * outlives the test.
 */
#include "foundation/hostif.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using namespace TextUtil;

namespace {

// Each pair is a start address and a byte count, not an end address. The order is kept, so
// unsorted lists can be written as they are.
QAddrRanges R(std::initializer_list<std::pair<U32, U32>> list)
{
    QAddrRanges r;
    for (const auto& p : list)
        r.append(CAddrRange(p.first, p.second));
    return r;
}

// Writes each range in hexadecimal without a prefix, so {0x100, 0x20} becomes "{100,20}". The
// longest form, "{FFFFFFFF,FFFFFFFF}", has 19 characters and fits the buffer.
std::string Str(const QAddrRanges& r)
{
    std::string s;
    char buf[48];
    for (const CAddrRange& a : r) {
        std::snprintf(buf, sizeof buf, "{%X,%X}", a.Addr, a.NumBytes);
        s += buf;
    }
    return s;
}

// The byte count is taken from the data, so blocks built here are consistent; the test with short
// data calls the constructor itself. The last argument, the state bytes, stays empty.
CMemBlock Block(U32 addr, std::initializer_list<U8> bytes)
{
    QByteArray data;
    for (U8 b : bytes)
        data.append((char)b);
    return CMemBlock(addr, (U32)data.size(), data, QByteArray());
}

} // namespace

TEST(AddrRangeLists, Merge)
{
    // The gap is the largest number of missing bytes that is still bridged. A range ending at
    // 0x110 and one starting at 0x114 lie 4 bytes apart and join with gap 4; a start at 0x115 is
    // one byte too far. The ranges at the top end at 2^32, which 32-bit arithmetic would turn into
    // 0.
    struct
    {
        QAddrRanges in;
        U32 gap;
        QAddrRanges out;
    } cases[] = {
        {R({}), 0, R({})},
        {R({{0x100, 0x10}, {0x110, 0x10}}), 0, R({{0x100, 0x20}})},          // adjacent
        {R({{0x100, 0x10}, {0x114, 4}}), 4, R({{0x100, 0x18}})},             // within the gap
        {R({{0x100, 0x10}, {0x115, 4}}), 4, R({{0x100, 0x10}, {0x115, 4}})}, // just beyond it
        {R({{0x200, 0x10}, {0x100, 0x10}}), 0, R({{0x100, 0x10}, {0x200, 0x10}})},
        {R({{0x100, 0x100}, {0x120, 0x10}}), 0, R({{0x100, 0x100}})}, // contained
        {R({{0xFFFFFF00, 0x100}, {0xFFFFFFF0, 0x10}}), 0, R({{0xFFFFFF00, 0x100}})},
        {R({{0xFFFFFFF0, 0x10}, {0x10, 0x10}}), 0xFFFFFFFF, R({{0x10, 0xFFFFFFF0}})}, // gap past 2^32
    };
    for (auto& c : cases) {
        // MergeRanges changes the list in place, so a copy is merged and the input stays available
        // for the failure message.
        QAddrRanges r = c.in;
        MergeRanges(r, c.gap);
        EXPECT_EQ(Str(r), Str(c.out)) << Str(c.in) << " gap " << c.gap;
    }
}

TEST(AddrRangeLists, MergeOfWholeAddressSpaceStaysNonEmpty)
{
    QAddrRanges r = R({{0, 0x80000000}, {0x80000000, 0x80000000}});
    MergeRanges(r, 0);
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].Addr, 0u);
    // The true size, 0x100000000, does not fit into 32 bits and would wrap to 0, which reads as an
    // empty range. The count is held at the largest value instead, one byte short.
    EXPECT_EQ(r[0].NumBytes, 0xFFFFFFFFu);
}

TEST(AddrRangeLists, Subtract)
{
    // The first list is sorted and merged before anything is cut out. 0x1000 to 0x1100 and 0x1050
    // to 0x1150 become one range up to 0x1150; removing 0x1080 to 0x1090 leaves 0x80 bytes in
    // front and 0xC0 behind. The sorting and merging happen even when the second list is empty.
    struct
    {
        QAddrRanges a, b, out;
    } cases[] = {
        {R({{0x1000, 0x100}}), R({{0x1040, 0x20}}), R({{0x1000, 0x40}, {0x1060, 0xA0}})},
        {R({{0x1000, 0x100}}), R({}), R({{0x1000, 0x100}})},
        {R({{0x1000, 0x100}}), R({{0, 0x2000}}), R({})},
        {R({}), R({{0, 0x2000}}), R({})},
        {R({{0x1000, 0x10}, {0x1010, 0x10}}), R({}), R({{0x1000, 0x20}})}, // touching ranges stay one
        {R({{0x2000, 0x10}, {0x1000, 0x10}}), R({}), R({{0x1000, 0x10}, {0x2000, 0x10}})},
        {R({{0x1000, 0x100}}), R({{0x1000, 0x10}, {0x10F0, 0x10}}), R({{0x1010, 0xE0}})},
        {R({{0x1000, 0x100}, {0x1050, 0x100}}), R({{0x1080, 0x10}}), R({{0x1000, 0x80}, {0x1090, 0xC0}})},
        // Starting together with a range of the second list leaves an empty range at the end.
        {R({{0x1000, 0x10}}), R({{0x1000, 0x100}}), R({{0x1000, 0}})},
        {R({{0xFFFFFF00, 0x100}}), R({{0xFFFFFF80, 0x10}}), R({{0xFFFFFF00, 0x80}, {0xFFFFFF90, 0x70}})},
    };
    for (auto& c : cases)
        EXPECT_EQ(Str(SubtractRanges(c.a, c.b)), Str(c.out)) << Str(c.a) << " - " << Str(c.b);
}

TEST(AddrRangeLists, ToArrayGivesStartEndPairs)
{
    // Returns the number of pairs, not of array elements: two ranges fill four values, each a
    // start followed by the first address after the range. The caller owns the array and releases
    // it with std::free.
    U32* pairs = nullptr;
    EXPECT_EQ(RangesToArray(R({{0x100, 0x10}, {0xFFFFFF00, 0x100}}), &pairs), 2);
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs[0], 0x100u);
    EXPECT_EQ(pairs[1], 0x110u);
    EXPECT_EQ(pairs[2], 0xFFFFFF00u);
    EXPECT_EQ(pairs[3], 0u); // end at 2^32 keeps its low 32 bits
    std::free(pairs);

    pairs = nullptr;
    // An empty list still yields an allocated array, so the caller has to free it in this case
    // too.
    EXPECT_EQ(RangesToArray(QAddrRanges(), &pairs), 0);
    EXPECT_NE(pairs, nullptr);
    std::free(pairs);
}

TEST(DataBlocks, MergeJoinsOverlappingAndAdjacentBlocks)
{
    // The block at 0x102 comes first in the list, yet its bytes replace 3 and 4 of the lower
    // block. The blocks are put in order of address, and the one with the higher address wins
    // where they overlap.
    QMemBlocks overlap = {Block(0x102, {9, 9}), Block(0x100, {1, 2, 3, 4})};
    MergeDataBlocks(overlap);
    ASSERT_EQ(overlap.size(), 1);
    EXPECT_EQ(overlap[0].Addr, 0x100u);
    EXPECT_EQ(overlap[0].NumBytes, 4u);
    EXPECT_EQ(overlap[0].Data, QByteArray("\x01\x02\x09\x09", 4));
    EXPECT_TRUE(overlap[0].State.isEmpty());

    QMemBlocks adjacent = {Block(0x100, {1, 2}), Block(0x102, {3, 4})};
    MergeDataBlocks(adjacent);
    ASSERT_EQ(adjacent.size(), 1);
    EXPECT_EQ(adjacent[0].Data, QByteArray("\x01\x02\x03\x04", 4));

    QMemBlocks apart = {Block(0x200, {5}), Block(0x100, {1})};
    MergeDataBlocks(apart);
    // Blocks with a hole between them are not joined, but they still come back sorted by address.
    ASSERT_EQ(apart.size(), 2);
    EXPECT_EQ(apart[0].Addr, 0x100u);
    EXPECT_EQ(apart[1].Addr, 0x200u);

    QMemBlocks none;
    MergeDataBlocks(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(DataBlocks, MergeKeepsRunAddressOffsetOfFirstBlock)
{
    // The two blocks touch in Addr but not in RunAddr. They are joined all the same, and the
    // result takes the run address of the block with the lowest Addr, even though that block is
    // last in the list.
    CMemBlock a = Block(0x08000000, {1, 2});
    a.RunAddr = 0x20000000;
    CMemBlock b = Block(0x08000002, {3});
    b.RunAddr = 0x08000002;
    QMemBlocks blocks = {b, a};
    MergeDataBlocks(blocks);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].RunAddr, 0x20000000u);
    EXPECT_EQ(blocks[0].NumBytes, 3u);
}

TEST(DataBlocks, ShortDataLeavesZeroFill)
{
    // A block whose data is shorter than its byte count must not be read beyond its data.
    QMemBlocks blocks = {CMemBlock(0x100, 4, QByteArray("\x05", 1), QByteArray())};
    MergeDataBlocks(blocks);
    ASSERT_EQ(blocks.size(), 1);
    // The block claims 4 bytes and brings one, so the other three come out as zeros.
    EXPECT_EQ(blocks[0].Data, QByteArray("\x05\x00\x00\x00", 4));
}

TEST(TextQuoting, QuoteUnquoteAndParenthesize)
{
    // A quote already at either end counts as part of the quoting and is not doubled, so a text
    // quoted on one side only is completed. QuoteIfNeeded leaves the empty text and "ab" alone,
    // while Quote turns the empty text into a pair of quotes.
    struct
    {
        const char* in;
        const char* quote;
        const char* ifNeeded;
        const char* unquote;
    } cases[] = {
        {"a b", "\"a b\"", "\"a b\"", "a b"},
        {"\"a b\"", "\"a b\"", "\"a b\"", "a b"},
        {"", "\"\"", "", ""},
        {"ab", "\"ab\"", "ab", "ab"},
        {"\"", "\"\"", "\"", ""},
        {"\"a b", "\"a b\"", "\"a b\"", "a b"},
        {"a b\"", "\"a b\"", "\"a b\"", "a b"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromLatin1(c.in);
        EXPECT_EQ(Quote(in), QString::fromLatin1(c.quote)) << c.in;
        EXPECT_EQ(QuoteIfNeeded(in), QString::fromLatin1(c.ifNeeded)) << c.in;
        EXPECT_EQ(Unquote(in), QString::fromLatin1(c.unquote)) << c.in;
    }
    EXPECT_EQ(Parenthesize(QStringLiteral("x")), QStringLiteral("(x)"));
    // Empty text gets no parentheses, so a caller can append the result without checking for empty
    // input.
    EXPECT_EQ(Parenthesize(QString()), QString());
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, inner quotes doubled.
TEST(TextQuoting, CsvFields)
{
    // In the last row the text already has quotes at both ends. Quoting as needed treats them as
    // content, doubles them and adds an outer pair; with the flag set the text counts as quoted
    // already and stays as it is.
    struct
    {
        const char* in;
        const char* asNeeded;
        const char* always;
    } cases[] = {
        {"r0, r1", "\"r0, r1\"", "\"r0, r1\""},
        {"printf(\"a,b\");", "\"printf(\"\"a,b\"\");\"", "\"printf(\"\"a,b\"\");\""},
        {"foo(int, char const*)", "\"foo(int, char const*)\"", "\"foo(int, char const*)\""},
        {"a\nb", "\"a\nb\"", "\"a\nb\""},
        {"a\rb", "\"a\rb\"", "\"a\rb\""},
        {"main", "main", "\"main\""},
        {"", "", "\"\""},
        {"\"x\"", "\"\"\"x\"\"\"", "\"x\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvField(QString::fromLatin1(c.in), false), QString::fromLatin1(c.asNeeded)) << c.in;
        EXPECT_EQ(CsvField(QString::fromLatin1(c.in), true), QString::fromLatin1(c.always)) << c.in;
    }
}

TEST(AsciiRing, RingOfSixteenPerThread)
{
    // The flag decides what a null string becomes: a null pointer when true, an empty C string
    // when false.
    EXPECT_EQ(ToAscii(QString(), true), nullptr);
    EXPECT_EQ(ToAscii(QString(), false)[0], '\0');
    EXPECT_STREQ(ToAscii(QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC")), "a\xE9?"); // Latin-1, "?" above U+00FF

    // Fifteen further conversions fill the rest of the ring, so the next one has to come round to
    // this slot. Only the distance between calls counts; it does not matter which slot the test
    // starts on.
    const char* first = ToAscii(QStringLiteral("first"));
    const char* kept[15];
    for (int i = 0; i < 15; ++i)
        kept[i] = ToAscii(QString::number(i));
    EXPECT_STREQ(first, "first"); // still valid after 15 further conversions
    const char* seventeenth = ToAscii(QStringLiteral("again"));
    EXPECT_EQ(seventeenth, first); // the 17th conversion reuses the slot of the 1st
    // Only the oldest slot has been reused. This is the next oldest, which one more conversion
    // would overwrite.
    EXPECT_STREQ(kept[0], "0");
}

TEST(AsciiRing, ThreadsDoNotOverwriteEachOther)
{
    // The other thread makes 100 conversions, enough to go round a shared ring of 16 several
    // times. The text survives only because each thread has its own.
    const char* mine = ToAscii(QStringLiteral("gui thread text"));
    std::thread other([] {
        for (int i = 0; i < 100; ++i)
            ToAscii(QStringLiteral("device thread text %1").arg(i));
    });
    other.join();
    EXPECT_STREQ(mine, "gui thread text");
}

TEST(TextConversions, DecodeTextHonoursByteOrderMarks)
{
    // Without a byte order mark the bytes are read as UTF-8. The calls below with an explicit
    // length need it, because their texts contain zero bytes that would end a C string.
    EXPECT_EQ(DecodeText(QByteArray("caf\xC3\xA9")), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBFok")), QStringLiteral("ok"));
    EXPECT_EQ(DecodeText(QByteArray("\xFF\xFEo\0k\0", 6)), QStringLiteral("ok"));
    EXPECT_EQ(DecodeText(QByteArray("\xFE\xFF\0o\0k", 6)), QStringLiteral("ok"));
    // FF FE 00 00 marks little-endian UTF-32, but its first two bytes are also the UTF-16 mark.
    // The longer mark therefore has to be tested first, or the text would begin with a null
    // character.
    EXPECT_EQ(DecodeText(QByteArray("\xFF\xFE\0\0o\0\0\0", 8)), QStringLiteral("o"));
}

TEST(TextConversions, Filters)
{
    // The literal is split before the c because a hexadecimal escape takes all hex digits that
    // follow, and \xACc would be read as one oversized character.
    const QString mixed = QString::fromUtf8("a\tb\x01\x7F\r\n\xC3\xA9\xE2\x82\xAC"
                                            "c");
    // Tab, carriage return and line feed stay, the control codes 0x01 and 0x7F go, and so does the
    // accented letter.
    EXPECT_EQ(RemoveControlChars(mixed), QStringLiteral("a\tb\r\n?c")); // U+20AC became "?" first
    // The opposite choice: control codes stay, and characters above 0x7F are dropped without a "?"
    // in their place.
    EXPECT_EQ(ToPlainAscii(mixed), QString::fromUtf8("a\tb\x01\x7F\r\nc"));

    // An identifier here is any non-empty run of letters, digits and underscores, so "1abc"
    // passes. A symbol expression may also contain member access and closed index brackets, and
    // blanks around it but not operators with blanks inside it.
    struct
    {
        const char* text;
        bool ident;
        bool symbol;
    } cases[] = {
        {"foo_1", true, true},
        {"1abc", true, true},
        {"", false, false},
        {"a b", false, false},
        {"p->next[i].val", false, true},
        {"a + b", false, false},
        {"a[i", false, false},
        {"s.a", false, true},
        {" x ", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIdentifierText(QString::fromLatin1(c.text)), c.ident) << c.text;
        EXPECT_EQ(IsSymbolExpression(QString::fromLatin1(c.text)), c.symbol) << c.text;
    }
}

TEST(TextBounds, FirstWord)
{
    EXPECT_EQ(GetFirstWord(QStringLiteral("  set x")), QStringLiteral("set"));
    EXPECT_EQ(GetFirstWord(QStringLiteral("   ")), QString());
    EXPECT_EQ(GetFirstWord(QString()), QString());
    EXPECT_EQ(GetFirstWord(QStringLiteral("\ta\tb c")), QStringLiteral("a\tb")); // only a blank ends it
}

TEST(TextBounds, WordAndExpression)
{
    // A position just behind a word still belongs to that word, so 3 in "foo bar" finds "foo".
    // Between two blanks the result is empty, as it is outside the text: 10 is returned as it
    // stands and -3 becomes 0. The # counts as part of a word.
    struct
    {
        const char* text;
        int pos;
        int start, len;
    } words[] = {
        {"foo bar", 3, 0, 3}, {"foo bar", 4, 4, 3}, {"#define", 2, 0, 7}, {"foo bar", 0, 0, 3},
        {"foo", 10, 10, 0},   {"foo", -3, 0, 0},    {"a  b", 2, 2, 0},
    };
    for (const auto& c : words) {
        // Values no case expects, so an output that was never written would be noticed.
        int start = 99, len = 99;
        GetWordBounds(QString::fromLatin1(c.text), c.pos, &start, &len);
        EXPECT_EQ(start, c.start) << c.text << " @" << c.pos;
        EXPECT_EQ(len, c.len) << c.text << " @" << c.pos;
    }
    // The expression is extended to the left over ., ->, :: and index brackets but ends with the
    // word at the position. In "s.a->b.c" position 5 is the b, so ".c" is left out.
    struct
    {
        const char* text;
        int pos;
        const char* expr;
    } exprs[] = {
        {"s.a->b.c", 5, "s.a->b"},
        {"x = arr[i].y;", 11, "arr[i].y"},
        {"ns::f(", 4, "ns::f"},
    };
    for (const auto& c : exprs) {
        const QString text = QString::fromLatin1(c.text);
        int start = 99, len = 99;
        GetExprBounds(text, c.pos, &start, &len);
        EXPECT_EQ(text.mid(start, len), QString::fromLatin1(c.expr)) << c.text << " @" << c.pos;
    }
}

TEST(TextBounds, IncludePath)
{
    const QString text = QStringLiteral("int a;\n#include \"dir/file.h\"\n#include <stdio.h>\n");
    const int quoted = (int)text.indexOf(u"dir");
    const int angled = (int)text.indexOf(u"stdio");
    // The position only has to be on the line of the include: 8 lies within the word include
    // itself, and the path is found all the same. Start and length leave out the quotes or angle
    // brackets, and -1 with length 0 means that there is no path.
    struct
    {
        int pos;
        int start, len;
    } cases[] = {
        {8, quoted, 10},
        {quoted + 3, quoted, 10},
        {angled - 5, angled, 7},
        {-1, -1, 0},
    };
    for (const auto& c : cases) {
        int start = 99, len = 99;
        GetIncludePathBounds(text, c.pos, &start, &len);
        EXPECT_EQ(start, c.start) << c.pos;
        EXPECT_EQ(len, c.len) << c.pos;
    }
    int start = 99, len = 99;
    GetIncludePathBounds(QStringLiteral("no path here"), 3, &start, &len);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(len, 0);
    GetIncludePathBounds(QString(), 0, &start, &len);
    EXPECT_EQ(start, -1);
    GetIncludePathBounds(QStringLiteral("x \"a\""), 500, &start, &len); // beyond the end: last line
    EXPECT_EQ(start, 3);
    EXPECT_EQ(len, 1);
}

TEST(TextBounds, IndexOfAnyAndBraces)
{
    EXPECT_EQ(IndexOfAny(QStringLiteral("abc;d,e"), QStringLiteral(",;"), 0), 3);
    EXPECT_EQ(IndexOfAny(QStringLiteral("abc;d,e"), QStringLiteral(",;"), 4), 5);
    EXPECT_EQ(IndexOfAny(QStringLiteral("abc"), QStringLiteral("X"), 0), -1);
    EXPECT_EQ(IndexOfAny(QStringLiteral("abc"), QStringLiteral("a"), 9), -1);

    // The position is already inside a block, so the search counts from one open brace. From 1 the
    // inner pair at 4 and 8 is passed over and the brace at 12 is found; from 13 no closing brace
    // is left.
    const QString code = QStringLiteral("{ a { b } c } d");
    EXPECT_EQ(FindMatchingBrace(code, 1), 12);
    EXPECT_EQ(FindMatchingBrace(code, 5), 8);
    EXPECT_EQ(FindMatchingBrace(code, 13), -1);
    EXPECT_EQ(FindMatchingBrace(code, -1), -1);
    EXPECT_EQ(FindMatchingBrace(code, 100), -1);
}

TEST(TextBounds, ColumnsAndTabs)
{
    // Columns count from 0 with tabs at their full width. A column inside a tab gives the index
    // behind it: with tabs of 4, column 2 of "\tx" gives 1. A column past the end gives the length
    // of the line.
    struct
    {
        const char* line;
        int column, tab, index;
    } cases[] = {
        {"\tx", 2, 4, 1}, {"\tx", 5, 4, 2}, {"abc", 2, 4, 2},  {"abc", 10, 4, 3},
        {"abc", 0, 4, 0}, {"", 3, 4, 0},    {"a\tb", 3, 8, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetIndexOfColumn(QString::fromLatin1(c.line), c.column, c.tab), c.index)
            << c.line << " col " << c.column;
    // Each tab becomes a fixed number of blanks and is not aligned to the next tab stop, which
    // would need only one blank after "a". GetIndexOfColumn and this function must therefore not
    // be mixed for column sums.
    EXPECT_EQ(ExpandTabs(QStringLiteral("a\tb\t"), 2), QStringLiteral("a  b  "));
    EXPECT_EQ(ExpandTabs(QStringLiteral("a\tb"), 0), QStringLiteral("ab"));
    // The width of a tab is cut off at 1023 blanks, however large the request.
    EXPECT_EQ(ExpandTabs(QStringLiteral("\t"), 5000).size(), 1023);
}

TEST(TextLineEnds, Detect)
{
    // 0 stands for CR LF, 1 for LF, 2 for CR and 3 for a mixture. 2 is also the answer when no
    // line feed counts, as for an empty text or one whose only line feed is its first character.
    struct
    {
        const char* text;
        int format;
    } cases[] = {
        {"a\r\nb\r\nc\r\n", 0}, {"a\nb\nc\n", 1}, {"a\nb\r\nc\n", 3}, {"a\rb\rc", 2}, {"\nabc", 2}, {"", 2}, {"a\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectLineEndings(QString::fromLatin1(c.text)), c.format) << c.text;
    // Only the first ten line feeds count.
    EXPECT_EQ(DetectLineEndings(QString::fromLatin1("x\n").repeated(10) + QStringLiteral("y\r\n")), 1);
    // With nine plain line feeds before it, the CR LF is the tenth and still counts, so the text
    // is mixed.
    EXPECT_EQ(DetectLineEndings(QString::fromLatin1("x\n").repeated(9) + QStringLiteral("y\r\n")), 3);
}

TEST(TextLineEnds, Convert)
{
    // Takes the same format numbers as DetectLineEndings gives; 3, the mixture, leaves the text
    // unchanged.
    const QString mixed = QStringLiteral("a\r\nb\nc\rd");
    EXPECT_EQ(ConvertLineEndings(mixed, 0), QStringLiteral("a\r\nb\r\nc\r\nd"));
    EXPECT_EQ(ConvertLineEndings(mixed, 1), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(ConvertLineEndings(mixed, 2), QStringLiteral("a\rb\rc\rd"));
    EXPECT_EQ(ConvertLineEndings(mixed, 3), mixed);
    // A CR directly before an LF is one line end, so these four characters make three: CR, CR LF
    // and LF.
    EXPECT_EQ(ConvertLineEndings(QStringLiteral("\r\r\n\n"), 0), QStringLiteral("\r\n\r\n\r\n"));

    // The leading -1 acts as a line feed before the text, so each line starts one behind its
    // entry: 0, 2 and 4 here. An empty text gives no entries at all, so callers must not assume a
    // first one.
    QList<int> expected = {-1, 1, 3};
    EXPECT_EQ(GetNewlinePositions(QStringLiteral("a\nb\n")), expected);
    EXPECT_TRUE(GetNewlinePositions(QString()).isEmpty());
    EXPECT_EQ(GetNewlinePositions(QStringLiteral("abc")), QList<int>{-1});
}

TEST(TextEditing, RemoveEnclosed)
{
    // The first character of delims opens and the second closes. Nested pairs go together with the
    // outer one, and an opening character without its partner stays in the text.
    struct
    {
        const char* text;
        const char* delims;
        const char* out;
    } cases[] = {
        {"a[1]b[2]", "[]", "ab"}, {"a[b[c]]d", "[]", "acd"}, {"a[b", "[]", "a[b"}, {"f(x) + (y)", "()", "f + "},
        {"", "[]", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveEnclosed(QString::fromLatin1(c.text), QString::fromLatin1(c.delims)),
                  QString::fromLatin1(c.out))
            << c.text;
}

TEST(TextEditing, WordsAndWrapping)
{
    EXPECT_EQ(SplitWords(QStringLiteral("  a \t b\n\nc  ")), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(SplitWords(QStringLiteral("   ")).isEmpty());

    QStringList words;
    for (int i = 0; i < 30; ++i)
        words.append(QStringLiteral("abcde"));
    // Seven words of five letters and six blanks make 41 characters; an eighth would make 47 and
    // goes to the next line. Four such lines use 28 of the 30 words and leave two for the fifth.
    const QStringList lines = WrapText(words.join(u' '));
    ASSERT_EQ(lines.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].size(), 41) << i;
    EXPECT_EQ(lines[4], QStringLiteral("abcde abcde"));

    EXPECT_EQ(WrapText(QString()), QStringList{QString()});
    const QString longWord(60, u'x');
    // A word longer than a line is not broken; it gets a line of its own.
    EXPECT_EQ(WrapText(QStringLiteral("a ") + longWord + QStringLiteral(" b")), (QStringList{"a", longWord, "b"}));
}

TEST(TextEditing, SortCaseInsensitiveReversesEqualKeys)
{
    // "A" and "a" are equal without case and come out in the opposite of their input order. The
    // order of equal entries is therefore fixed, but it is not that of a stable sort.
    QStringList list = {"b", "A", "a"};
    SortCaseInsensitive(list);
    EXPECT_EQ(list, (QStringList{"a", "A", "b"}));
    QStringList list2 = {"X", "c", "x", "B"};
    SortCaseInsensitive(list2);
    EXPECT_EQ(list2, (QStringList{"B", "c", "x", "X"}));
}

TEST(TextEditing, LineLists)
{
    QStringList lines = {"  keep me", "  // marker 1 ", "drop here", "also keep"};
    // The pattern is anchored at the start and still matches the indented marker line, so blanks
    // are stripped before matching. Lines that are kept retain their blanks.
    RemoveMatchingLines(lines, {"^// marker", "^drop"});
    EXPECT_EQ(lines, (QStringList{"  keep me", "also keep"}));

    // The indent of two blanks replaces the old one, so "  y  " does not move further right and
    // loses its trailing blanks. An empty line stays empty, while one made of blanks becomes just
    // the indent.
    QStringList indent = {"x", "", "  y  ", "   "};
    EXPECT_EQ(IndentLines(indent), 4);
    EXPECT_EQ(indent, (QStringList{"  x", "", "  y", "  "}));

    QStringList body = {"b"};
    PrependLines(body, {"a1", "a2"});
    EXPECT_EQ(body, (QStringList{"a1", "a2", "b"}));
}

TEST(TextEditing, IncrementAllValuesDetachesFirst)
{
    QHash<int, I32> map = {{1, 0}, {2, 5}};
    // QHash shares its data between copies until one is changed. This copy has to keep its 5,
    // which shows that the increment did not write into shared data.
    const QHash<int, I32> shared = map;
    IncrementAllValues(map);
    EXPECT_EQ(map.value(1), 1);
    EXPECT_EQ(map.value(2), 6);
    EXPECT_EQ(shared.value(2), 5);
}

TEST(TextEditing, ToU32List)
{
    // Texts are read as decimal, so "17" works and "0x10" gives 0. Negative and invalid values
    // give 0 as well, and the list keeps its length, so positions still match.
    const QList<QVariant> values = {QVariant(5),
                                    QVariant(QStringLiteral("0x10")),
                                    QVariant(4294967295.0),
                                    QVariant(QStringLiteral("17")),
                                    QVariant(-1.0),
                                    QVariant()};
    EXPECT_EQ(ToU32List(values), (QList<U32>{5, 0, 0xFFFFFFFFu, 17, 0, 0}));
}

TEST(TextHashes, Djb2OverSignedBytes)
{
    // Start with 5381, then multiply by 33 and add each character: 177670 after a, 5863208 after
    // b, 193485963 after c. A null QString hashes like empty text, but a null C string gives 0.
    EXPECT_EQ(HashText(QStringLiteral("abc")), 193485963u);
    EXPECT_EQ(HashText(QString()), 5381u);
    EXPECT_EQ(HashCString("abc"), 193485963u);
    EXPECT_EQ(HashCString(""), 5381u);
    EXPECT_EQ(HashCString(nullptr), 0u);
    // A byte from 0x80 up is taken as negative.
    EXPECT_EQ(HashCString("\xE9"), 5381u * 33u + (U32)(0xE9 - 256));
    // HashText works on the Latin-1 bytes, so the accented letter counts as the one byte 0xE9,
    // which adds -23, and not as its two UTF-8 bytes.
    EXPECT_EQ(HashText(QString::fromUtf8("\xC3\xA9")), HashCString("\xE9"));
}

TEST(TextHashes, HashTextUsesOneRingSlot)
{
    // This conversion and the fifteen hashes fill the sixteen slots exactly. An empty text takes
    // none, and the following hash then overwrites this slot. Code that holds on to a ToAscii
    // pointer has to count HashText calls as well.
    const char* before = ToAscii(QStringLiteral("before"));
    for (int i = 0; i < 15; ++i)
        HashText(QStringLiteral("t"));
    EXPECT_STREQ(before, "before");
    HashText(QString()); // no slot
    EXPECT_STREQ(before, "before");
    HashText(QStringLiteral("t"));
    EXPECT_STRNE(before, "before");
}

TEST(LetterFrequencies, TableIsCompleteAndShared)
{
    const QHash<char, float>& f = GetLetterFrequencies();
    EXPECT_EQ(f.size(), 26);
    EXPECT_FLOAT_EQ(f.value('e'), 12.702f);
    EXPECT_FLOAT_EQ(f.value('z'), 0.074f);
    // The same object is returned each time, so callers may keep the reference.
    EXPECT_EQ(&f, &GetLetterFrequencies());
    float sum = 0;
    for (float v : f)
        sum += v;
    // The values are percentages; the tolerance allows for their rounding to three decimals.
    EXPECT_NEAR(sum, 100.0f, 0.1f);
}

namespace {

class FakeDocuments : public ISourceDocuments
{
public:
    // Knows a single open document and finds it without regard to case. For another path the
    // result stays as constructed, which the test expects to count as not open.
    HOST_SRC_DOCUMENT GetFile(const QString& path) override
    {
        HOST_SRC_DOCUMENT doc;
        if (path.compare(QStringLiteral("main.c"), Qt::CaseInsensitive) == 0) {
            doc.Text = QStringLiteral("int main()\n{\n  return 0;\n}\n");
            // Four line feeds make five lines, because the empty piece after the last one counts
            // too.
            doc.NumLines = 5;
            doc.IsOpen = true;
        }
        return doc;
    }
};

// Offers just the two getters that GetSourceText needs, so the test can do without a real source
// location.
struct FakeLoc
{
    QString path;
    int offset;
    QString GetFilePath() const { return path; }
    int GetTextOffset() const { return offset; }
};

} // namespace

TEST(SourceText, SliceOfOpenDocument)
{
    FakeDocuments docs;
    // The provider is a local object, so it has to be withdrawn before the test returns, as is
    // done below. The checks in between use EXPECT and not ASSERT, so a failure cannot skip that
    // step.
    HOST_SetSourceDocuments(&docs);
    // Offsets count from 0 and the end is exclusive: 11 to 12 is the single brace after the 11
    // characters of the first line. A start of -1 means the beginning, an end of -1 the end of the
    // text, and an end before the start gives nothing.
    struct
    {
        const char* path;
        int a, b;
        const char* out;
    } cases[] = {
        {"main.c", 0, 3, "int"},
        {"MAIN.C", 11, 12, "{"},
        {"main.c", -1, 3, "int"},           // line beyond the file: from the start
        {"main.c", 22, -1, "0;\n}\n"},      // to the end
        {"main.c", 19, 1000, "rn 0;\n}\n"}, // clipped
        {"main.c", 5, 2, ""},
        {"other.c", 0, 3, ""}, // no open document
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSourceTextAt(QString::fromLatin1(c.path), c.a, c.b), QString::fromLatin1(c.out))
            << c.path << " " << c.a << ".." << c.b;
    EXPECT_EQ(GetSourceText(FakeLoc{QStringLiteral("main.c"), 13}, FakeLoc{QStringLiteral("main.c"), 22}),
              QStringLiteral("  return "));
    HOST_SetSourceDocuments(nullptr);
    // With no provider installed, the same request that succeeded above gives empty text.
    EXPECT_EQ(GetSourceTextAt(QStringLiteral("main.c"), 0, 3), QString());
}
