/*
 * Checks address ranges and their hash, memory zone names, the memory buffer that keeps a status
 * for each byte, token info, and the registration of types with Qt. The buffer tests build their
 * input with MakeBuffer or by hand, run an operation and compare the data and status arrays
 * through Bytes. In those arrays a status of 3 marks a byte that is not valid, and 0 is what
 * MakeBuffer gives its bytes. Expected values are written out, so a change to the hash or to the
 * limits of a shift has to be made here too.
 */
#include "foundation/valuetypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A missing array gives an empty vector, so an unexpected null pointer fails the comparison
// instead of being dereferenced. n must not exceed the real length of the array.
std::vector<U8> Bytes(const U8* p, U32 n) { return p ? std::vector<U8>(p, p + n) : std::vector<U8>(); }

CMemBuffer MakeBuffer(U32 addr, U32 n)
{
    CMemBuffer b;
    b.Addr = addr;
    b.Resize(n);
    // Resize leaves new bytes with data 0 and status 3, so both arrays are filled here. Data
    // starts at 1 so that a kept byte can be told from the 0 of a byte that left the window.
    for (U32 i = 0; i < n; ++i) {
        b.pData[i] = (U8)(i + 1);
        b.pStatus[i] = 0;
    }
    return b;
}

} // namespace

TEST(AddrRange, EndSaturatesAtTopOfAddressSpace)
{
    struct
    {
        U32 addr, num;
        // The end is exclusive and can be 2^32, which does not fit in a U32. For example
        // 0xFFFFFF00 + 0x101 would be 0x100000001 and is held at 0x100000000.
        U64 end;
    } cases[] = {
        {0x1000, 0x10, 0x1010},
        {0x1000, 0, 0x1000},
        {0xFFFFFF00, 0x100, 0x100000000ull},
        {0xFFFFFF00, 0x101, 0x100000000ull},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x100000000ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAddrRange(c.addr, c.num).GetEnd(), c.end) << std::hex << c.addr << " " << c.num;
}

TEST(AddrRange, HashFollowsListOrderAndWraps)
{
    EXPECT_EQ(HashAddrRanges({}), 23u);
    // For one range the hash is (23 + address + end + 1426) * 31, so a range of zeros gives 1449 *
    // 31 = 44919.
    EXPECT_EQ(HashAddrRanges({CAddrRange(0, 0)}), 44919u);
    // A range ending at 2^32 adds 0 as its end.
    EXPECT_EQ(HashAddrRanges({CAddrRange(0xFFFFFF00, 0x100)}), (U32)((23u + 0xFFFFFF00u + 1426u) * 31u));
    const QAddrRanges ab = {CAddrRange(0x100, 0x10), CAddrRange(0x200, 0x20)};
    const QAddrRanges ba = {CAddrRange(0x200, 0x20), CAddrRange(0x100, 0x10)};
    EXPECT_NE(HashAddrRanges(ab), HashAddrRanges(ba));
    EXPECT_EQ(HashAddrRanges(ab), HashAddrRanges(QAddrRanges(ab)));
}

// Just the exact spelling "Default" stands for the empty name: the comparison heeds case, so
// "default" is a different zone.
TEST(MemZone, EmptyNameAndDefaultAreTheSameZone)
{
    struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"", "Default", true},        {"Default", "", true}, {"", "", true},
        {"", "default", false},       {"RAM", "ram", false}, {"RAM", "RAM", true},
        {"Default", "Default", true}, {"RAM", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameMemZone(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same) << c.a << "|" << c.b;
}

TEST(MemBuffer, CopyKeepsAbsentArraysAbsent)
{
    CMemBuffer src;
    src.Addr = 0x20;
    // The fields are set by hand because Resize would also create a status array, and this test
    // needs pStatus to stay null.
    src.NumBytes = 4;
    src.pData = new U8[4]{1, 2, 3, 4};
    CMemBuffer copy(src);
    EXPECT_EQ(copy.Addr, 0x20u);
    EXPECT_EQ(copy.NumBytes, 4u);
    ASSERT_NE(copy.pData, nullptr);
    EXPECT_NE(copy.pData, src.pData);
    EXPECT_EQ(Bytes(copy.pData, 4), (std::vector<U8>{1, 2, 3, 4}));
    EXPECT_EQ(copy.pStatus, nullptr);

    CMemBuffer assigned;
    assigned = copy;
    EXPECT_EQ(Bytes(assigned.pData, 4), (std::vector<U8>{1, 2, 3, 4}));
    // The copy is checked again after this call: if the two buffers shared an array, its bytes
    // would be gone by then.
    assigned.Free();
    EXPECT_EQ(assigned.pData, nullptr);
    EXPECT_EQ(assigned.pStatus, nullptr);
    EXPECT_EQ(assigned.Addr, 0u);
    EXPECT_EQ(assigned.NumBytes, 0u);
    EXPECT_EQ(Bytes(copy.pData, 4), (std::vector<U8>{1, 2, 3, 4}));
}

TEST(MemBuffer, ResizeKeepsPrefixAndMarksNewBytesInvalid)
{
    CMemBuffer b;
    b.Addr = 0x100;
    b.NumBytes = 3;
    b.pData = new U8[3]{7, 8, 9};
    EXPECT_TRUE(b.Resize(5));
    EXPECT_EQ(b.Addr, 0x100u);
    EXPECT_EQ(Bytes(b.pData, 5), (std::vector<U8>{7, 8, 9, 0, 0}));
    EXPECT_EQ(Bytes(b.pStatus, 5), (std::vector<U8>(5, 3))); // no status array before: all not valid

    // One byte is marked valid first, so that shrinking can be seen to carry the old status over:
    // {0, 3} and not 3 for both.
    b.pStatus[0] = 0;
    b.Resize(2);
    EXPECT_EQ(Bytes(b.pData, 2), (std::vector<U8>{7, 8}));
    EXPECT_EQ(Bytes(b.pStatus, 2), (std::vector<U8>{0, 3}));

    CMemBuffer empty;
    empty.Resize(2);
    EXPECT_EQ(Bytes(empty.pData, 2), (std::vector<U8>{0, 0}));
    EXPECT_EQ(Bytes(empty.pStatus, 2), (std::vector<U8>{3, 3}));
}

TEST(MemBuffer, ShiftKeepsBytesInsideWindow)
{
    struct Case
    {
        U32 addr;
        U32 size;
        // A positive delta moves the window up, so the bytes move towards index 0: from 0x100 by
        // 1, index 0 stands for 0x101 and holds 2.
        I32 delta;
        U32 newAddr;
        std::vector<U8> data;   // 0 for bytes that left
        std::vector<U8> status; // 3 for bytes that left
    };
    // An upward move is cut to the buffer size and to the room left below 2^32: four bytes at
    // 0xFFFFFFFA have room for 2, so a delta of 4 moves them by 2. A downward move stops at
    // address 0 and may exceed the size, as from 8 by -100, which moves by 8.
    const Case cases[] = {
        {0x100, 4, 0, 0x100, {1, 2, 3, 4}, {0, 0, 0, 0}},
        {0x100, 4, 1, 0x101, {2, 3, 4, 0}, {0, 0, 0, 3}},
        {0x100, 4, -2, 0xFE, {0, 0, 1, 2}, {3, 3, 0, 0}},
        {0x100, 4, 100, 0x104, {0, 0, 0, 0}, {3, 3, 3, 3}}, // moved by the buffer size only
        {8, 4, -100, 0, {0, 0, 0, 0}, {3, 3, 3, 3}},
        {2, 4, -3, 0, {0, 0, 1, 2}, {3, 3, 0, 0}},                  // stops at address 0
        {0xFFFFFFFC, 4, 2, 0xFFFFFFFC, {1, 2, 3, 4}, {0, 0, 0, 0}}, // end already at 2^32
        {0xFFFFFFFA, 4, 4, 0xFFFFFFFC, {3, 4, 0, 0}, {0, 0, 3, 3}}, // stops at 2^32
        // Far below a window that lies above its own size: stops at 0, nothing kept, nothing overrun.
        {0x1000, 4, -0x2000, 0, {0, 0, 0, 0}, {3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        CMemBuffer b = MakeBuffer(c.addr, c.size);
        b.Shift(c.delta);
        EXPECT_EQ(b.Addr, c.newAddr) << std::hex << c.addr << " by " << std::dec << c.delta;
        EXPECT_EQ(Bytes(b.pData, c.size), c.data) << std::hex << c.addr << " by " << std::dec << c.delta;
        EXPECT_EQ(Bytes(b.pStatus, c.size), c.status) << std::hex << c.addr << " by " << std::dec << c.delta;
    }
}

TEST(MemBuffer, ShiftBySixteenByteWindowEdgeCases)
{
    CMemBuffer down = MakeBuffer(8, 16);
    // The window can go down by 8 only, half its size, so the first eight old bytes survive and
    // the old first byte, 1, lands at index 8.
    down.Shift(-100);
    EXPECT_EQ(down.Addr, 0u);
    EXPECT_EQ(Bytes(down.pStatus, 16), (std::vector<U8>{3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(down.pData[8], 1);

    CMemBuffer up = MakeBuffer(8, 16);
    // Here the size is the limit: 8 + 16 = 24, and no old byte is left in the window.
    up.Shift(100);
    EXPECT_EQ(up.Addr, 24u);
    EXPECT_EQ(Bytes(up.pStatus, 16), std::vector<U8>(16, 3));
}

TEST(TokenInfo, CopiesAllMembers)
{
    CTokenInfo a;
    EXPECT_TRUE(a.Ranges.isEmpty());
    EXPECT_TRUE(a.sText.isEmpty());
    EXPECT_EQ(a.NumBytes, 0u);
    EXPECT_EQ(a.Value, 0u);
    a.Ranges = {CAddrRange(1, 2)};
    a.sText = QStringLiteral("x");
    a.NumBytes = 12;
    // The value needs more than 32 bits, so a copy cut to a U32 would show.
    a.Value = 0x123456789ull;
    CTokenInfo b;
    b = a;
    EXPECT_EQ(b.Ranges, a.Ranges);
    EXPECT_EQ(b.sText, a.sText);
    EXPECT_EQ(b.NumBytes, 12u);
    EXPECT_EQ(b.Value, 0x123456789ull);
}

TEST(ValueTypes, RegisteredByName)
{
    // QMetaType::fromName finds these types only once their names are registered, so this call has
    // to come first.
    RegisterValueTypes();
    for (const char* name : {"CAddrRange", "QAddrRanges", "CMemBlock", "QMemBlocks"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    EXPECT_EQ(QMetaType::fromName("QAddrRanges"), QMetaType::fromType<QAddrRanges>());
}
