// The execution history over a fake core: a small program of functions and handlers whose instructions carry
// the flags the core plugin reports. Each case is a trace (oldest first) and the intervals expected per
// display level; the same trace fed in one batch and cut into batches of several sizes gives the same
// history. Task switches, the queries, and bad input.
#include "fake_hist_core.h"

#include "gui/trace/hist.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace histtest;

// Functions of 0x40 bytes each; the handlers H1..H11 at 0x1000 + 0x100 * i.
using CFakeCore = CFakeHistCore;

// Runs made-up instruction traces through the execution history and compares the resulting
// intervals with expected text. InitProgram hands over the core and the function table, Feed
// clears the history and adds a trace newest first, and Dump reads the intervals back by level.
// The history is global state: functions and switch addresses are set before a trace is fed, and a
// changed setting is tested by feeding again. The core is a local object of each test, so the
// pointer to it is withdrawn before the test ends.
struct FUNC_DEF
{
    const char* Name;
    U64 Start;
    bool Handler;
};

// The table is built once and its positions serve as symbol indexes, which FuncName uses to get
// back to the names. g begins exactly where f ends, at 0x240, so that running on from one into the
// other can be tested.
const std::vector<FUNC_DEF>& Program()
{
    static const std::vector<FUNC_DEF> funcs = [] {
        std::vector<FUNC_DEF> f = {{"main", 0x100, false}, {"f", 0x200, false},  {"g", 0x240, false},
                                   {"h", 0x300, false},    {"sw", 0x500, false}, {"tA", 0x600, false},
                                   {"tB", 0x700, false},   {"H", 0x900, true}};
        static const char* const names[] = {"H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8", "H9", "H10", "H11"};
        for (int i = 0; i < 11; ++i)
            f.push_back({names[i], U64(0x1000 + 0x100 * i), true});
        return f;
    }();
    return funcs;
}

// The name is found through SymIndex and not through the history's own index, so it does not
// depend on how the history orders its functions. "?" marks code outside the table, "-" an index
// without a function.
std::string FuncName(I32 index)
{
    if (index == HIST_FUNC_OUTSIDE)
        return "?";
    const HIST_FUNC* f = HIST_GetFunc(index);
    return f ? Program()[size_t(f->SymIndex)].Name : "-";
}

void InitProgram(CFakeCore& core)
{
    HIST_SetCore(&core);
    std::vector<HIST_FUNC> funcs;
    // The end address is exclusive: f covers 0x200 up to but not including 0x240.
    for (size_t i = 0; i < Program().size(); ++i)
        funcs.push_back({I32(i), Program()[i].Start, Program()[i].Start + 0x40, U8(Program()[i].Handler)});
    HIST_InitFunctions(funcs);
}

// "name:start-end" per interval, one line per display level.
std::vector<std::string> Dump()
{
    std::vector<std::string> levels;
    // Display level 0 is the outermost. The loop includes the highest level, so even an empty
    // history, where both bounds are equal, is asked once.
    for (U32 lvl = 0; lvl <= U32(HIST_GetHighestLevel() - HIST_GetLowestLevel()); ++lvl) {
        std::string line;
        for (U64 i = 0; i < HIST_GetIntervalCount(lvl); ++i) {
            HIST_FRAME f;
            EXPECT_EQ(HIST_GetInterval(int(lvl), i, &f), 0);
            line += (line.empty() ? "" : " ") + FuncName(f.Func) + ":" + std::to_string(f.Start) + "-" +
                    std::to_string(f.End);
        }
        // Levels without intervals are left out, so an empty history gives an empty list.
        if (!line.empty())
            levels.push_back(line);
    }
    return levels;
}

// Feeds the trace (oldest first) newest first in batches of the size (0: one batch).
void Feed(const std::vector<U32>& oldestFirst, size_t batch)
{
    // The reset lets one trace be fed repeatedly without adding to the previous run.
    HIST_Reset();
    std::vector<U32> newestFirst(oldestFirst.rbegin(), oldestFirst.rend());
    // For an empty trace the batch size stays 0, but the loop below then has nothing to visit and
    // ends at once.
    if (batch == 0)
        batch = newestFirst.size();
    // The last batch may be shorter: seven addresses in batches of three go in as 3, 3 and 1. Each
    // batch continues with older addresses than the one before.
    for (size_t at = 0; at < newestFirst.size(); at += batch)
        HIST_AddTrace(U32(std::min(batch, newestFirst.size() - at)), newestFirst.data() + at);
}

// Trace positions count from 0 at the oldest address, and an interval's end is exclusive. Insts
// lists only the instructions with flags; the fake core treats the rest as plain.
struct HIST_CASE
{
    const char* What;
    std::map<U64, FAKE_INST> Insts;
    std::vector<U32> Trace;
    std::vector<std::string> Levels;
};

// Two addresses in main and two in each of eleven handlers make 24. No handler returns, so every
// interval runs to 24, while the starts go up by two from H1 at 2 to H11 at 22.
std::vector<U32> NestedHandlers()
{
    std::vector<U32> t = {0x100, 0x102};
    for (U32 i = 0; i < 11; ++i) {
        t.push_back(0x1000 + 0x100 * i);
        t.push_back(0x1002 + 0x100 * i);
    }
    return t;
}

} // namespace

TEST(ExecutionHistory, CasesInOneBatchAndInSeveral)
{
    // In the first case the call at position 1 opens f at 2, and the return at position 4 closes
    // it, giving f:2-5 inside main:0-7. A jump without CALL, or running on into the next function,
    // starts a new interval on the same level. Entering a handler needs no flagged instruction:
    // 0x900 simply follows 0x104 and opens a deeper level.
    const std::vector<HIST_CASE> cases = {
        {"call and return",
         {{0x102, {0x200, NOFALL | TARGET | CALL}}, {0x204, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x200, 0x202, 0x204, 0x106, 0x108},
         {"main:0-7", "f:2-5"}},
        {"jump to another function on the same level",
         {{0x102, {0x200, NOFALL | TARGET | CALL}}, {0x202, {0x300, NOFALL | TARGET}}, {0x302, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x200, 0x202, 0x300, 0x302, 0x106},
         {"main:0-7", "f:2-4 h:4-6"}},
        {"execution runs on into the next function",
         {{0x102, {0x200, NOFALL | TARGET | CALL}}, {0x242, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x23C, 0x23E, 0x240, 0x242, 0x106},
         {"main:0-7", "f:2-4 g:4-6"}},
        {"exception entry and return",
         {{0x904, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x104, 0x900, 0x902, 0x904, 0x106, 0x108},
         {"main:0-8", "H:3-6"}},
        {"code outside every function",
         {{0x102, {0x800, NOFALL | TARGET | CALL}}, {0x802, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x800, 0x802, 0x106},
         {"main:0-5", "?:2-4"}},
        {"nested calls",
         {{0x102, {0x200, NOFALL | TARGET | CALL}},
          {0x202, {0x300, NOFALL | TARGET | CALL}},
          {0x302, {0, NOFALL | RET}},
          {0x206, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x200, 0x202, 0x300, 0x302, 0x204, 0x206, 0x104},
         {"main:0-9", "f:2-8", "h:4-6"}},
        // f calls itself twice; the deepest call returns at once.
        {"recursion",
         {{0x102, {0x200, NOFALL | TARGET | CALL}},
          {0x202, {0x200, NOFALL | TARGET | CALL}},
          {0x206, {0, NOFALL | RET}}},
         {0x100, 0x102, 0x200, 0x202, 0x200, 0x202, 0x200, 0x206, 0x206, 0x206, 0x106},
         {"main:0-11", "f:2-10", "f:4-9", "f:6-8"}},
        // A halt at the entry of a recursive call: the newest address alone is the callee.
        {"halt at a recursive entry",
         {{0x102, {0x200, NOFALL | TARGET | CALL}}, {0x202, {0x200, NOFALL | TARGET | CALL}}},
         {0x100, 0x102, 0x200, 0x202, 0x200},
         {"main:0-5", "f:2-5", "f:4-5"}},
        {"eleven nested handler entries",
         {},
         NestedHandlers(),
         {"main:0-24", "H1:2-24", "H2:4-24", "H3:6-24", "H4:8-24", "H5:10-24", "H6:12-24", "H7:14-24", "H8:16-24",
          "H9:18-24", "H10:20-24", "H11:22-24"}},
    };
    CFakeCore core;
    for (const HIST_CASE& c : cases) {
        SCOPED_TRACE(c.What);
        // The instruction table is exchanged before the functions are set up and the trace is fed,
        // so that no case sees the branches of another.
        core.Insts = c.Insts;
        InitProgram(core);
        Feed(c.Trace, 0);
        EXPECT_EQ(Dump(), c.Levels);
        EXPECT_EQ(HIST_GetTotal(), c.Trace.size());
        // Size 1 puts a batch boundary between all neighbouring addresses, so calls and returns
        // are split from their targets. Size 7 cuts just the longer traces, the 24 addresses into
        // 7, 7, 7 and 3.
        for (size_t batch : {1, 2, 3, 7}) {
            SCOPED_TRACE("batches of " + std::to_string(batch));
            Feed(c.Trace, batch);
            EXPECT_EQ(Dump(), c.Levels);
            EXPECT_EQ(HIST_GetTotal(), c.Trace.size());
        }
    }
    HIST_SetCore(nullptr);
}

TEST(ExecutionHistory, TaskSwitchesAndQueries)
{
    CFakeCore core;
    // Both branches are jumps without CALL, so tA, sw and tB follow each other on one level.
    core.Insts = {{0x602, {0x500, NOFALL | TARGET}}, {0x502, {0x700, NOFALL | TARGET}}};
    InitProgram(core);
    // The entry of sw counts as the switch; the trace reaches it at position 2.
    HIST_SetCtxSwitchAddrs({0x500}, {});
    const std::vector<U32> trace = {0x600, 0x602, 0x500, 0x502, 0x700, 0x702};
    Feed(trace, 0);
    EXPECT_EQ(Dump(), std::vector<std::string>{"tA:0-2 sw:2-4 tB:4-6"});
    ASSERT_EQ(HIST_GetTaskSwitchCount(), 1u);
    EXPECT_EQ(HIST_GetTaskSwitchPos(0), 2u) << "the switch address's position";
    EXPECT_TRUE(HIST_HasTaskSwitches());
    // The search gives the last switch at or before a position: none for 1, the first for 2 and
    // for 5.
    EXPECT_EQ(HIST_FindTaskSwitch(1), -1);
    EXPECT_EQ(HIST_FindTaskSwitch(2), 0);
    EXPECT_EQ(HIST_FindTaskSwitch(5), 0);

    const U8 outer = HIST_GetLowestLevel();
    EXPECT_EQ(outer, 127);
    EXPECT_EQ(HIST_FindInterval(outer, 0), 0);
    EXPECT_EQ(HIST_FindInterval(outer, 3), 1);
    // A position beyond the trace yields the last interval.
    EXPECT_EQ(HIST_FindInterval(outer, 99), 2);
    U64 first = 0, last = 0;
    // Both ends of the range count: position 1 lies in tA and position 4 is the first of tB, so
    // all three intervals are found.
    ASSERT_EQ(HIST_FindIntervals(outer, 1, 4, &first, &last), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 2u);
    ASSERT_EQ(HIST_FindIntervals(outer, 2, 3, &first, &last), 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(HIST_FindIntervals(HIST_NO_LEVEL, 0, 9, &first, &last), -1);
    EXPECT_EQ(HIST_GetLevelItem(HIST_NO_LEVEL, 0), nullptr);
    // The level has three items, so index 3 is the first one past the end.
    EXPECT_EQ(HIST_GetLevelItem(outer, 3), nullptr);
    HIST_FRAME f;
    // This call takes a display level counted from 0, while the searches above take the internal
    // level, 127 here.
    EXPECT_EQ(HIST_GetInterval(0, 3, &f), -1);
    EXPECT_EQ(HIST_GetInterval(0, 0, nullptr), -1);

    // Without switch addresses the same trace is one segment.
    HIST_SetCtxSwitchAddrs({}, {});
    // Feeding again is needed, as the intervals must be built anew under the changed switch
    // addresses.
    Feed(trace, 0);
    EXPECT_EQ(HIST_GetTaskSwitchCount(), 0u);
    EXPECT_FALSE(HIST_HasTaskSwitches());
    HIST_SetCore(nullptr);
}

TEST(ExecutionHistory, CallStatsAndFunctionLookup)
{
    CFakeCore core;
    core.Insts = {{0x102, {0x200, NOFALL | TARGET | CALL}},
                  {0x202, {0, NOFALL | RET}},
                  {0x106, {0x300, NOFALL | TARGET | CALL}},
                  {0x304, {0, NOFALL | RET}}};
    InitProgram(core);
    Feed({0x100, 0x102, 0x200, 0x202, 0x104, 0x106, 0x300, 0x302, 0x304, 0x108}, 0);
    ASSERT_EQ(Dump(), (std::vector<std::string>{"main:0-10", "f:2-4 h:6-9"}));
    HIST_FRAME mainFrame;
    ASSERT_EQ(HIST_GetInterval(0, 0, &mainFrame), 0);
    // Two calls lie directly below main: f with positions 2-4 and h with 6-9, that is 2 + 3 = 5
    // instructions.
    U64 calls = 0, total = 0;
    ASSERT_EQ(HIST_GetCallStats(&mainFrame, &calls, &total), 0);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(total, 5u);
    HIST_FRAME leaf;
    ASSERT_EQ(HIST_GetInterval(1, 0, &leaf), 0);
    EXPECT_EQ(HIST_GetCallStats(&leaf, &calls, &total), -1) << "nothing deeper";
    EXPECT_EQ(HIST_GetCallStats(nullptr, &calls, &total), -1);

    // 0x23E is still in f and 0x240 already in g. Below, 0x80 lies before the first function and
    // 0x480 in the gap between h and sw.
    EXPECT_EQ(FuncName(HIST_GetFuncIndex(0x23E)), "f");
    EXPECT_EQ(FuncName(HIST_GetFuncIndex(0x240)), "g");
    EXPECT_EQ(HIST_GetFuncIndex(0x80), HIST_FUNC_OUTSIDE);
    EXPECT_EQ(HIST_GetFuncIndex(0x480), HIST_FUNC_OUTSIDE);
    HIST_SetCore(nullptr);
}

TEST(ExecutionHistory, EmptyAndBadInput)
{
    CFakeCore core;
    InitProgram(core);
    HIST_Reset();
    EXPECT_EQ(HIST_GetLowestLevel(), 127);
    EXPECT_EQ(HIST_GetHighestLevel(), 127);
    EXPECT_EQ(HIST_GetIntervalCount(0), 0u);
    // With no interval at all the search fails, whereas a filled history would give its last one.
    EXPECT_EQ(HIST_FindInterval(127, 5), -1);
    // A null pointer is accepted when the count is 0.
    EXPECT_EQ(HIST_AddTrace(0, nullptr), 0u);
    // Marker words and addresses outside every function run as unknown code.
    const std::vector<U32> odd = {0xFFFFFFF0u, 0xFFFFFFFFu, 0x100, 0xFFFFFFF4u, 0x0, 0x102};
    const std::vector<U32> newestFirst(odd.rbegin(), odd.rend());
    // All six words are taken and counted, also those that belong to no function.
    EXPECT_EQ(HIST_AddTrace(U32(newestFirst.size()), newestFirst.data()), newestFirst.size());
    EXPECT_EQ(HIST_GetTotal(), odd.size());
    // Only the presence of intervals is required here, not their exact shape.
    EXPECT_FALSE(Dump().empty());
    // Exit empties the function table; the core is withdrawn separately afterwards.
    HIST_Exit();
    EXPECT_EQ(HIST_GetFuncCount(), 0u);
    HIST_SetCore(nullptr);
}
