// The instruction trace store: batches of addresses and time stamps as the probe delivers them (in and out of
// order, beyond the batch, past the store's limit, split or whole) and the time base built from them.
#include "gui/trace/itrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// One delivery of the probe as the tests write it down. Stamp indices count from the batch's own
// first address, and the store adds the number of items it already holds: relative index 2 in a
// batch that follows 10 items becomes 12. Index 0 is the newest instruction, so valid cycles fall
// as indices grow.
struct BATCH
{
    std::vector<U32> Addrs;
    std::vector<std::pair<U32, U64>> Stamps; // relative index, cycles
    bool Restarted = false;
};

std::vector<U32> Addrs(U32 n, U32 first = 0x1000)
{
    std::vector<U32> a;
    for (U32 i = 0; i < n; ++i)
        a.push_back(first + 2 * i);
    return a;
}

// Swaps each (index, cycles) pair into the time-first layout of ITRACE_TS_ENTRY and returns how
// many addresses the store took.
U64 Feed(const BATCH& b)
{
    std::vector<ITRACE_TS_ENTRY> stamps;
    for (const auto& s : b.Stamps)
        stamps.push_back({s.second, s.first, 0});
    return ITRACE_AddBatch(b.Restarted, b.Addrs.size(), b.Addrs.data(), I64(stamps.size()), stamps.data());
}

// Reads the kept stamps back as (index, cycles), the pair order of BATCH::Stamps but with
// store-wide indices, so that expected and actual tables compare directly.
std::vector<std::pair<U32, U64>> Table()
{
    std::vector<std::pair<U32, U64>> t;
    for (I64 i = 0; i < ITRACE_GetTimestampCount(); ++i) {
        const ITRACE_TS_ENTRY e = ITRACE_GetTimestampEntry(i);
        t.emplace_back(e.Index, e.Time);
    }
    return t;
}

std::vector<U32> Items()
{
    std::vector<U32> v(ITRACE_GetItemCount());
    ITRACE_CopyItems(0, I64(v.size()), v.data());
    return v;
}

// Global because the message callback is a plain function without a context argument. Each entry
// reads "severity:text", and SetUp empties the list for each test.
std::vector<std::string> g_Messages;
void _Collect(const char* text, int severity) { g_Messages.push_back(std::to_string(severity) + ":" + text); }

class ITraceTest : public ::testing::Test
{
protected:
    // The store is process-wide state, so each test starts from a new Init with the default limit
    // and clock.
    void SetUp() override
    {
        ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, ITRACE_DEFAULT_CPU_FREQ);
        ITRACE_SetMsgFunc(_Collect);
        g_Messages.clear();
    }
    void TearDown() override { ITRACE_SetMsgFunc(nullptr); }
};

// The report is made once per process: asked of a fresh copy of this test program.
TEST_F(ITraceTest, FirstBadTimestampIsReportedOnceEvenAfterClear)
{
    // The threadsafe style runs the test program anew for the child. A plain fork would inherit
    // the "already reported" state if an earlier test in this process had fed a bad stamp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child are not counted by the parent, so the child turns them
    // into its exit code: 0 only if none failed.
    EXPECT_EXIT(
        {
            Feed({Addrs(4), {{0, 100}, {2, 120}}});
            EXPECT_EQ(g_Messages.size(), 1u);
            const std::string first = g_Messages.empty() ? std::string() : g_Messages[0];
            EXPECT_NE(first.find("1:"), std::string::npos);
            EXPECT_NE(first.find("invalid trace timestamp detected at cycle 120, buffer index 2"), std::string::npos)
                << first;
            ITRACE_Clear();
            Feed({Addrs(4), {{0, 100}, {2, 130}}});
            EXPECT_EQ(g_Messages.size(), 1u);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The batches are fed in order into a store limited to MaxItems; Table and ItemCount are what must
// be left after the last one.
struct STORE_CASE
{
    const char* Name;
    U64 MaxItems;
    std::vector<BATCH> Batches;
    std::vector<std::pair<U32, U64>> Table;
    U64 ItemCount;
};

TEST_F(ITraceTest, StoreCases)
{
    // A stamp is dropped if its index does not grow, its cycles rise above the last kept stamp, or
    // its address was not kept. With a limit of 8 and 6 items held, the second batch keeps two
    // addresses, so its stamps at 0 and 1 land on 6 and 7 and the one at 4 goes. Extrapolation
    // takes the slope of the first two stamps: (970 - 910) / (9 - 3) = 10 cycles, so index 0 gets
    // 970 + 3 * 10 = 1000.
    const std::vector<STORE_CASE> cases = {
        {"in order", 100, {{Addrs(10), {{0, 1000}, {3, 990}, {7, 950}}}}, {{0, 1000}, {3, 990}, {7, 950}}, 10},
        {"stamp growing inside a batch",
         100,
         {{Addrs(10), {{0, 1000}, {3, 1010}, {5, 980}}}},
         {{0, 1000}, {5, 980}},
         10},
        {"index not growing",
         100,
         {{Addrs(10), {{0, 1000}, {4, 990}, {4, 980}, {6, 970}}}},
         {{0, 1000}, {4, 990}, {6, 970}},
         10},
        {"record 0 of a later batch is checked",
         100,
         {{Addrs(10), {{0, 1000}, {9, 900}}}, {Addrs(5), {{0, 950}, {2, 880}}}},
         {{0, 1000}, {9, 900}, {12, 880}},
         15},
        {"later batch continues the table",
         100,
         {{Addrs(10), {{0, 1000}, {9, 900}}}, {Addrs(5), {{0, 890}, {4, 850}}}},
         {{0, 1000}, {9, 900}, {10, 890}, {14, 850}},
         15},
        {"indices beyond the batch", 100, {{Addrs(5), {{0, 100}, {7, 50}, {4, 60}}}}, {{0, 100}, {4, 60}}, 5},
        {"past the limit only stamps of kept addresses",
         8,
         {{Addrs(6), {{0, 100}, {5, 90}}}, {Addrs(6), {{0, 80}, {1, 79}, {4, 70}}}, {Addrs(4), {{0, 60}}}},
         {{0, 100}, {5, 90}, {6, 80}, {7, 79}},
         8},
        {"markers are stored like addresses", 100, {{{0xFFFFFFF0u, 0xFFFFFFFFu, 0x100u}, {}}}, {}, 3},
        {"empty batch", 100, {{{}, {}}}, {}, 0},
        {"first stamp inside the batch is extrapolated to its start",
         100,
         {{Addrs(10), {{3, 970}, {9, 910}}}},
         {{0, 1000}, {3, 970}, {9, 910}},
         10},
        {"one stamp inside the first batch gives no extrapolation", 100, {{Addrs(10), {{3, 970}}}}, {{3, 970}}, 10},
        {"stamps out of order give no extrapolation", 100, {{Addrs(10), {{3, 970}, {9, 990}}}}, {{3, 970}}, 10},
        {"restart clears the store",
         100,
         {{Addrs(10), {{0, 1000}, {9, 900}}}, {Addrs(3), {{0, 50}}, true}},
         {{0, 50}},
         3},
    };
    for (const STORE_CASE& c : cases) {
        // Init also empties the store, so no case sees the items or stamps of the one before.
        ITRACE_Init(c.MaxItems, ITRACE_DEFAULT_CPU_FREQ);
        for (const BATCH& b : c.Batches)
            Feed(b);
        EXPECT_EQ(Table(), c.Table) << c.Name;
        EXPECT_EQ(ITRACE_GetItemCount(), c.ItemCount) << c.Name;
    }
}

TEST_F(ITraceTest, MarkerWordsAndLimitKeepAddressesAsRead)
{
    ITRACE_Init(3, ITRACE_DEFAULT_CPU_FREQ);
    const std::vector<U32> a = {0x100, 0xFFFFFFF0u, 0xFFFFFFFFu, 0x200};
    // The return value counts the addresses taken: three of four here, and none once the store is
    // full.
    EXPECT_EQ(ITRACE_AddBatch(false, a.size(), a.data(), 0, nullptr), 3u);
    EXPECT_EQ(Items(), (std::vector<U32>{0x100, 0xFFFFFFF0u, 0xFFFFFFFFu}));
    EXPECT_EQ(ITRACE_AddBatch(false, a.size(), a.data(), 0, nullptr), 0u);
    EXPECT_EQ(ITRACE_GetItem(3), 0xFFFFFFFFu);
}

// A trace read in pieces of any size gives the store that one read gives.
TEST_F(ITraceTest, OneBatchEqualsTheSameTraceSplit)
{
    const U32 n = 1000;
    const std::vector<U32> all = Addrs(n);
    std::vector<std::pair<U32, U64>> stamps;
    U64 t = 100000;
    // The index steps repeat as 1, 2, 4, giving uneven gaps and 429 stamps. Cycles fall by 3 to 7
    // each time, so every stamp is valid and t stays far above 0.
    for (U32 i = 0; i < n; i += 1 + (i % 7)) {
        stamps.emplace_back(i, t);
        t -= 3 + i % 5;
    }
    ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, ITRACE_DEFAULT_CPU_FREQ);
    Feed({all, stamps});
    const auto wholeTable = Table();
    const auto wholeItems = Items();
    const double wholeSlope = ITRACE_GetTimePerInst();
    ASSERT_GT(wholeTable.size(), 100u);

    // Pieces of 1 include batches without a stamp. Pieces of 100 can begin between stamps, as at
    // index 100, and must not gain an extrapolated entry there, since the store already holds
    // items.
    for (U32 piece : {1u, 7u, 100u, 333u}) {
        ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, ITRACE_DEFAULT_CPU_FREQ);
        for (U32 start = 0; start < n; start += piece) {
            const U32 end = std::min(n, start + piece);
            BATCH b{std::vector<U32>(all.begin() + start, all.begin() + end), {}};
            // The half-open range puts each stamp into exactly one piece; its index is then made
            // relative to the piece's start, as Feed expects.
            for (const auto& s : stamps)
                if (s.first >= start && s.first < end)
                    b.Stamps.emplace_back(s.first - start, s.second);
            Feed(b);
        }
        EXPECT_EQ(Table(), wholeTable) << piece;
        EXPECT_EQ(Items(), wholeItems) << piece;
        EXPECT_DOUBLE_EQ(ITRACE_GetTimePerInst(), wholeSlope) << piece;
    }
}

TEST_F(ITraceTest, EmptyTableGivesNeutralAnswers)
{
    // A start value other than 0 or 1 shows that the flag is left untouched when there are no
    // stamps.
    U8 flag = 7;
    EXPECT_EQ(ITRACE_GetTimestamp(3, &flag), 0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(ITRACE_TimeToIndex(100, TIMESTAMP_FORMAT_CYCLES), -1);
    EXPECT_EQ(ITRACE_TimeToIndex(100, TIMESTAMP_FORMAT_TIME), -1);
    // Instruction counts convert without any stamp, while an unknown format such as 7 gives -1.
    EXPECT_EQ(ITRACE_TimeToIndex(42, TIMESTAMP_FORMAT_INST_CNT), 42);
    EXPECT_EQ(ITRACE_TimeToIndex(42, 7), -1);
    EXPECT_EQ(ITRACE_GetTimePerInst(), 1.0);
    EXPECT_EQ(ITRACE_GetTimePerInstLimited(), 1.0);
    // Unlike the flag above, the output value is overwritten with 0 even though the call fails.
    double v = 5;
    EXPECT_EQ(ITRACE_GetDisplayTime(0, TIMESTAMP_FORMAT_INST_CNT, 0, &v, nullptr), -1);
    EXPECT_EQ(v, 0);
}

TEST_F(ITraceTest, TimeBaseInterpolatesAndExtrapolates)
{
    // 20 items; stamps at 0 (1000), 10 (900): 10 cycles per instruction, limited so that item 19 stays >= 0.
    Feed({Addrs(20), {{0, 1000}, {10, 900}}});
    EXPECT_DOUBLE_EQ(ITRACE_GetTimePerInst(), 10.0);
    EXPECT_DOUBLE_EQ(ITRACE_GetTimePerInstLimited(), 10.0);
    U8 flag = 9;
    // The flag is 0 for an item with its own stamp and 1 for a calculated time, whether between
    // stamps (1000 - 5 * 10) or past the last one (900 - 5 * 10).
    EXPECT_DOUBLE_EQ(ITRACE_GetTimestamp(10, &flag), 900);
    EXPECT_EQ(flag, 0);
    EXPECT_DOUBLE_EQ(ITRACE_GetTimestamp(5, &flag), 950);
    EXPECT_EQ(flag, 1);
    EXPECT_DOUBLE_EQ(ITRACE_GetTimestamp(15, &flag), 850);

    ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, 0);
    EXPECT_EQ(ITRACE_GetCpuFreq(), 1u);
    // The slope would take the oldest items below cycle 0: it is lowered to reach 0 one past the oldest.
    Feed({Addrs(100), {{0, 200}, {10, 100}}});
    // From the stamp at index 10, 100 cycles remain for the 90 steps to index 100. Item 99 is
    // therefore one step above 0, and index 500 is held at 0.
    EXPECT_DOUBLE_EQ(ITRACE_GetTimePerInstLimited(), 100.0 / 90.0);
    EXPECT_NEAR(ITRACE_GetTimestamp(99, nullptr), 100.0 / 90.0, 1e-9);
    EXPECT_EQ(ITRACE_GetTimestamp(500, nullptr), 0.0);
}

TEST_F(ITraceTest, DisplayTimesAndConversions)
{
    Feed({Addrs(20), {{0, 1000}, {10, 900}}});
    double v = 0;
    U32 flags = 0;
    EXPECT_EQ(ITRACE_GetDisplayTime(0, TIMESTAMP_FORMAT_INST_CNT, 0, &v, nullptr), 0);
    // Without a reference the count runs from the oldest item, so the newest of 20 shows 19.
    EXPECT_EQ(v, 19);
    EXPECT_EQ(ITRACE_GetDisplayTime(19, TIMESTAMP_FORMAT_INST_CNT, 0, &v, nullptr), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ITRACE_GetDisplayTime(20, TIMESTAMP_FORMAT_INST_CNT, 0, &v, nullptr), -1);
    EXPECT_EQ(ITRACE_GetDisplayTime(10, TIMESTAMP_FORMAT_CYCLES, 0, &v, &flags), 0);
    EXPECT_EQ(v, 900);
    // Bit 0 means the item has its own stamp, the opposite sense of the flag from
    // ITRACE_GetTimestamp.
    EXPECT_EQ(flags & 1, 1u);
    flags = 0;
    EXPECT_EQ(ITRACE_GetDisplayTime(5, TIMESTAMP_FORMAT_TIME, 0, &v, &flags), 0);
    EXPECT_DOUBLE_EQ(v, 950 * 10.0); // 100 MHz: 10 ns per cycle
    EXPECT_EQ(flags & 1, 0u);
    // Relative to a reference r at or below the index: Instruction Count gives r - x.
    ITRACE_ToggleTimeRef(4);
    EXPECT_EQ(ITRACE_GetDisplayTime(9, TIMESTAMP_FORMAT_INST_CNT, 1, &v, nullptr), 0);
    EXPECT_EQ(v, 4 - 9);
    // 9500 ns at 100 MHz are 950 cycles, half-way between the stamps of items 0 and 10.
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(9500, TIMESTAMP_FORMAT_TIME), 5.0);
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(900, TIMESTAMP_FORMAT_CYCLES), 10.0);
    // At 10 cycles per instruction, cycle 0 would fall at index 100, far past the last item.
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(0, TIMESTAMP_FORMAT_CYCLES), 19.0); // clamped to the oldest item
    EXPECT_DOUBLE_EQ(ITRACE_InstCountToTime(3, TIMESTAMP_FORMAT_CYCLES), 30.0);
    EXPECT_DOUBLE_EQ(ITRACE_InstCountToTime(3, TIMESTAMP_FORMAT_TIME), 300.0);
    EXPECT_EQ(ITRACE_InstCountToTime(0, TIMESTAMP_FORMAT_TIME), 0.0);
}

// A time between stamps interpolates within their segment, also a fraction above the older stamp.
TEST_F(ITraceTest, TimeToIndexBetweenUnevenStamps)
{
    // The segments run at 5 and 11.25 cycles per instruction, so one overall slope would miss:
    // 990.5 gives 9.5 / 5 = 1.9, and 945 gives 2 + 45 / 11.25 = 6.
    Feed({Addrs(20), {{0, 1000}, {2, 990}, {10, 900}}});
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(995, TIMESTAMP_FORMAT_CYCLES), 1.0);
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(990.5, TIMESTAMP_FORMAT_CYCLES), 1.9);
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(990, TIMESTAMP_FORMAT_CYCLES), 2.0);
    EXPECT_DOUBLE_EQ(ITRACE_TimeToIndex(945, TIMESTAMP_FORMAT_CYCLES), 6.0);
}

TEST_F(ITraceTest, TimeReferences)
{
    Feed({Addrs(10), {}});
    ITRACE_ToggleTimeRef(5);
    ITRACE_ToggleTimeRef(2);
    ITRACE_ToggleTimeRef(8);
    ASSERT_EQ(ITRACE_GetTimeRefCount(), 3u);
    // References are kept in ascending order whatever the order of toggling: 2, 5, 8.
    EXPECT_EQ(ITRACE_GetTimeRef(0), 2u);
    // The result is the list position of the nearest reference at or below the index: 6 finds 5 at
    // position 1, and 1 lies before them all.
    EXPECT_EQ(ITRACE_FindTimeRef(6), 1);
    EXPECT_EQ(ITRACE_FindTimeRef(1), -1);
    EXPECT_EQ(ITRACE_IsTimeRef(5), 1);
    ITRACE_ToggleTimeRef(5);
    EXPECT_EQ(ITRACE_IsTimeRef(5), 0);
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 2u);
    ITRACE_ToggleTimeRef(-1); // the PC row has no store index
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 2u);
    ITRACE_ToggleTimeRef(30); // beyond the items: held, but no reference of a shown row
    EXPECT_EQ(ITRACE_IsTimeRef(30), 0);
    ITRACE_Clear();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 0u);
}

} // namespace
