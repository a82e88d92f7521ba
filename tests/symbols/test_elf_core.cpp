// Error reporting of the ELF layer and its containers.
#include "elf_test_support.h"

using namespace elftest;

namespace {

using ElfErrors = ElfTest;

// Codes without a message, whether zero, negative, too large or in a gap such as 130, must give an
// empty string and not a null pointer; EXPECT_STREQ tells the two apart.
TEST_F(ElfErrors, TextsOfCodes)
{
    struct
    {
        int code;
        const char* text;
    } cases[] = {
        {100, "Invalid ELF file handle"},
        {118, "file not tagged with ELF magic number"},
        {124, "a maximum number of ELF files are already open"},
        {133, "not all DWARF debug symbols were successfully parsed"},
        {130, ""},
        {99, ""},
        {0, ""},
        {-5, ""},
        {1000, ""},
    };
    for (auto& c : cases)
        EXPECT_STREQ(ELF_GetErrorText(c.code), c.text) << c.code;
}

// Both calls reach the same callback, in call order, and differ in the flags they pass. A receiver
// can thus tell from the flags which path a report took.
TEST_F(ElfErrors, ReportFlagsFollowTheReportingPath)
{
    _ReportError(118);
    _LogError(101);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0].code, 118);
    EXPECT_EQ(Reports()[0].flags, 0x44);
    EXPECT_EQ(Reports()[0].text, "file not tagged with ELF magic number");
    EXPECT_EQ(Reports()[1].flags, 0x1C);
}

TEST_F(ElfErrors, SizeSanityNoticeClearsTheSize)
{
    U32 size = 20000000;
    // The size is passed by pointer because the check resets it to 0 in place. The notice carries
    // code 0 and its own text, with the address printed in hex without prefix or padding.
    _ReportSizeSanity(&size, 0x2000ABCD);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, 0);
    EXPECT_EQ(Reports()[0].flags, 9);
    EXPECT_EQ(Reports()[0].text, "Symbol at 2000ABCD: did not pass allocation size sanity check");

    ELF_OnError = nullptr;
    size = 5;
    // With no callback set, the size is still cleared and the length of the message is still
    // returned.
    EXPECT_EQ(_ReportSizeSanity(&size, 0x10),
              int(std::strlen("Symbol at 10: did not pass allocation size sanity check")));
    EXPECT_EQ(size, 0u);
}

TEST_F(ElfErrors, WithoutCallbackNothingIsReported)
{
    ELF_OnError = nullptr;
    _ReportError(118);
    _LogError(101);
    _RaiseDwarfError(25, "dwarf_get_ranges");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ElfErrors, DetailsAreHandedOverOnceAndPendingDetailsBlockTheNextSite)
{
    _RaiseDwarfError(29, "dwarf_attr", "DW_AT_type", "g_counter");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, 29);
    EXPECT_EQ(Reports()[0].function, "dwarf_attr");
    EXPECT_EQ(Reports()[0].details, (std::vector<std::string>{"DW_AT_type", "g_counter"}));
    // Handing the details to the callback empties the shared record; that is what lets the next
    // site store its own.
    EXPECT_EQ(ELF_ERR_DETAILS.Count, 0);

    // Without a callback nothing empties the record, so the next site with details stays silent.
    ELF_OnError = nullptr;
    _RaiseDwarfError(29, "dwarf_attr", "DW_AT_name", "first");
    EXPECT_EQ(ELF_ERR_DETAILS.Count, 2);
    ELF_OnError = RecordError;
    // The callback is back, but the record still holds the two details of "first", so this call
    // reports nothing and the total stays at 1.
    _RaiseDwarfError(29, "dwarf_attr", "DW_AT_name", "second");
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(ElfErrors, LibraryErrorsMapToTheLibraryCodesOfTheMessageTable)
{
    // A failing libdwarf call is reported with the failing function and libdwarf's own number in Line.
    Dwarf_Die child = nullptr;
    Dwarf_Error err = nullptr;
    // A null DIE makes libdwarf fail with a real error object, without opening a file.
    ASSERT_EQ(dwarf_child(nullptr, &child, &err), DW_DLV_ERROR);
    _DwFail("dwarf_child", err);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].function, "dwarf_child");
    // The reported code lies in the message table's range 1 to 34, whereas libdwarf's own number
    // is kept separately in the line field.
    EXPECT_GE(Reports()[0].code, 1);
    EXPECT_LE(Reports()[0].code, 34);
    EXPECT_EQ(Reports()[0].line, int(DW_DLE_DIE_NULL));
    EXPECT_FALSE(Reports()[0].text.empty());
}

// ---------------------------------------------------------------------------------------------

TEST(ElfHash, CreationSizes)
{
    // A zero argument selects the default, 1021 buckets or a limit of 10, each independently of
    // the other. Bucket counts below 4 are raised to 4, so {3, 0} gives 4 and 10.
    struct
    {
        int buckets, limit, expectBuckets, expectLimit;
    } cases[] = {{0, 0, 1021, 10}, {2, 1, 4, 1}, {3, 0, 4, 10}, {50, 3, 50, 3}};
    for (auto& c : cases) {
        HTAB* t = HTAB_Create(c.buckets, c.limit);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->BucketCount, c.expectBuckets);
        EXPECT_EQ(t->BucketLimit, c.expectLimit);
        HTAB_Free(t);
    }
}

TEST(ElfHash, InsertFindReplaceAndGrow)
{
    HTAB* t = HTAB_Create(4, 1);
    // HTAB_Find returns 0 for a missing key, so a stored value of 0 would look the same as no
    // entry.
    EXPECT_EQ(HTAB_Find(t, 7), 0u);
    for (U32 k = 1; k <= 4; ++k)
        HTAB_Insert(t, 100 + k, k * 977);
    EXPECT_EQ(t->BucketCount, 4);
    HTAB_Insert(t, 105, 5 * 977); // the fifth entry exceeds 4 x 1
    EXPECT_EQ(t->BucketCount, 97);
    for (U32 k = 1; k <= 5; ++k)
        EXPECT_EQ(HTAB_Find(t, k * 977), 100 + k);
    // Inserting an existing key replaces its value, 101 by 999, and leaves the entry count at 5.
    HTAB_Insert(t, 999, 977);
    EXPECT_EQ(HTAB_Find(t, 977), 999u);
    EXPECT_EQ(t->NumEntries, 5);
    EXPECT_EQ(HTAB_Find(t, 12345), 0u);
    EXPECT_EQ(HTAB_Find(nullptr, 977), 0u);
    HTAB_Free(t);
}

TEST(ElfHash, GrowthSeriesAndDeletedKeys)
{
    struct
    {
        int from, to;
    } series[] = {{4, 97}, {97, 997}, {997, 9967}, {9967, 99991}, {99991, 999983}, {600000, 1599996}};
    for (auto& s : series) {
        HTAB* t = HTAB_Create(s.from, 1);
        ASSERT_EQ(HTAB_Grow(t), 0);
        EXPECT_EQ(t->BucketCount, s.to) << s.from;
        HTAB_Free(t);
    }
    // 10 buckets with a limit of 2 leave room for 20 entries, so neither insert makes the table
    // grow. The entry under HTAB_DELETED_KEY is counted until the explicit growth rebuilds the
    // table and drops it.
    HTAB* t = HTAB_Create(10, 2);
    HTAB_Insert(t, 1, HTAB_DELETED_KEY);
    HTAB_Insert(t, 2, 42);
    EXPECT_EQ(t->NumEntries, 2);
    HTAB_Grow(t);
    EXPECT_EQ(t->NumEntries, 1);
    EXPECT_EQ(HTAB_Find(t, HTAB_DELETED_KEY), 0u);
    EXPECT_EQ(HTAB_Find(t, 42), 2u);
    HTAB_Free(t);
}

TEST(ElfHash, ManyKeysStayFindable)
{
    HTAB* t = HTAB_Create(100, 1);
    // The product wraps modulo 2^32. As the multiplier is odd, different k still give different
    // keys, so no insert replaces an earlier one. Starting from 100 buckets, 20000 entries force
    // the table to grow repeatedly.
    for (U32 k = 1; k <= 20000; ++k)
        HTAB_Insert(t, k, k * 2654435761u);
    for (U32 k = 1; k <= 20000; ++k)
        ASSERT_EQ(HTAB_Find(t, k * 2654435761u), k);
    EXPECT_EQ(t->NumEntries, 20000);
    HTAB_Free(t);
}

TEST(ElfLists, FloorSearchAndGrowth)
{
    ARRAY_PTR a;
    _ListInit(&a, 4, _CompareU32);
    // The numbers are stored in the pointer slots themselves and are not addresses. The fifth one
    // exceeds the initial capacity of 4 and doubles it to 8.
    for (U32 v : {10u, 20u, 30u, 40u, 50u})
        _ListAdd(&a, reinterpret_cast<void*>(uintptr_t(v)));
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.capacity, 8u);
    // With a comparison function the search returns the position of the largest entry not above
    // the key: 25 finds 20 at position 1, 99 finds the last entry, and 5 lies below all of them
    // and gives -1. The entries were added in ascending order.
    struct
    {
        U32 key;
        I64 pos;
    } cases[] = {{5, -1}, {10, 0}, {25, 1}, {50, 4}, {99, 4}};
    for (auto& c : cases) {
        void* key = reinterpret_cast<void*>(uintptr_t(c.key));
        EXPECT_EQ(_ListFind(&a, &key), c.pos) << c.key;
    }
    _ListFree(&a);

    ARRAY_PTR plain;
    // Without a comparison function the list is searched for the very pointer that was added, so
    // &y is not found although x and y are both 0.
    _ListInit(&plain, 0, nullptr);
    int x = 0, y = 0;
    EXPECT_EQ(_ListFind(&plain, &x), -1);
    EXPECT_EQ(_ListAdd(&plain, &x), 0); // first entry gets room without an initial capacity
    EXPECT_EQ(_ListFind(&plain, &x), 0);
    EXPECT_EQ(_ListFind(&plain, &y), -1);
    _ListFree(&plain);
}

} // namespace
