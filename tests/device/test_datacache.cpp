// Target data cache: zones, pages, byte states, register and coprocessor register caches.
#include <gtest/gtest.h>

#include "device/datacache.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Zones are never removed; each test uses its own zone names so that tests stay independent.
DATACACHE_ZONE* FreshZone(const char* name)
{
    DATACACHE_ZONE* z = DATACACHE_GetZone(name);
    // The zone outlives the test, so a second run in one process would find the bytes of the
    // first. Resetting its contents here gives each user of the helper an empty zone under the
    // same name.
    DATACACHE_InvalidateZone(z);
    return z;
}

TEST(DataCache, UntouchedRangeReadsNotValidAndZero)
{
    DATACACHE_ZONE* z = FreshZone("untouched");
    // The nines make the zero check below mean something: Read has to write zeros over them even
    // though the range holds nothing. Likewise st starts as 0, which would pass for valid if Read
    // left it alone.
    U8 data[4] = {9, 9, 9, 9}, st[4] = {};
    EXPECT_EQ(DATACACHE_Read(z, 0x20000000, 4, data, st), DATACACHE_STATE_INVALID);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(data[i], 0);
        EXPECT_EQ(st[i], DATACACHE_STATE_INVALID);
    }
}

TEST(DataCache, ReadAcrossPageBorderWithOnlyFirstPageWritten)
{
    DATACACHE_ZONE* z = FreshZone("border");
    const U8 in[4] = {1, 2, 3, 4};
    // The four bytes fill 0x3000FFFC to 0x3000FFFF, the last of their page. The eight-byte read
    // below goes on at 0x30010000, in a page nothing has touched, so st[3] and st[4] lie on either
    // side of the border.
    ASSERT_EQ(DATACACHE_Write(z, 0x3000FFFC, 4, in, nullptr), 4);
    U8 out[8] = {}, st[8] = {};
    EXPECT_EQ(DATACACHE_Read(z, 0x3000FFFC, 8, out, st), DATACACHE_STATE_INVALID);
    EXPECT_EQ(memcmp(out, in, 4), 0);
    EXPECT_EQ(st[3], DATACACHE_STATE_VALID);
    EXPECT_EQ(st[4], DATACACHE_STATE_INVALID);
}

TEST(DataCache, WriteWithAndWithoutStates)
{
    DATACACHE_ZONE* z = FreshZone("states");
    const U8 in[4] = {1, 2, 3, 4};
    const U8 states[4] = {0, 1, 2, 3};
    ASSERT_EQ(DATACACHE_Write(z, 0x100, 4, in, states), 4);
    U8 st[4] = {};
    // Read answers with the highest state in the range. States 0 to 3 together give 3, the two
    // bytes from 0x101 hold 1 and 2 and give 2, and the two from 0x100 hold 0 and 1 and give 1.
    // The data and state buffers may be null when just this summary is wanted.
    EXPECT_EQ(DATACACHE_Read(z, 0x100, 4, nullptr, st), DATACACHE_STATE_INVALID);
    EXPECT_EQ(memcmp(st, states, 4), 0);
    EXPECT_EQ(DATACACHE_Read(z, 0x101, 2, nullptr, nullptr), DATACACHE_STATE_PENDING);
    EXPECT_EQ(DATACACHE_Read(z, 0x100, 2, nullptr, nullptr), DATACACHE_STATE_FAILED);

    // Without a state array the bytes written become valid, whatever state they had, so the mixed
    // states from above are gone.
    ASSERT_EQ(DATACACHE_Write(z, 0x100, 4, in, nullptr), 4);
    EXPECT_EQ(DATACACHE_Read(z, 0x100, 4, nullptr, nullptr), DATACACHE_STATE_VALID);
}

TEST(DataCache, RangeAndArgumentErrors)
{
    DATACACHE_ZONE* z = FreshZone("errors");
    U8 b[8] = {};
    // The calls run while the array is being initialized, in the order listed, and the loop below
    // merely compares. Results are held as I64 because counts, states and addresses share one
    // column. A range wraps when its end passes 2^32: 0xFFFFFFFC plus 8 would end at 4. Note that
    // a zero count gives state 1 from Read but a zero size gives 3 from ReadValue.
    struct Case
    {
        const char* what;
        I64 got;
        I64 want;
    } cases[] = {
        {"write null zone", DATACACHE_Write(nullptr, 0, 1, b, nullptr), -1},
        {"write null data", DATACACHE_Write(z, 0, 1, nullptr, nullptr), -1},
        {"write zero count", DATACACHE_Write(z, 0, 0, b, nullptr), -1},
        {"write wraps", DATACACHE_Write(z, 0xFFFFFFFC, 8, b, nullptr), -1},
        {"read null zone", DATACACHE_Read(nullptr, 0, 1, b, nullptr), 3},
        {"read zero count", DATACACHE_Read(z, 0, 0, b, nullptr), 1},
        {"read wraps", DATACACHE_Read(z, 0xFFFFFFFC, 8, b, nullptr), 1},
        {"set state null zone", DATACACHE_SetState(nullptr, 0, 4, 0), 0},
        {"set state wraps", DATACACHE_SetState(z, 0xFFFFFFFF, 2, 0), 0},
        {"find null zone", DATACACHE_FindState(nullptr, 0, 4, 3), -1},
        {"find wraps", DATACACHE_FindState(z, 0xFFFFFFFF, 2, 3), -1},
        {"value size 9", DATACACHE_WriteValue(z, 0, 9, b), -1},
        {"read value size 0", DATACACHE_ReadValue(z, 0, 0, b), 3},
        {"read value size 9", DATACACHE_ReadValue(z, 0, 9, b), 3},
        {"read value null zone", DATACACHE_ReadValue(nullptr, 0, 4, b), 3},
        {"read value wraps", DATACACHE_ReadValue(z, 0xFFFFFFFE, 4, b), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(DataCache, FindStateAndSetState)
{
    DATACACHE_ZONE* z = FreshZone("find");
    const U8 in[16] = {};
    ASSERT_EQ(DATACACHE_Write(z, 0x1000, 16, in, nullptr), 16);
    // FindState returns the address of the first byte in the wanted state. It tells two kinds of
    // miss apart: -1 when the page exists but no byte matches, as here, and -2 when the page was
    // never touched, as at 0x00500000.
    EXPECT_EQ(DATACACHE_FindState(z, 0x1000, 16, DATACACHE_STATE_INVALID), -1);
    EXPECT_EQ(DATACACHE_FindState(z, 0x00500000, 16, DATACACHE_STATE_INVALID), -2);
    // SetState returns how many bytes it changed. Of the 0x20 bytes asked for from 0xFFF0 further
    // down, the 0x10 up to 0xFFFF belong to the page written above and change; the rest would
    // start a new page.
    EXPECT_EQ(DATACACHE_SetState(z, 0x1004, 4, DATACACHE_STATE_PENDING), 4);
    EXPECT_EQ(DATACACHE_FindState(z, 0x1000, 16, DATACACHE_STATE_PENDING), 0x1004);
    // Setting stops at the first page never touched.
    EXPECT_EQ(DATACACHE_SetState(z, 0xFFF0, 0x20, DATACACHE_STATE_PENDING), 0x10);
    EXPECT_EQ(DATACACHE_SetState(z, 0x00600000, 4, DATACACHE_STATE_PENDING), 0);
}

TEST(DataCache, ValuesAndInvalidation)
{
    DATACACHE_ZONE* z = FreshZone("values");
    const U32 v = 0x11223344;
    // WriteValue reports success as 0, not as a byte count like Write. The value goes in and comes
    // out through byte pointers to a U32, so the comparison holds whatever the byte order of the
    // host.
    ASSERT_EQ(DATACACHE_WriteValue(z, 0x2000, 4, reinterpret_cast<const U8*>(&v)), 0);
    U32 out = 0;
    ASSERT_EQ(DATACACHE_ReadValue(z, 0x2000, 4, reinterpret_cast<U8*>(&out)), 0);
    EXPECT_EQ(out, v);
    // This resets every zone, not just z. The page itself survives, which is why the last check
    // expects -1 from FindState and not the -2 of an untouched page.
    DATACACHE_InvalidateAll();
    out = 7;
    EXPECT_EQ(DATACACHE_ReadValue(z, 0x2000, 4, reinterpret_cast<U8*>(&out)), DATACACHE_STATE_INVALID);
    EXPECT_EQ(out, 7u) << "a value that is not valid is not copied";
    // The page stays; only its contents are reset.
    EXPECT_EQ(DATACACHE_FindState(z, 0x2000, 4, DATACACHE_STATE_VALID), -1);
}

TEST(DataCache, ZonesByName)
{
    EXPECT_EQ(DATACACHE_FindZone(nullptr), DATACACHE_GetZone(""));
    EXPECT_EQ(DATACACHE_FindZone(""), DATACACHE_GetZone(nullptr));
    // A zone that does not exist reads as not valid and is not created.
    U8 b[2] = {5, 5};
    // Reading by name looks the zone up without making it, so a mistyped name does not use up one
    // of the limited slots. Writing by name, two lines on, does make the zone when it is missing.
    EXPECT_EQ(DATACACHE_ReadByName("never-made", 0, 2, b, nullptr), DATACACHE_STATE_INVALID);
    EXPECT_EQ(DATACACHE_FindZone("never-made"), nullptr);
    EXPECT_EQ(DATACACHE_WriteByName("by-name", 0x40, 2, b, nullptr), 2);
    EXPECT_EQ(DATACACHE_ReadByName("by-name", 0x40, 2, nullptr, nullptr), DATACACHE_STATE_VALID);

    const std::string longName(200, 'z');
    // Both calls have to cut the name the same way. If the lookup compared the full 200 characters
    // with the stored, shorter name, it would miss and take a second slot.
    DATACACHE_ZONE* lz = DATACACHE_GetZone(longName.c_str());
    ASSERT_NE(lz, nullptr);
    EXPECT_EQ(DATACACHE_GetZone(longName.c_str()), lz) << "a cut name is found again";

    // Fill up to 16 zones; the 17th name is refused and the others keep their contents. Zones are the
    // process's and never removed: the table is filled in a fresh copy of this test program, so that the
    // other tests still get theirs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child process runs this test again from its start, so "by-name"
    // has been written there too before the table is filled. Failed expectations in the child do
    // not reach the parent by themselves; the exit code carries them, 1 for a failure and 0
    // otherwise.
    EXPECT_EXIT(
        {
            for (int i = 0; DATACACHE_GetZone(("fill" + std::to_string(i)).c_str()); i++)
                ASSERT_LT(i, DATACACHE_MAX_ZONES);
            EXPECT_EQ(DATACACHE_GetZone("one-too-many"), nullptr);
            EXPECT_EQ(DATACACHE_ReadByName("by-name", 0x40, 2, nullptr, nullptr), DATACACHE_STATE_VALID);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DataCache, RegisterLookup)
{
    U32 idx[3] = {0, 1, 5};
    U64 values[3];
    U8 states[3];
    DATACACHE_ReleaseRegs();
    // With no register cache the lookup answers failed, not invalid. After InitRegs the same
    // registers are invalid until SetReg stores them, so a caller can tell "no cache" from "not
    // read yet".
    EXPECT_EQ(DATACACHE_LookupRegs(3, idx, values, states), DATACACHE_STATE_FAILED);
    DATACACHE_InitRegs(4);
    EXPECT_EQ(DATACACHE_LookupRegs(2, idx, values, states), DATACACHE_STATE_INVALID);
    DATACACHE_SetReg(0, 10, DATACACHE_STATE_VALID);
    DATACACHE_SetReg(1, 11, DATACACHE_STATE_VALID);
    EXPECT_EQ(DATACACHE_LookupRegs(2, idx, values, states), DATACACHE_STATE_VALID);
    EXPECT_EQ(values[1], 11u);
    // An index beyond the register count answers state 1 and combines into the result.
    EXPECT_EQ(DATACACHE_LookupRegs(3, idx, values, states), DATACACHE_STATE_FAILED);
    EXPECT_EQ(states[2], DATACACHE_STATE_FAILED);
    EXPECT_EQ(values[2], 0u);
    // A count of zero is answered as failed, the same as a zero count in DATACACHE_Read.
    EXPECT_EQ(DATACACHE_LookupRegs(0, idx, values, states), DATACACHE_STATE_FAILED);
    DATACACHE_InvalidateRegs();
    EXPECT_EQ(DATACACHE_GetReg(0, nullptr), DATACACHE_STATE_INVALID);
    // Four registers were set up, so 3 is the last index and 4 the first one refused, by SetReg
    // with -1 and by GetReg with the failed state.
    EXPECT_EQ(DATACACHE_SetReg(4, 1, 0), -1);
    EXPECT_EQ(DATACACHE_GetReg(4, nullptr), DATACACHE_STATE_FAILED);
}

TEST(DataCache, CoprocessorRing)
{
    DATACACHE_ReleaseRegs();
    // Coprocessor entries need the register cache to exist: adding one after ReleaseRegs is
    // refused.
    EXPECT_EQ(DATACACHE_AddCPReg("CPACR", 1), -1);
    DATACACHE_InitRegs(2);
    EXPECT_EQ(DATACACHE_HashName(nullptr), 0u);
    EXPECT_EQ(DATACACHE_HashName(""), 5381u);
    // Each byte multiplies the hash by 33 and is then added, starting from 5381: "a" gives 177573
    // + 97 = 177670. A null name gives 0, which differs from the bare start value of an empty one.
    EXPECT_EQ(DATACACHE_HashName("a"), 5381u * 33 + 'a');
    // Bytes count as signed.
    EXPECT_EQ(DATACACHE_HashName("\xFF"), 5381u * 33 - 1);

    // The ring holds 100 entries, so the 101st, r100, takes the slot of r0 and the count stays at
    // 100. Each value equals the number in its name, which shows that a lookup found the right
    // entry and that r1 was left alone.
    for (U32 i = 0; i < 101; i++)
        ASSERT_EQ(DATACACHE_AddCPReg(("r" + std::to_string(i)).c_str(), i), 0);
    EXPECT_EQ(DATACACHE_GetNumCPRegs(), 100u);
    U64 v = 0;
    EXPECT_EQ(DATACACHE_FindCPReg("r0", &v), DATACACHE_STATE_INVALID) << "the oldest entry was overwritten";
    EXPECT_EQ(DATACACHE_FindCPReg("r100", &v), DATACACHE_STATE_VALID);
    EXPECT_EQ(v, 100u);
    EXPECT_EQ(DATACACHE_FindCPReg("r1", &v), DATACACHE_STATE_VALID);
    EXPECT_EQ(v, 1u);
}

TEST(DataCache, CoprocessorNamesWithOneHashStayApart)
{
    // "Aa" and "B@" share a djb2 hash; the cache must not answer one with the other's value.
    ASSERT_EQ(DATACACHE_HashName("Aa"), DATACACHE_HashName("B@"));
    DATACACHE_InitRegs(2);
    ASSERT_EQ(DATACACHE_AddCPReg("Aa", 0xAA), 0);
    U64 v = 0;
    EXPECT_EQ(DATACACHE_FindCPReg("B@", &v), DATACACHE_STATE_INVALID);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(DATACACHE_AddCPReg("B@", 0xBB), 0);
    EXPECT_EQ(DATACACHE_FindCPReg("B@", &v), DATACACHE_STATE_VALID);
    EXPECT_EQ(v, 0xBBu);
    EXPECT_EQ(DATACACHE_FindCPReg("Aa", &v), DATACACHE_STATE_VALID);
    EXPECT_EQ(v, 0xAAu);
}

TEST(DataCache, WritersAndReadersOnTwoThreads)
{
    // One thread writes and invalidates while another reads; run under a thread sanitizer this shows any
    // unguarded access, and without one the reader must still see whole, consistent answers.
    DATACACHE_ZONE* z = FreshZone("threads");
    DATACACHE_InitRegs(8);
    // The block runs from 0xFF80 to 0x1007F, 128 bytes on each side of a page border. A write
    // guarded page by page would let the reader see new bytes in one page and old ones in the
    // other.
    std::thread writer([z] {
        U8 block[256];
        for (int i = 0; i < 2000; i++) {
            memset(block, i & 0xFF, sizeof(block));
            DATACACHE_Write(z, 0x0000FF80, sizeof(block), block, nullptr);
            DATACACHE_SetReg(i % 8, i, DATACACHE_STATE_VALID);
            DATACACHE_AddCPReg("CPACR", i);
            // The regular invalidation makes the reader meet ranges that are not valid as well.
            // Those reads hold no block to compare, hence the check for the valid state before the
            // bytes are looked at.
            if (i % 50 == 0) {
                DATACACHE_InvalidateAll();
                DATACACHE_InvalidateRegs();
            }
        }
    });
    U8 data[256], st[256];
    for (int i = 0; i < 2000; i++) {
        if (DATACACHE_Read(z, 0x0000FF80, sizeof(data), data, st) == DATACACHE_STATE_VALID) {
            for (U32 k = 1; k < sizeof(data); k++)
                ASSERT_EQ(data[k], data[0]) << "a read saw half of a write";
        }
        // The result is ignored: the lookup is there to run against AddCPReg on the other thread.
        U64 v;
        DATACACHE_FindCPReg("CPACR", &v);
    }
    writer.join();
}

} // namespace
