// CPStats: counter states, range sums and their caches, the byte limits, traced addresses with markers,
// and on the demo program with the ARM plugin: conditional instructions, colours, coverage and lines.
#include "profile_fixture.h"

#include "device/coremodule.h"
#include "gui/framework/colors.h"
#include "gui/profile/cpstats.h"
#include "symbols/srcloc.h"
#include "symbols/symsrclines.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Stores absolute counters of consecutive halfword slots from start.
void Store(U32 start, const std::vector<U64>& fetches, const std::vector<U64>& notExec, U64 total = 1000)
{
    CPStats::StoreInstStats(start, U32(fetches.size()), total, 0, fetches.data(), notExec.data());
}

class CPStatsCounters : public ::testing::Test
{
protected:
    void SetUp() override { CPStats::Init(); }
    void TearDown() override { CPStats::Reset(); }
};

} // namespace

TEST_F(CPStatsCounters, StateAndExecutedCountFollowBothCounters)
{
    const struct
    {
        U64 Fetch, NotExec;
        CP_INST_STATE State;
        U64 Exec;
    } cases[] = {
        {0, 0, CP_INST_NOT_FETCHED, 0},      {10, 0, CP_INST_ALWAYS_EXECUTED, 10},
        {10, 10, CP_INST_NEVER_EXECUTED, 0}, {10, 12, CP_INST_NEVER_EXECUTED, 0}, // never negative
        {10, 3, CP_INST_PARTLY_EXECUTED, 7},
    };
    U32 addr = 0x1000;
    for (const auto& c : cases) {
        Store(addr, {c.Fetch}, {c.NotExec});
        EXPECT_EQ(CPStats::GetInstState(addr), c.State) << c.Fetch << "/" << c.NotExec;
        EXPECT_EQ(CPStats::GetExecCount(addr), c.Exec) << c.Fetch << "/" << c.NotExec;
        EXPECT_EQ(CPStats::GetFetchCount(addr), c.Fetch);
        addr += 0x100;
    }
    // An untouched megabyte and the top address read as nothing.
    EXPECT_EQ(CPStats::GetFetchCount(0x30000000), 0u);
    EXPECT_EQ(CPStats::GetFetchCount(0xFFFFFFFF), 0u);
    EXPECT_EQ(CPStats::GetExecCount(0xFFFFFFFF), 0u);
    EXPECT_EQ(CPStats::TotalFetchCount, 1000u);
    CPStats::Reset();
    EXPECT_EQ(CPStats::GetFetchCount(0x1100), 0u);
    EXPECT_EQ(CPStats::TotalFetchCount, 0u);
}

TEST_F(CPStatsCounters, RangeSumsAreCachedAboveFourBytesAndDroppedWhereACounterChanges)
{
    // Slots 0x2000..0x200E: fetches 1..8, not executed 1 at 0x2002.
    Store(0x2000, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2000, 0x2010), 36u);
    EXPECT_EQ(CPStats::GetRangeNotExecCount(0x2000, 0x2010), 1u);
    EXPECT_EQ(CPStats::GetRangeExecCount(0x2000, 0x2010), 35u);
    // start == end: the one slot that holds start.
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2004, 0x2004), 3u);
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2005, 0x2005), 3u);

    // 4 bytes: computed at every call, never registered; 5 bytes: cached after the first call.
    const int before = CPStats::GetRegisteredRangeCount();
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2000, 0x2004), 3u);
    EXPECT_FALSE(CPStats::IsRangeCached(0x2000, 0x2004));
    EXPECT_EQ(CPStats::GetRegisteredRangeCount(), before);
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2000, 0x2005), 6u);
    EXPECT_TRUE(CPStats::IsRangeCached(0x2000, 0x2005));

    // A cached range that ends at the changed slot keeps its value; those containing it are recomputed.
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2000, 0x2008), 10u);
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2008, 0x2010), 26u);
    Store(0x2008, {50}, {0});
    EXPECT_TRUE(CPStats::IsRangeCached(0x2000, 0x2008));
    EXPECT_FALSE(CPStats::IsRangeCached(0x2008, 0x2010));
    EXPECT_FALSE(CPStats::IsRangeCached(0x2000, 0x2010));
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2008, 0x2010), 71u);
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x2000, 0x2010), 81u);

    // The same block again changes and invalidates nothing.
    Store(0x2008, {50}, {0});
    EXPECT_TRUE(CPStats::IsRangeCached(0x2000, 0x2010));
    // Changing only the not-executed counter invalidates as well.
    Store(0x2008, {50}, {5});
    EXPECT_FALSE(CPStats::IsRangeCached(0x2000, 0x2010));
    EXPECT_EQ(CPStats::GetRangeNotExecCount(0x2000, 0x2010), 6u);
}

TEST_F(CPStatsCounters, TenMillionBytesPassAndOneMoreIsRefused)
{
    const U32 start = 0x01000000;
    Store(start, {7}, {0});
    Store(start + 10000000 - 2, {5}, {0});
    EXPECT_EQ(CPStats::GetRangeFetchCount(start, start + 10000000), 12u);
    EXPECT_EQ(CPStats::GetRangeFetchCount(start, start + 10000001), 0u);
    EXPECT_FALSE(CPStats::IsRangeCached(start, start + 10000001));
    EXPECT_EQ(CPStats::GetRangeCoveredInstCount(start, start + 10000001), 0u);
    EXPECT_EQ(CPStats::GetRangeCoverage(start, start + 10000001), CP_COVERAGE_NONE);
    EXPECT_EQ(CPStats::GetFetchedSlotCount(CAddrRange(start, 10000001)), 0u);
    EXPECT_EQ(CPStats::GetRangesFetchedLineCount({CAddrRange(start, 10000001)}), 0u);

    // Blocks and trace buffers above ten million entries store nothing.
    std::vector<U64> big(10000001, 1);
    const U64 total = CPStats::TotalFetchCount;
    CPStats::StoreInstStats(0x02000000, U32(big.size()), 99, 0, big.data(), big.data());
    EXPECT_EQ(CPStats::GetFetchCount(0x02000000), 0u);
    EXPECT_EQ(CPStats::TotalFetchCount, total);
    std::vector<U32> addrs(10000001, 0x02000000);
    CPStats::AddTraceAddrs(U32(addrs.size()), addrs.data());
    EXPECT_EQ(CPStats::GetFetchCount(0x02000000), 0u);
    EXPECT_EQ(CPStats::TotalFetchCount, total);
}

TEST_F(CPStatsCounters, TracedAddressesCountOneFetchEachAndMarkersNothing)
{
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x3000, 0x3010), 0u); // cached before the trace arrives
    const std::vector<U32> trace = {0x3000, 0x3002, 0x3000, 0xFFFFFFF0u, 0xFFFFFFFFu, 0x3004, 0xFFFFFFF7u};
    CPStats::AddTraceAddrs(U32(trace.size()), trace.data());
    EXPECT_EQ(CPStats::GetFetchCount(0x3000), 2u);
    EXPECT_EQ(CPStats::GetFetchCount(0x3002), 1u);
    EXPECT_EQ(CPStats::GetFetchCount(0xFFFFFFF0u), 0u);
    EXPECT_EQ(CPStats::TotalFetchCount, 4u);
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x3000, 0x3010), 4u) << "the cached sum went with the trace";
    // From the trace alone every instruction is not fetched or always executed.
    EXPECT_EQ(CPStats::GetInstState(0x3000), CP_INST_ALWAYS_EXECUTED);
    CPStats::AddTraceAddrs(0, nullptr);
    EXPECT_EQ(CPStats::TotalFetchCount, 4u);
}

TEST_F(CPStatsCounters, BadArgumentsAnswerZero)
{
    Store(0x4000, {3, 3}, {0, 0});
    EXPECT_EQ(CPStats::GetRangeFetchCount(0xFFFFFFFF, 0xFFFFFFFF), 0u);
    EXPECT_EQ(CPStats::GetRangeFetchCount(0x4004, 0x4000), 0u);
    EXPECT_EQ(CPStats::GetRangeCoverage(0, 0x100), CP_COVERAGE_NONE);
    CPStats::StoreInstStats(0xFFFFFFFF, 1, 5, 0, std::vector<U64>{1}.data(), std::vector<U64>{0}.data());
    EXPECT_EQ(CPStats::TotalFetchCount, 1000u) << "a block at 0xFFFFFFFF stores nothing, totals included";
    // A range whose end reaches 2^32 adds nothing to a list's sum.
    EXPECT_EQ(CPStats::GetRangesFetchCount({CAddrRange(0x4000, 4), CAddrRange(0xFFFFFF00u, 0x100)}), 6u);
    EXPECT_EQ(CPStats::GetRangesFetchedSlotCount({CAddrRange(0x4000, 4), CAddrRange(0x4000, 2)}), 3u);
}

// ---- on the demo program ----

namespace {

class CPStatsDemo : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        s_Open = proftest::OpenProgram(proftest::FirmwarePath("demo.elf"), &error);
        s_Error = error;
        s_Insts = proftest::ObjdumpInsts(proftest::FirmwarePath("demo.elf"));
    }
    static void TearDownTestSuite() { proftest::CloseProgram(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_Open) << s_Error;
        CPStats::Reset();
    }
    // The first objdump instruction whose mnemonic matches.
    static U32 Find(const std::function<bool(const proftest::OBJDUMP_INST&)>& pred)
    {
        for (const auto& i : s_Insts)
            if (pred(i))
                return i.Addr;
        return 0;
    }
    static bool s_Open;
    static std::string s_Error;
    static std::vector<proftest::OBJDUMP_INST> s_Insts;
};

bool CPStatsDemo::s_Open = false;
std::string CPStatsDemo::s_Error;
std::vector<proftest::OBJDUMP_INST> CPStatsDemo::s_Insts;

bool IsCondBranch(const proftest::OBJDUMP_INST& i)
{
    static const char* const conds[] = {"beq", "bne", "bcs", "bcc", "bhi", "bls", "bge",
                                        "blt", "bgt", "ble", "bmi", "bpl", "bhs", "blo"};
    for (const char* c : conds)
        if (i.Mnemonic == c)
            return true;
    return i.Mnemonic == "cbz" || i.Mnemonic == "cbnz";
}

} // namespace

TEST_F(CPStatsDemo, ConditionalInstructionsCountOnlyWhenSeenBothWays)
{
    const U32 cond = Find(IsCondBranch);
    const U32 plain = Find([](const proftest::OBJDUMP_INST& i) { return i.Mnemonic == "push"; });
    ASSERT_NE(cond, 0u);
    ASSERT_NE(plain, 0u);
    EXPECT_TRUE(CPStats::IsCondInst(cond));
    EXPECT_FALSE(CPStats::IsCondInst(plain));
    const QRgb good = GUI_GetColor(COLOR_EXEC_PROFILE_GOOD_INSTR).rgb() | 0xFF000000u;
    const QRgb bad = GUI_GetColor(COLOR_EXEC_PROFILE_BAD_INSTR).rgb() | 0xFF000000u;
    ASSERT_NE(good, bad);

    const struct
    {
        U64 Fetch, NotExec;
        bool CondCovered;
        QRgb CondColor;
        bool PlainCovered;
        QRgb PlainColor;
    } cases[] = {
        {0, 0, false, CP_NO_COLOR, false, CP_NO_COLOR},
        {5, 0, false, bad, true, good},  // always executed: the condition was never false
        {5, 5, false, bad, false, good}, // never executed
        {5, 2, true, good, true, good},  // both ways
    };
    for (const auto& c : cases) {
        Store(cond, {c.Fetch}, {c.NotExec});
        Store(plain, {c.Fetch}, {c.NotExec});
        EXPECT_EQ(CPStats::IsInstCovered(cond), c.CondCovered) << c.Fetch << "/" << c.NotExec;
        EXPECT_EQ(CPStats::GetInstColor(cond), c.CondColor) << c.Fetch << "/" << c.NotExec;
        EXPECT_EQ(CPStats::GetRangeColor(cond, cond), c.CondColor);
        EXPECT_EQ(CPStats::IsInstCovered(plain), c.PlainCovered) << c.Fetch << "/" << c.NotExec;
        EXPECT_EQ(CPStats::GetInstColor(plain), c.PlainColor) << c.Fetch << "/" << c.NotExec;
    }
}

TEST_F(CPStatsDemo, CoverageGradeAndCoveredLinesOfAFunction)
{
    const auto syms = proftest::NmFunctions(proftest::FirmwarePath("demo.elf"));
    ASSERT_TRUE(syms.count("clamp"));
    const proftest::NM_SYM f = syms.at("clamp");
    std::vector<U32> insts;
    for (const auto& i : s_Insts)
        if (i.Addr >= f.Addr && i.Addr < f.Addr + f.Size)
            insts.push_back(i.Addr);
    ASSERT_GT(insts.size(), 3u);
    EXPECT_EQ(CPStats::GetRangeCoverage(f.Addr, f.Addr + f.Size), CP_COVERAGE_NONE);
    EXPECT_EQ(CPStats::GetRangeColor(f.Addr, f.Addr + f.Size), CP_NO_COLOR);

    // Every instruction fetched once, conditional ones both ways: full coverage, every line covered.
    // Lines by addr2line; each line's instructions.
    const std::map<U32, U32> lineOf = proftest::Addr2Line(proftest::FirmwarePath("demo.elf"), insts);
    std::map<U32, U32> lineInsts;
    for (U32 a : insts) {
        Store(a, {2}, {CPStats::IsCondInst(a) ? 1u : 0u});
        ++lineInsts[lineOf.at(a)];
    }
    EXPECT_EQ(CPStats::GetRangeCoverage(f.Addr, f.Addr + f.Size), CP_COVERAGE_FULL);
    EXPECT_EQ(CPStats::GetRangeCoveredInstCount(f.Addr, f.Addr + f.Size), insts.size());
    const U64 lines = CPStats::GetRangeCoveredLineCount(f.Addr, f.Addr + f.Size);
    EXPECT_EQ(lines, lineInsts.size() - lineInsts.count(0));

    // One instruction of a line with several left unfetched: the grade turns partial and that line drops.
    U32 line = 0;
    for (const auto& [l, n] : lineInsts)
        if (l != 0 && n > 1)
            line = l;
    ASSERT_NE(line, 0u);
    // Its last instruction, not the one that starts the line's row.
    U32 unfetched = 0;
    for (U32 a : insts)
        if (lineOf.at(a) == line)
            unfetched = a;
    Store(unfetched, {0}, {0});
    EXPECT_EQ(CPStats::GetRangeCoverage(f.Addr, f.Addr + f.Size), CP_COVERAGE_PARTIAL);
    EXPECT_EQ(CPStats::GetRangeColor(f.Addr, f.Addr + f.Size),
              GUI_GetColor(COLOR_EXEC_PROFILE_BAD_INSTR).rgb() | 0xFF000000u);
    EXPECT_EQ(CPStats::GetRangeCoveredLineCount(f.Addr, f.Addr + f.Size), lines - 1);
    EXPECT_EQ(CPStats::GetRangeCoveredInstCount(f.Addr, f.Addr + f.Size), insts.size() - 1);
    // The fetched lines of the range: every line but none lost, since the others stayed fetched.
    EXPECT_EQ(CPStats::GetRangesFetchedLineCount({CAddrRange(f.Addr, f.Size)}), lineInsts.size() - lineInsts.count(0));
    // A second range of no bytes decides the answer alone by its location.
    EXPECT_EQ(CPStats::GetRangesFetchedLineCount({CAddrRange(f.Addr, f.Size), CAddrRange(f.Addr, 0)}), 1u);
}

TEST_F(CPStatsDemo, NopsAreFoundWhereObjdumpListsThem)
{
    const U32 nop = Find([](const proftest::OBJDUMP_INST& i) { return i.Mnemonic == "nop"; });
    const U32 push = Find([](const proftest::OBJDUMP_INST& i) { return i.Mnemonic == "push"; });
    if (nop != 0) {
        EXPECT_TRUE(CPStats::IsNopInst(nop));
    }
    EXPECT_FALSE(CPStats::IsNopInst(push));
}
