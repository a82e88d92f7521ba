// The hex dump's arithmetic: bytes per line by width, item texts of every size and state in both byte
// orders, and the round trip between addresses and character cells.
#include "gui/memory/memlayout.h"

#include "foundation/valuetypes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A buffer at addr holding the bytes, every byte valid unless a state is given.
CMemBuffer MakeBuffer(U32 addr, std::initializer_list<U8> bytes, std::initializer_list<U8> states = {})
{
    CMemBuffer b;
    b.Addr = addr;
    b.Resize(U32(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), b.pData);
    std::fill(b.pStatus, b.pStatus + b.NumBytes, U8(0));
    std::copy(states.begin(), states.end(), b.pStatus);
    return b;
}

MEMVIEW_GEOM Geom(U32 start, U32 bpl, U32 n, bool big)
{
    MEMVIEW_GEOM g;
    g.BufStart = start;
    g.Bpl = bpl;
    g.ItemSize = n;
    g.BigEndian = big;
    return g;
}

} // namespace

TEST(MemLayout, BytesPerLineFollowTheWidth)
{
    struct CASE
    {
        U32 Chars, ItemSize, Bpl;
    } const cases[] = {
        {80, 1, 16}, {80, 2, 16}, {80, 4, 16},  {60, 1, 8},   {24, 1, 0}, {25, 1, 2},
        {0, 1, 0},   {80, 0, 0},  {200, 1, 32}, {200, 4, 32}, {30, 4, 4}, {0x10000 + 80, 1, 16}, // 16-bit division
    };
    for (const CASE& c : cases)
        EXPECT_EQ(MEMVIEW_GetBytesPerLine(c.Chars, c.ItemSize), c.Bpl) << c.Chars << " chars, items of " << c.ItemSize;
}

TEST(MemLayout, ItemAreaAndTextColumn)
{
    EXPECT_EQ(MEMVIEW_GetItemAreaWidth(16, 1), 16 + 32 - 1 + 1);
    EXPECT_EQ(MEMVIEW_GetItemAreaWidth(16, 4), 4 + 32 - 1 + 1);
    EXPECT_EQ(MEMVIEW_GetItemAreaWidth(4, 1), 4 + 8 - 1);
    EXPECT_EQ(MEMVIEW_GetItemAreaWidth(16, 0), 0);
    // The text column follows the item area, its trailing blank and one more.
    const CMemBuffer b = MakeBuffer(0x100, {'T', 'a', 'v', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (U32 n : {1u, 2u, 4u}) {
        const MEMVIEW_GEOM g = Geom(0x100, 16, n, false);
        const QString line = MEMVIEW_FormatLine(g, b, 0x100);
        EXPECT_EQ(line.indexOf(QStringLiteral("Tav")), MEMVIEW_GetTextColumnStart(g)) << line.toStdString();
    }
}

TEST(MemLayout, LineTextsInBothByteOrders)
{
    const CMemBuffer b =
        MakeBuffer(0x20000000, {0x34, 0x12, 0x78, 0x56, 'A', 'B', 0x7F, 0xAD, 9, 10, 11, 12, 13, 14, 15, 16});
    struct CASE
    {
        U32 ItemSize;
        bool Big;
        const char* Line;
    } const cases[] = {
        {1, false, "20000000  34 12 78 56 41 42 7F AD  09 0A 0B 0C 0D 0E 0F 10  4.xVAB.........."},
        {2, false, "20000000  1234 5678 4241 AD7F  0A09 0C0B 0E0D 100F  4.xVAB.........."},
        {2, true, "20000000  3412 7856 4142 7FAD  090A 0B0C 0D0E 0F10  4.xVAB.........."},
        {4, false, "20000000  56781234 AD7F4241  0C0B0A09 100F0E0D  4.xVAB.........."},
        {4, true, "20000000  34127856 41427FAD  090A0B0C 0D0E0F10  4.xVAB.........."},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(MEMVIEW_FormatLine(Geom(0x20000000, 16, c.ItemSize, c.Big), b, 0x20000000).toStdString(), c.Line)
            << c.ItemSize << (c.Big ? " big" : " little");
}

TEST(MemLayout, UnreadAndUnreadableBytesAndLinesWithoutData)
{
    const CMemBuffer b = MakeBuffer(0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, {1, 0, 0, 0, 3, 0, 0, 0});
    EXPECT_EQ(MEMVIEW_FormatItems(Geom(0, 8, 1, false), b, 0).toStdString(), "-- 22 33 44 .. 66 77 88 ");
    // An item takes its look from its first byte.
    EXPECT_EQ(MEMVIEW_FormatItems(Geom(0, 8, 4, false), b, 0).toStdString(), "-------- ........ ");
    EXPECT_EQ(MEMVIEW_FormatItems(Geom(0, 8, 2, false), b, 0).toStdString(), "---- 4433 .... 8877 ");
    EXPECT_EQ(MEMVIEW_FormatText(Geom(0, 8, 1, false), b, 0).toStdString(), ".\"3D.fw.");
    // Outside the buffer, or beyond 4 GiB, only the dot forms.
    EXPECT_EQ(MEMVIEW_FormatItems(Geom(0, 8, 1, false), b, 8).toStdString(), ".. .. .. .. .. .. .. .. ");
    const CMemBuffer top = MakeBuffer(0xFFFFFFF8u, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(MEMVIEW_LineHasData(Geom(0xFFFFFFF8u, 8, 1, false), top, 0xFFFFFFF8u));
    EXPECT_FALSE(MEMVIEW_LineHasData(Geom(0xFFFFFFF8u, 8, 1, false), top, 0x100000000ull));
}

TEST(MemLayout, CellsAndAddressesRoundTrip)
{
    // Every byte's digits and its text cell lead back to the byte, for every item size and byte order,
    // also for a view that starts at an odd address (items counted from the view start).
    for (U32 start : {0x20000000u, 0x20000003u, 0xFFFFFFE0u})
        for (U32 n : {1u, 2u, 4u})
            for (bool big : {false, true}) {
                const MEMVIEW_GEOM g = Geom(start, 16, n, big);
                for (U32 row = 0; row < 2; ++row)
                    for (U32 i = 0; i < 16; ++i) {
                        const U32 a = start + row * 16 + i;
                        for (int nibble : {0, 1}) {
                            const int col = MEMVIEW_GetItemColumn(g, a, nibble);
                            EXPECT_EQ(MEMVIEW_GetAddressAt(g, int(row), col), a) << std::hex << start << " " << n;
                            EXPECT_EQ(MEMVIEW_GetNibbleAt(g, col), nibble);
                        }
                        EXPECT_EQ(MEMVIEW_GetAddressAt(g, int(row), MEMVIEW_GetTextColumn(g, a)), a);
                        EXPECT_EQ(MEMVIEW_GetNibbleAt(g, MEMVIEW_GetTextColumn(g, a)), 1);
                    }
            }
}

TEST(MemLayout, LittleEndianItemShowsItsHighestByteFirst)
{
    const MEMVIEW_GEOM le = Geom(0x1000, 16, 2, false);
    // The first digit pair of the item at 0x1000 is the byte at 0x1001.
    EXPECT_EQ(MEMVIEW_GetAddressAt(le, 0, 10), 0x1001u);
    EXPECT_EQ(MEMVIEW_GetAddressAt(le, 0, 12), 0x1000u);
    EXPECT_EQ(MEMVIEW_GetByteDisplayIndex(le, 0x1001), 0u);
    EXPECT_EQ(MEMVIEW_GetByteDisplayIndex(Geom(0x1000, 16, 2, true), 0x1001), 1u);
    // Items start at the view start, not at their natural alignment.
    const MEMVIEW_GEOM odd = Geom(0x1001, 16, 4, false);
    EXPECT_EQ(MEMVIEW_AlignToItem(odd, 0x1003), 0x1001u);
    EXPECT_EQ(MEMVIEW_AlignToItem(odd, 0x1005), 0x1005u);
    EXPECT_EQ(MEMVIEW_GetLineStart(odd, 0x1012), 0x1011u);
    // The blank after an item belongs to the low nibble.
    EXPECT_EQ(MEMVIEW_GetNibbleAt(Geom(0, 16, 1, false), 12), 1);
}

TEST(MemLayout, ItemValuesInTargetOrder)
{
    const CMemBuffer b = MakeBuffer(0x10, {0x34, 0x12, 0x78, 0x56});
    U32 v = 0;
    ASSERT_TRUE(MEMVIEW_GetItemValue(Geom(0x10, 16, 2, false), b, 0x10, &v));
    EXPECT_EQ(v, 0x1234u);
    ASSERT_TRUE(MEMVIEW_GetItemValue(Geom(0x10, 16, 4, true), b, 0x10, &v));
    EXPECT_EQ(v, 0x34127856u);
    EXPECT_FALSE(MEMVIEW_GetItemValue(Geom(0x10, 16, 4, false), b, 0x12, &v)) << "runs past the buffer";
}
