// The reader of QEMU's execution log and the monitor answers of the sampler, on small logs written in QEMU
// 7.2's format (as the library sees it: no symbol names).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qemu.h"
#include "tracelog.h"

using namespace vantle;

namespace {

// Blocks of a small program: A at 0x100 (push, mov.w, conditional branch back to 0x100 or on to 0x108),
// B at 0x108 (two instructions, the second an I/O store), C at 0x10c (one instruction).
const char* const kListA = "----------------\n"
                           "IN: \n"
                           "0x00000100:  b580       push     {r7, lr}\n"
                           "0x00000102:  f04f 2340  mov.w    r3, #0x40004000\n"
                           "0x00000106:  d3fb       blo      #0x100\n"
                           "\n";
// Both instructions take two bytes, so B covers 0x108 to 0x10b. The rewind lines in the tests name
// 0x10a, which is B's second instruction.
const char* const kListB = "----------------\n"
                           "IN: \n"
                           "0x00000108:  2210       movs     r2, #0x10\n"
                           "0x0000010a:  611a       str      r2, [r3, #0x10]\n"
                           "\n";
const char* const kListC = "----------------\n"
                           "IN: \n"
                           "0x0000010c:  bf00       nop      \n"
                           "\n";

// Builds the line logged when a block is entered. The tests vary the host address and the second
// field in the brackets, the block's start. A listing appears once, so a later entry can be
// matched to its instructions by these alone: the stop line in the first table repeats both for A,
// 0x7f0000000100 and 00000100.
std::string Trace(const char* host, uint32_t pc)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "Trace 0: 0x%s [00800400/%08x/00000110/ff020200] \n", host, pc);
    return buf;
}
const std::string kA = Trace("7f0000000100", 0x100);
const std::string kB = Trace("7f0000000200", 0x108);
const std::string kC = Trace("7f0000000300", 0x10c);

// All items, newest first, and the time stamps of the first read of all of them.
struct Items
{
    std::vector<uint32_t> addrs;
    std::vector<VANTLE_STRACE_TIMESTAMP_INFO> stamps;
};
// Sizes both vectors for the held items, then cuts them to what Read delivered. The two counts
// differ: the return value is the number of addresses, n the number of time stamps, which mark
// selected items.
Items ReadAll(const TraceLog& log)
{
    Items r;
    r.addrs.resize(log.Held());
    r.stamps.resize(log.Held());
    uint32_t n = 0;
    r.addrs.resize(log.Read(0, r.addrs.data(), static_cast<uint32_t>(r.addrs.size()), r.stamps.data(), &n));
    r.stamps.resize(n);
    return r;
}

// Global because the handler stays in the log that Fed returns and so must not refer to a local of
// Fed. Each call of Fed clears it, so it holds the notes of the latest log.
std::vector<std::string> g_Notes;
TraceLog Fed(const std::string& text, size_t capacity = 64)
{
    TraceLog log(capacity);
    g_Notes.clear();
    log.SetNoteHandler([](const std::string& t) { g_Notes.push_back(t); });
    log.Feed(text.data(), text.size());
    // An entry line says that a block was entered, and a later stop or rewind line can still cut
    // that execution short. Settle comes after the last byte, when no such line can follow, and
    // the final block then counts whole.
    log.Settle();
    return log;
}

TEST(TraceLog, BlocksBecomeExecutedInstructions)
{
    struct Case
    {
        const char* name;
        std::string log;
        std::vector<uint32_t> newestFirst;
        // An entry into an unlisted block counts one. A listing that is spoiled or never matched
        // adds another: A's listing followed by C's entry gives 2, one for the listing and one for
        // C, which has no listing of its own.
        uint64_t skipped;
    } cases[] = {
        {"listed block run twice, then another",
         std::string(kListA) + kA + kA + kListC + kC,
         {0x10c, 0x106, 0x102, 0x100, 0x106, 0x102, 0x100},
         0},
        {"the last execution runs whole when the target stops", std::string(kListA) + kA, {0x106, 0x102, 0x100}, 0},
        {"a block entered but not run is left out",
         std::string(kListA) + kA + kA + "Stopped execution of TB chain before 0x7f0000000100 [00000100] \n" + kListC +
             kC,
         {0x10c, 0x106, 0x102, 0x100},
         0},
        {"a rewound block ran up to its I/O instruction, which runs on its own",
         std::string(kListB) + kB + "cpu_io_recompile: rewound execution of TB to 0000010a\n" +
             "----------------\nIN: \n0x0000010a:  611a       str      r2, [r3, #0x10]\n\n" +
             Trace("7f0000000400", 0x10a),
         {0x10a, 0x108},
         0},
        {"an execution of a block never listed is skipped", std::string(kListC) + kC + kA + kC, {0x10c, 0x10c}, 1},
        {"a listing followed by another block's execution is not taken", std::string(kListA) + kC, {}, 2},
        {"other lines are skipped",
         std::string("qemu-system-arm: warning: nic lan9118.0 has no peer\n") + kListC + kC + "Trace garbage\n" + kC,
         {0x10c, 0x10c},
         2},
        {"a stop of another block is skipped",
         std::string(kListC) + kC + "Stopped execution of TB chain before 0x7f0000000999 [00000100] \n",
         {0x10c},
         1},
        {"a listing line that does not parse spoils its block",
         "----------------\nIN: \n0x00000100:  zzzz       push     {r7, lr}\n\n" + kA,
         {},
         2},
        {"instructions that do not follow each other spoil their block",
         "----------------\nIN: \n0x00000100:  b580       push     {r7}\n0x00000108:  b580       push     {r7}\n\n" +
             kA,
         {},
         2},
        {"CR LF line ends", "----------------\r\nIN: \r\n0x0000010c:  bf00       nop      \r\n\r\n" + kC, {0x10c}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLog log = Fed(c.log);
        EXPECT_EQ(ReadAll(log).addrs, c.newestFirst);
        // Total counts items since the start and Held those still in the ring. They agree here
        // because no case comes near the capacity of 64.
        EXPECT_EQ(log.Total(), c.newestFirst.size());
        EXPECT_EQ(log.Skipped(), c.skipped);
        EXPECT_FALSE(log.Failed());
    }
}

TEST(TraceLog, PiecesOfAnySizeReadAlike)
{
    // The rewind leaves B with 0x108 alone, since its store at 0x10a did not run in that pass. The
    // items are 3 for A, 1 for B, 1 for C, 3 for A and 1 for C, which makes 9.
    const std::string text = std::string(kListA) + kA + kListB + kB +
                             "cpu_io_recompile: rewound execution of TB to 0000010a\n" + kListC + kC + kA + kC;
    const std::vector<uint32_t> whole = ReadAll(Fed(text)).addrs;
    ASSERT_EQ(whole.size(), 9u);
    // Pieces of 1, 2 and 7 bytes end inside lines, so the reader must keep an unfinished line from
    // one Feed to the next.
    for (size_t piece : {1, 2, 7, 64}) {
        TraceLog log(64);
        for (size_t i = 0; i < text.size(); i += piece)
            log.Feed(text.data() + i, std::min(piece, text.size() - i));
        log.Settle();
        EXPECT_EQ(ReadAll(log).addrs, whole) << piece;
    }
}

TEST(TraceLog, ReadsGoOlderAndTheRingKeepsTheNewest)
{
    std::string text = std::string(kListA) + kA + kListC;
    for (int i = 0; i < 10; ++i)
        text += kC;
    // Three items of A and ten of C make 13. With room for 8 the oldest five go, A's three and two
    // of C's, while Total still counts them.
    TraceLog log = Fed(text, 8);
    EXPECT_EQ(log.Total(), 13u);
    EXPECT_EQ(log.Held(), 8u);
    uint32_t out[5];
    EXPECT_EQ(log.Read(0, out, 5, nullptr, nullptr), 5u);
    // The first argument is how many of the newest items to pass over. After five of the eight
    // held there are three left, so the read comes back short instead of failing.
    EXPECT_EQ(log.Read(5, out, 5, nullptr, nullptr), 3u);
    EXPECT_EQ(out[2], 0x10cu);
    EXPECT_EQ(log.Read(8, out, 5, nullptr, nullptr), 0u) << "nothing older is held";
}

TEST(TraceLog, TimeStampsAtTheNewestItemAndAtBlockStarts)
{
    TraceLog log = Fed(std::string(kListA) + kA + kListC + kC + kA);
    // Items since the start: A(0,1,2) C(3) A(4,5,6); read newest first.
    uint32_t out[7];
    VANTLE_STRACE_TIMESTAMP_INFO stamps[7];
    uint32_t n = 0;
    // Passing over one item leaves out item 6, A's last instruction. Index in a stamp is the
    // position in this output, not in the log: item 5 has index 0 although it is the second
    // newest.
    ASSERT_EQ(log.Read(1, out, 7, stamps, &n), 6u);
    std::vector<std::pair<uint64_t, uint32_t>> got;
    for (uint32_t i = 0; i < n; ++i) {
        // Cycles is no clock value here. It is the running number of the executed instruction,
        // counted from 0.
        got.emplace_back(stamps[i].Cycles, stamps[i].Index);
        EXPECT_EQ(stamps[i].Reserved, 0u);
    }
    // Index 0 (item 5), then the block starts: item 4 (index 1), 3 (index 2), 0 (index 5).
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint32_t>>{{5, 0}, {4, 1}, {3, 2}, {0, 5}}));
}

TEST(TraceLog, StatisticsCountFetchesAndBranchesThatFellThrough)
{
    // A runs three times: back to itself twice (taken), then on to B (fell through); B is rewound once
    // before its store and then runs whole; C runs once.
    const std::string rewind = "cpu_io_recompile: rewound execution of TB to 0000010a\n";
    TraceLog log = Fed(std::string(kListA) + kA + kA + kA + kListB + kB + rewind + kB + kListC + kC);
    std::vector<uint64_t> items(16, 99);
    // Slots 0x100 .. 0x10e: n = 7.
    ASSERT_EQ(log.InstStats(items.data(), 0x100, 16), 16u);
    // There is one slot for each two bytes. Slot 0x104 stays 0 because it is the second half of
    // the four-byte mov.w at 0x102. B's first instruction counts 2 and its store 1, as the rewound
    // pass ended before the store.
    const std::vector<uint64_t> fetched = {3, 3, 0, 3, 2, 1, 1};
    // The branch at 0x106 fell through once, on A's third run, when the next block entered was B
    // at 0x108, the address right after the branch.
    const std::vector<uint64_t> notExecuted = {0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint64_t>(items.begin(), items.begin() + 7), fetched);
    EXPECT_EQ(items[7], 13u);
    EXPECT_EQ(std::vector<uint64_t>(items.begin() + 8, items.begin() + 15), notExecuted);
    EXPECT_EQ(items[15], 1u);
    // A part of the range; an odd count leaves the last item alone.
    std::vector<uint64_t> part(5, 99);
    // Five entries are rounded down to four, so n = 1: 0x106 with its sum, then its not-taken
    // count with that sum. The sums cover the requested range, hence 3 here and not 13.
    ASSERT_EQ(log.InstStats(part.data(), 0x106, 5), 4u);
    EXPECT_EQ(part, (std::vector<uint64_t>{3, 3, 1, 1, 99}));
    EXPECT_EQ(log.InstStats(part.data(), 0x100, 1), 0u);
}

TEST(TraceLog, OverlongLinesAreDroppedWhole)
{
    // The line begins like a block entry and its digits alone fill kMaxLine, so the whole is
    // longer than the limit. One skip for it shows that its tail is not read as a further line,
    // and the entry of C after it is recognised again.
    const std::string longLine = "Trace 0: 0x" + std::string(TraceLog::kMaxLine, '7') + "\n";
    TraceLog log = Fed(std::string(kListC) + kC + longLine + kC);
    EXPECT_EQ(ReadAll(log).addrs, (std::vector<uint32_t>{0x10c, 0x10c}));
    EXPECT_EQ(log.Skipped(), 1u);
    ASSERT_EQ(g_Notes.size(), 1u);
    EXPECT_NE(g_Notes[0].find("longer than"), std::string::npos);
}

// Executions A A B C A C: the instructions 100 102 106, 100 102 106, 108 10a, 10c, 100 102 106, 10c (numbered
// 0 to 12 in that order).
std::string GatedRun() { return std::string(kListA) + kA + kA + kListB + kB + kListC + kC + kA + kC; }

TraceLog GatedBy(const std::vector<TraceLog::Event>& events)
{
    TraceLog log(64);
    // Events act on what runs after they are set, so they must be in place before the first byte
    // is fed.
    log.SetEvents(events);
    const std::string text = GatedRun();
    log.Feed(text.data(), text.size());
    log.Settle();
    return log;
}

std::vector<uint32_t> OldestFirst(const TraceLog& log)
{
    std::vector<uint32_t> a = ReadAll(log).addrs;
    return std::vector<uint32_t>(a.rbegin(), a.rend());
}

TEST(TraceLog, StartAndStopEventsGateTheRecording)
{
    using E = TraceLog::Event;
    struct Case
    {
        const char* name;
        // The flag is false for a start and true for a stop. Both instructions are themselves
        // recorded: a stop at 0x102 still yields 0x100 and 0x102. Without a start event, recording
        // is on from the beginning.
        std::vector<E> events;
        std::vector<uint32_t> oldestFirst;
    } cases[] = {
        {"no events: everything",
         {},
         {0x100, 0x102, 0x106, 0x100, 0x102, 0x106, 0x108, 0x10a, 0x10c, 0x100, 0x102, 0x106, 0x10c}},
        {"start only: from its first execution on",
         {{0x108, false}},
         {0x108, 0x10a, 0x10c, 0x100, 0x102, 0x106, 0x10c}},
        {"stop only: up to its first execution, never again", {{0x102, true}}, {0x100, 0x102}},
        {"several pairs, starting and stopping inside blocks",
         {{0x102, false}, {0x106, true}, {0x10c, false}},
         {0x102, 0x106, 0x102, 0x106, 0x10c, 0x100, 0x102, 0x106, 0x10c}},
        {"a stop before the start in the same block",
         {{0x106, false}, {0x100, true}},
         {0x106, 0x100, 0x106, 0x108, 0x10a, 0x10c, 0x100, 0x106, 0x10c}},
        {"start and stop at one address: that instruction alone; the Thumb bit is ignored",
         {{0x10b, false}, {0x10a, true}},
         {0x10a}},
        {"an address that never runs starts nothing", {{0x200, false}, {0x102, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceLog log = GatedBy(c.events);
        EXPECT_EQ(OldestFirst(log), c.oldestFirst);
        EXPECT_EQ(log.Total(), c.oldestFirst.size());
        // Executed counts on while recording is paused, so it is 13 in each case, whatever Total
        // says.
        EXPECT_EQ(log.Executed(), 13u);
        EXPECT_EQ(log.Skipped(), 0u);
    }
}

TEST(TraceLog, GatedItemsCarryTheTimeOfTheirExecution)
{
    // Recorded: 102 106 (executions 1, 2), 102 106 (4, 5), 10c 100 102 106 10c (8 to 12).
    const TraceLog log = GatedBy({{0x102, false}, {0x106, true}, {0x10c, false}});
    // Two, two and five recorded items make nine. Time runs on through the pauses, so the numbers
    // jump from 2 to 4 and from 5 to 8. An item that follows a pause gets a stamp even inside a
    // block, as 102 does; otherwise a reader could not see the gap.
    uint32_t out[9];
    VANTLE_STRACE_TIMESTAMP_INFO stamps[9];
    uint32_t n = 0;
    ASSERT_EQ(log.Read(0, out, 9, stamps, &n), 9u);
    std::vector<std::pair<uint64_t, uint32_t>> got;
    for (uint32_t i = 0; i < n; ++i)
        got.emplace_back(stamps[i].Cycles, stamps[i].Index);
    // Newest first: index 0 (10c, execution 12), the block start 100 (9), the first items after a pause: 10c (8),
    // 102 (4) and 102 (1).
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint32_t>>{{12, 0}, {9, 3}, {8, 4}, {4, 6}, {1, 8}}));
}

TEST(TraceLog, ChangedEventsActOnWhatRunsAfterThem)
{
    TraceLog log(64);
    // Settling after each piece completes its last block, so a later SetEvents cannot affect
    // instructions that were fed before it. Listings stay known between pieces, which is why kB
    // and kC need none later on.
    auto feed = [&log](const std::string& text) {
        log.Feed(text.data(), text.size());
        log.Settle();
    };
    feed(std::string(kListA) + kA); // no events: recorded
    // The first start event: recording waits for it.
    log.SetEvents({{0x10c, false}});
    EXPECT_FALSE(log.Recording());
    feed(kA + kListB + kB + kListC + kC + kA);
    EXPECT_TRUE(log.Recording());
    // Events changed while recording: it goes on up to the new stop.
    log.SetEvents({{0x10c, false}, {0x108, true}});
    EXPECT_TRUE(log.Recording());
    // 0x108 is recorded as the stopping instruction; 0x10a and the following run of A are not.
    feed(kB + kA);
    EXPECT_FALSE(log.Recording());
    // All removed: everything again; then a start alone waits once more.
    log.SetEvents({});
    EXPECT_TRUE(log.Recording());
    feed(kC);
    log.SetEvents({{0x100, false}});
    // C runs while the new start is still awaited and leaves nothing. A's first instruction is the
    // start, so A is recorded whole.
    feed(kC + kA);
    EXPECT_EQ(OldestFirst(log), (std::vector<uint32_t>{0x100, 0x102, 0x106, 0x10c, 0x100, 0x102, 0x106, 0x108, 0x10c,
                                                       0x100, 0x102, 0x106}));
}

TEST(MonitorAnswers, XpBytesAndReturnTexts)
{
    struct Case
    {
        const char* reply;
        uint32_t addr, n;
        bool ok;
        std::vector<uint8_t> bytes;
        // Number of bytes in each printed value. With 4, the word 0x04030201 must come out as 1,
        // 2, 3, 4, lowest byte first. A value with too few digits for its unit, such as 0x0807 or
        // 0x1, makes the answer invalid, as do a wrong address and too few or too many values.
        uint32_t unit = 1;
    } cases[] = {
        {R"({"return": "0000000020000000: 0x04030201 0x08070605\r\n0000000020000008: 0x0000000a\r\n"})",
         0x20000000,
         12,
         true,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0},
         4},
        {R"({"return": "0000000020000000: 0x04030201 0x0807\r\n"})", 0x20000000, 8, false, {}, 4},
        {R"({"return": "0000000020000000: 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08\r\n0000000020000008: 0x09\r\n"})",
         0x20000000,
         9,
         true,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {R"({"return": "00000000fffffffe: Cannot access memory\r\n"})", 0xfffffffe, 4, false, {}},
        {R"({"return": "0000000020000000: 0x01 0x02\r\n"})", 0x20000000, 3, false, {}},
        {R"({"return": "0000000020000000: 0x01 0x02 0x03\r\n"})", 0x20000000, 2, false, {}},
        {R"({"return": "0000000020000004: 0x01\r\n"})", 0x20000000, 1, false, {}},
        {R"({"return": "0000000020000000: 0x1 0x02\r\n"})", 0x20000000, 2, false, {}},
        {R"({"error": {"class": "GenericError", "desc": "x"}})", 0x20000000, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string text, error;
        std::vector<uint8_t> bytes(c.n);
        // An answer without a return text, such as the error object, ends at the first call; the
        // parser is then not run and error stays empty.
        const bool ok = JsonReturnText(c.reply, text) && ParseXpBytes(text, c.addr, c.n, bytes.data(), error, c.unit);
        EXPECT_EQ(ok, c.ok) << error;
        // After a failure the buffer is not compared, so the test promises nothing about its
        // contents.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    std::string text;
    ASSERT_TRUE(JsonReturnText(R"({"return": "a\"b\\c\u0041\n"})", text));
    EXPECT_EQ(text, "a\"b\\cA\n");
    EXPECT_FALSE(JsonReturnText(R"({"return": "cut)", text));
    EXPECT_FALSE(JsonReturnText(R"({"return": "\u00")", text));
}

} // namespace
